#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/step.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/cmcd_reporter.hpp"
#include "hls/manifest.hpp"
#include "hls/segment.hpp"
#include "infra/cache.hpp"
#include "model/run.hpp"
#include "parse/init.hpp"

namespace analyze {

class KeyRing;

struct SessionConfig {
  std::string URL;
  std::chrono::nanoseconds Timeout{std::chrono::seconds(10)};
  std::int64_t VariantIndex = -1;  // -1: highest bandwidth
  std::int64_t SegmentCount = 10;
  bool ParseSegments = false;
  bool LiveMode = false;  // read by the runner, not the session
  bool DetectCDN = true;
  bool TraceIPs = false;
  bool Insecure = false;
  std::map<std::string, std::string> Headers;
  /// Largest playlist body read; a reload past it is a failed reload.
  std::int64_t MaxPlaylistBytes = hls::kDefaultMaxPlaylistBytes;
  /// Ask for compressed bodies as players do; sizes and throughput stay on wire bytes.
  bool Compressed = false;
  /// Keep the run's cookies in memory and send them back, playlists and segments alike.
  bool Cookies = false;
  /// CMCD on every request (--cmcd); none when unset.
  std::optional<hls::cmcd::Settings> Cmcd;
  /// Follow a low-latency edge part by part with blocking reloads (--low-latency).
  bool LowLatency = false;
  /// Offer HTTP/2 by ALPN on segment requests too (--http2).
  bool HTTP2 = false;
  /// CA certificates to verify TLS against instead of the system's (--cacert).
  std::string CACert;
};

/// What the batch and the interactive runs do differently. The loop is the same for
/// both; a difference that is not a field here does not exist.
struct Policy {
  /// --variant above 0 counts in the master playlist's own order (interactive) instead of
  /// in the list sorted by bandwidth (batch).
  bool variantInMasterOrder = false;
  /// A one-shot segment count below 1 takes the whole playlist (interactive) instead of
  /// nothing (batch).
  bool nonPositiveCountTakesAll = false;
  /// Newest segments of a live window measured before following its edge; 0 treats the
  /// whole first window as already seen.
  std::int64_t catchUp = 0;
  /// Refresh accounting. Batch: every attempt enters the refresh count and its mean, and
  /// the live figures are published only by a refresh that brought segments.
  /// Interactive: only successful reloads count (a running mean), failures and reloads
  /// without a media playlist are stale, and the figures change at once.
  bool countOnlySuccessfulRefreshes = false;
  /// Segments found by a refresh are inspected, classified and given their cache age
  /// like any other (interactive); batch only times them and reads their headers.
  bool measureRefreshFetchesFully = false;
  /// The observer hears of every segment and of every successful reload (interactive);
  /// batch tells it only of refreshes that brought segments.
  bool updateEverySegment = false;
  /// The playlist's init segment is fetched before a one-shot pass whether or not
  /// segments are inspected (batch, like a player would).
  bool fetchInitFirst = false;
  /// Live following is asked for by --live (batch), or by a media playlist without its
  /// end tag (interactive).
  bool followOnFlag = false;
  /// A playlist without segments ends the run without a report (interactive).
  bool silentWithoutSegments = false;
  /// The final report looks back over the run: cache health and playlist health
  /// (interactive).
  bool lookBack = false;

  static Policy Batch();
  static Policy Interactive();
};

/// The HTTP side of a measurement: the playlist loader and the segment fetcher, each with
/// its own connection pool. Sessions of one sweep share it, so keep-alive spans the sweep.
struct Transport {
  explicit Transport(const SessionConfig& config);
  Transport(const SessionConfig& config, const net::Habits& habits);
  hls::Parser parser;
  hls::Fetcher fetcher;
};

/// Watches a run. Called on the run's thread with the statistics as they stand; the
/// record and everything it refers to stay owned by the session.
class Observer {
 public:
  virtual ~Observer() = default;
  /// The figures were brought up to date, as often as the policy publishes them.
  virtual void Update(const model::Run& stats) = 0;
  /// A segment's row was just appended, under any policy; the summary may lag behind it.
  virtual void Measured(const model::Run& stats) { (void)stats; }
  /// A reload of the live playlist ended (one cut short by the end of the run is not told).
  virtual void Reloaded(const model::PlaylistReload& reload, const model::Run& stats) {
    (void)reload;
    (void)stats;
  }
  /// The run is over and its figures final; the report is not written yet.
  virtual void Finished(const model::Run& stats) { (void)stats; }
};

/// Hands every call to each of its observers in turn.
class ObserverList : public Observer {
 public:
  /// Null entries are skipped.
  explicit ObserverList(std::vector<Observer*> observers);
  void Update(const model::Run& stats) override;
  void Measured(const model::Run& stats) override;
  void Reloaded(const model::PlaylistReload& reload, const model::Run& stats) override;
  void Finished(const model::Run& stats) override;
  bool empty() const { return observers_.empty(); }

 private:
  std::vector<Observer*> observers_;
};

/// Judges whether inspected segments follow on from each other. Continuity is measured
/// first timestamp to first timestamp against the declared durations in between: that
/// distance reads the same for TS (whose last timestamp is the start of its last frame)
/// and fMP4 (whose last is the fragment end), and a segment that failed to download does
/// not read as a gap in the stream.
class ContinuityTracker {
 public:
  /// A segment that was not inspected still spans its declared duration.
  void Skip(double declaredSec) { sinceSec_ += declaredSec; }
  /// Whether a segment starting at `firstPTS` (-1: none) follows on; then remembers it.
  bool Next(std::int64_t firstPTS, double declaredSec);

