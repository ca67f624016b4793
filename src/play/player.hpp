#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "hls/manifest.hpp"
#include "hls/types.hpp"
#include "output/playback.hpp"
#include "play/playback.hpp"
#include "run/schedule.hpp"

namespace play {

/// How the player picks a variant.
struct AbrRule {
  enum class Kind : std::uint8_t { kThroughput, kLowest, kHighest, kFixed };
  Kind kind = Kind::kThroughput;
  std::size_t fixed = 0;  // kFixed: index in the ladder sorted by bandwidth, 0 the lowest

  /// "throughput", "lowest", "highest", "fixed:N".
  static core::Result<AbrRule> Parse(std::string_view text);
  std::string Text() const;
};

struct Settings {
  AbrRule abr;
  Seconds bufferTarget = 30;
  Seconds startupBuffer = 2;
  Seconds rebufferResume = 2;
  /// Idle waits are skipped by the clock (VOD only); the player only refuses live with it.
  bool fast = false;
  /// Up-switches wait for this much buffer.
  Seconds upSwitchBuffer = 10;
  /// Share of the estimate a variant's BANDWIDTH may take.
  double safetyFactor = 0.8;
};

/// The outcome of one segment request.
struct Download {
  bool ok = false;
  bool cancelled = false;  // cut short by the end of the run: neither success nor failure
  Seconds seconds = 0;     // download time, request to last byte
  double kbps = 0;
};

/// Where playlists and segments come from. Tests script it; the command fetches and
/// measures each request as analyze does.
class Source {
 public:
  virtual ~Source() = default;
  /// The URL the run was given: a master playlist or a lone media playlist.
  virtual core::Result<hls::Playlists> Open() = 0;
  virtual core::Result<std::shared_ptr<const hls::MediaPlaylist>> Load(const std::string& url) = 0;
  /// `mark.Skipped` says the segment is skipped if this request fails.
  virtual Download Fetch(const hls::Segment& segment, const model::PlaybackMark& mark) = 0;
};

/// A player on the network: buffer, pace, live availability and reloads, variant choice,
/// stalls and failures, over a Source, as a schedule of the run loop. One request at a
/// time; the clock is read for the time a request took, never waited on.
class Player : public run::Schedule {
 public:
  Player(Settings settings, core::Clock& clock, Source& source);
  ~Player() override;

  /// The run loop on the player's clock until the clock's time is up, `ctx` ends or a VOD
  /// title has played out. Fails only when the first playlists cannot be loaded, or with
  /// --fast on a live stream.
  core::Status Run(const core::Context& ctx);

  core::Status Start(core::Millis now) override;
  run::Wake Step(core::Millis now) override;
  void Waited(core::Millis now) override;
  void Finish(core::Millis now) override;

  /// Called after every request and every wait, with the figures so far.
  std::function<void(const model::PlaybackStats&)> onUpdate;

  /// The figures as they stand (final after Run).
  model::PlaybackStats Stats() const;
  /// The ladder in ascending bandwidth, as the player indexes it.
  const std::vector<const hls::Variant*>& Ladder() const { return ladder_; }
  /// The master playlist that was opened; null for a lone media playlist.
  const std::shared_ptr<hls::MasterPlaylist>& Master() const { return master_; }
  /// The video playlist loaded last.
  std::shared_ptr<const hls::MediaPlaylist> Media() const;

 private:
  struct TrackState;

  core::Status open();
  std::size_t initialVariant() const;
  std::size_t chooseVariant(std::size_t current) const;
  core::Status loadTrack(TrackState& t, const std::string& url, bool relocate);
  void adopt(TrackState& t, const std::string& url,
             std::shared_ptr<const hls::MediaPlaylist> playlist, bool relocate);
  void advance(TrackState& t);
  Seconds now() const { return clock_.Now().count() / 1000; }
  run::Wake wakeAt(Seconds t) const;
  void reloadDue();
  bool switchTo(std::size_t variant);
  bool fetch(TrackState& t);
  void publish();

  Settings settings_;
  core::Clock& clock_;
  Source& source_;
  std::shared_ptr<hls::MasterPlaylist> master_;
  std::vector<const hls::Variant*> ladder_;
  std::vector<std::int64_t> bandwidths_;
  std::size_t variant_ = 0;
  std::unique_ptr<TrackState> video_;
  std::unique_ptr<TrackState> audio_;
  std::optional<Playback> playback_;
  Estimator estimator_;
  std::optional<double> anchorPdt_;  // live: program date-time of media time 0
  bool live_ = false;
  std::optional<std::size_t> cap_;  // highest variant allowed after a failure forced a switch
  int attempt_ = 0;                 // failed attempts at the segment about to be fetched
  std::int64_t failures_ = 0;
  std::int64_t retries_ = 0;
  std::int64_t skips_ = 0;
};

/// The live start: the newest segment that leaves `holdBack` seconds of media behind the
/// end of the playlist; the first segment when the playlist is shorter.
std::size_t LiveStartIndex(const hls::MediaPlaylist& m, Seconds holdBack);

/// The hold-back of a live playlist: its HOLD-BACK, else three target durations.
Seconds HoldBackOf(const hls::MediaPlaylist& m);

}  // namespace play
