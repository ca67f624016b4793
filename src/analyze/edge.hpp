// Following a low-latency edge: the rules of the blocking reloads, kept apart from the
// requests so they can be checked on a simulated clock.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"
#include "model/live.hpp"
#include "run/schedule.hpp"

namespace analyze::edge {

/// A part by its segment's sequence number and its index in that segment.
struct PartID {
  std::int64_t msn = 0;
  std::int32_t index = 0;
  auto operator<=>(const PartID&) const = default;
};

inline PartID IdOf(const hls::Part& p) { return {p.Sequence, p.Index}; }

/// The part a player asks for after `last`: the next of its segment, or the first of the
/// next segment once `last`'s segment is complete (its URI listed in `m`).
PartID NextAfter(PartID last, const hls::MediaPlaylist& m);

/// Whether a reload that brought `m` honoured a request for `want`: it lists that part
/// or a later one, or the whole segment.
bool Honoured(const hls::MediaPlaylist& m, PartID want);

/// Whether a reload held `held` was late: past three target durations. A playlist
/// without a target duration has no late reloads.
bool Late(core::Millis held, double targetDurationSec);

/// Whether the next reload asks for a delta update: the server offers them, the last
/// delta merged (`skipAllowed`), and the last reload ended less than half the skip
/// boundary before `now`, so what it left out is still inside what a delta may skip.
bool AsksSkip(const hls::ServerControl& control, bool skipAllowed, core::Millis sinceLastReload);

/// The delivery directives that ask for `want`, for the playlist URL's own query.
std::string Directives(PartID want, bool skip);

/// How long after a reload the next one goes out: at once after an honoured one; a
/// part target (a second when the playlist gives none) after one that did not bring the
/// part, so a broken edge is not hammered.
core::Millis WaitAfter(bool honoured, double partTargetSec);

/// What a blocking reload came back with.
struct Answer {
  /// The run ended before the server answered: the round ends without a trace.
  bool cancelled = false;
  /// The server answered; `heldUs` is how long it held the request, to the first byte.
  bool answered = false;
  std::int64_t heldUs = 0;
  std::int64_t bytes = 0;  // on the wire
  /// The playlist read from the answer, a delta not merged yet; null with `failure`.
  std::shared_ptr<hls::MediaPlaylist> playlist;
  std::optional<core::Error> failure;
};

/// How one reload ended, once judged.
struct Judged {
  /// The playlist it brought, merged when it was a delta; null when there was none.
  std::shared_ptr<hls::MediaPlaylist> fresh;
  std::optional<core::Error> failure;
  /// It listed a part after the last one fetched.
  bool brought = false;
  core::Millis took{0};
};

/// The requests of the edge and what becomes of their results, for Follow to call.
class Requests {
 public:
  virtual ~Requests() = default;
  /// Sends the blocking reload with `directives` added to the playlist's query, and the
  /// part `hint` announces beside it when there is one.
  virtual Answer Reload(const std::string& directives, const hls::PreloadHint* hint) = 0;
  /// The reload was judged.
  virtual void Reloaded(const Judged& reload) = 0;
  /// The row of the part hinted beside the reload, as `listing` describes it; its time to
  /// the first byte when it arrived, nothing when it failed.
  virtual std::optional<double> Hinted(PartID id, const hls::MediaPlaylist& listing) = 0;
  /// Measures a part `listing` lists; false when the run ended it before its row.
  virtual bool Fetch(const hls::Part& part, const hls::MediaPlaylist& listing) = 0;
  /// `fresh` is now the playlist followed.
  virtual void Took(const std::shared_ptr<hls::MediaPlaylist>& fresh) = 0;
  /// The round is over.
  virtual void Rounded() = 0;
  /// The run ended: no further part is asked for.
  virtual bool Ended() const = 0;
};

/// The low-latency edge as a schedule: each step is a round of one blocking reload for the
/// part after the last one fetched, the hinted part beside it, then the parts the reload
/// lists. The next round goes out at once after an honoured reload, a part target later
/// after one that was not. The figures of `low` are kept here; the rows are the requests'.
class Follow : public run::Schedule {
 public:
  /// Follows on from `first`, whose listed parts count as seen: the run starts with the
  /// part being written.
  Follow(const core::Clock& clock, std::shared_ptr<hls::MediaPlaylist> first,
         model::LowLatencyStats& low, Requests& requests);

  core::Status Start(core::Millis now) override;
  run::Wake Step(core::Millis now) override;

 private:
  std::shared_ptr<hls::MediaPlaylist> judge(const Answer& answer,
                                            std::optional<core::Error>* failure);
  void report(const hls::MediaPlaylist& m);

  const core::Clock& clock_;
  std::shared_ptr<hls::MediaPlaylist> current_;
  model::LowLatencyStats& low_;
  Requests& requests_;
  PartID fetched_;
  PartID want_;
  bool skipAllowed_ = true;  // a delta that did not merge makes the next reload a full one
  std::int64_t lastFullBytes_ = 0;
  core::Millis lastReload_{0};
};

}  // namespace analyze::edge