 private:
  std::int64_t prevFirstPTS_ = -1;
  double sinceSec_ = 0;
};

/// Puts what inspection of a segment said into its row: the container's reading, drift,
/// continuity, and the "parse" class when inspection failed (unless the row already has a
/// class).
void ApplyInspection(parse::ParseOutcome outcome, model::SegmentStats& s,
                     ContinuityTracker& continuity);

/// The variant `--variant` `index` picks under `policy`. Batch: sorted by bandwidth, index 0
/// the lowest, out of range or negative the highest. Interactive: -1 the highest, 0 the
/// lowest, 1..n-1 by master position. Nothing for an empty list.
const hls::Variant* ChooseVariant(const std::vector<hls::Variant>& variants, std::int64_t index,
                                  const Policy& policy);

/// The one measurement loop: loads the playlist, chooses the variant, and measures each
/// segment through the request step (Step), deciding its init section, key and
/// continuity, one-shot or following a live playlist; displays observe it.
class Session {
 public:
  /// Reloads are paced on `clock`; the steady clock when none is given.
  explicit Session(SessionConfig config, Policy policy = Policy::Batch(),
                   std::shared_ptr<Transport> transport = nullptr, core::Clock* clock = nullptr);
  ~Session();

  /// Loads the playlist and the chosen variant's media playlist. Errors are the
  /// loader's, unchanged.
  core::Status Load(const core::Context& ctx);
  /// Load with the first playlist already fetched.
  core::Status LoadFrom(const core::Context& ctx, const hls::Playlists& loaded);
  /// Tests `variant` of `master` (which must outlive the session's statistics): loads its
  /// media playlist.
  core::Status LoadVariant(const core::Context& ctx,
                           std::shared_ptr<const hls::MasterPlaylist> master,
                           const hls::Variant* variant);
  /// LoadVariant with its media playlist already fetched: nothing is requested.
  void UseVariant(std::shared_ptr<const hls::MasterPlaylist> master, const hls::Variant* variant,
                  std::shared_ptr<hls::MediaPlaylist> media);
  /// The media playlist loaded last; null before.
  const std::shared_ptr<hls::MediaPlaylist>& Media() const { return media_; }
  /// After Load: whether there is a media playlist with at least one segment.
  bool HasSegments() const;
  /// After Load: whether the media playlist carries its end tag.
  bool IsVOD() const;

  /// One pass over the loaded playlist: VOD from the start, live from the newest end.
  /// A cancelled context stops it before the next segment.
  void RunOnce(const core::Context& ctx, Observer* observer);
  /// Catches up per the policy, then reloads the media playlist every half target
  /// duration and measures each segment that appears, until the context ends.
  void Follow(const core::Context& ctx, Observer* observer);

  /// Load + RunOnce. Fails only when a playlist cannot be loaded; segment failures are
  /// rows of the statistics.
  core::Result<std::shared_ptr<model::Run>> Analyze(const core::Context& ctx);

  /// Brings the summary and the elapsed time up to date and tells the observer.
  void Publish(Observer* observer);

  /// Marks the end of the run and returns the statistics with their summary.
  std::shared_ptr<model::Run> Finish();
  /// The statistics as they stand, without stamping the end.
  const std::shared_ptr<model::Run>& Current() const { return stats_; }

  /// chooseVariant with this session's --variant and policy.
  const hls::Variant* SelectVariant(const std::vector<hls::Variant>& variants) const {
    return ChooseVariant(variants, config_.VariantIndex, policy_);
  }

 private:
  struct Live;
  class EdgeRequests;  // edge.cpp

  void measure(const core::Context& ctx, const hls::Segment& segment, bool full,
               Observer* observer);
  void readInit(const core::Context& ctx, const hls::InitSegment* init);
  void refresh(const core::Context& ctx, Observer* observer);
  std::shared_ptr<hls::MediaPlaylist> reload(const core::Context& ctx, bool* failed);
  void takeNew(const core::Context& ctx, const hls::MediaPlaylist& fresh, Observer* observer);
  void publishLive(const hls::MediaPlaylist& fresh);
  /// Follow for a low-latency playlist under --low-latency: parts as rows (edge.cpp).
  void followEdge(const core::Context& ctx, Observer* observer);

  SessionConfig config_;
  Policy policy_;
  core::Clock& clock_;
  std::shared_ptr<Transport> transport_;
  hls::Parser& parser_;
  hls::Fetcher& fetcher_;
  std::shared_ptr<const hls::MasterPlaylist> master_;
  std::shared_ptr<hls::MediaPlaylist> media_;
  const hls::Variant* testedVariant_ = nullptr;
  std::shared_ptr<model::Run> stats_;
  ContinuityTracker continuity_;
  Step step_;
  std::optional<hls::InitSegment> initRead_;  // the init section `init_` was read from
  std::optional<parse::InitInfo> init_;
  std::unique_ptr<KeyRing> keys_;
  std::unique_ptr<Live> live_;
};

/// Whether Follow takes a playlist part by part under --low-latency: it lists parts and
/// its server blocks reloads.
bool FollowsEdge(const hls::MediaPlaylist& m);

/// Whole milliseconds of a duration, truncated, as the statistics hold them.
double WholeMs(std::chrono::nanoseconds d);

/// Seconds between two instants, with fractions.
double SecondsBetween(model::WallTime from, model::WallTime to);

}  // namespace analyze
