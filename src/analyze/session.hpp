#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/manifest.hpp"
#include "hls/segment.hpp"
#include "infra/cache.hpp"
#include "output/stats.hpp"

namespace analyze {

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

/// Inspects a kept segment body and copies what it says into the row: container fields,
/// drift, continuity, and the "parse" class when inspection fails (unless the row
/// already has a class).
void inspectSegment(const std::string& body, output::SegmentStats& s,
                    ContinuityTracker& continuity);

/// What to do with each measured segment beyond timing it.
struct MeasureOptions {
  bool parseSegments = false;
  bool detectCDN = true;
  bool traceIPs = false;
};

/// Records what one response says about the delivery: the CDN (while none is known),
/// the cache status with hit counting, the cache age when `withAge`, and the server
/// address when traced.
void recordInfra(infra::InfraStats& infra, const hls::FetchResult& r, output::SegmentStats& s,
                 const MeasureOptions& opts, bool withAge);

/// Fetches one segment and builds its whole row: timings, infrastructure, failure class,
/// and inspection of the kept body.
output::SegmentStats measureSegment(hls::Fetcher& fetcher, const core::Context& ctx,
                                    const hls::Segment& segment, const MeasureOptions& opts,
                                    infra::InfraStats& infra, ContinuityTracker& continuity);

/// Highest media sequence number a playlist lists.
std::int64_t lastSequenceOf(const hls::MediaPlaylist& m);

/// Live reload period: half the target duration, or 2 s when it is below one second.
std::chrono::nanoseconds refreshPeriod(double targetDurationSec);

/// One analysis of one stream: playlist, variant choice, a bounded number of timed
/// segment fetches with header analysis.
class Session {
 public:
  explicit Session(SessionConfig config);

  /// The one-shot analysis. Fails only when a playlist cannot be loaded; segment
  /// failures are rows of the statistics, and a cancelled context ends the loop early.
  core::Result<std::shared_ptr<output::HLSStats>> Analyze(const core::Context& ctx);

  /// Follows a live playlist until the context ends: reloads it every half target
  /// duration and fetches each segment that appears after the start. Fails only when the
  /// first load fails. `onUpdate` (may be empty) gets fresh statistics after each reload
  /// that brought segments.
  core::Status AnalyzeLive(const core::Context& ctx,
                           const std::function<void(const output::HLSStats&)>& onUpdate);

  /// Marks the end of the run and builds the statistics.
  std::shared_ptr<output::HLSStats> Stats();

  /// Copy the list, sort by bandwidth, then index 0 is the lowest; out of range or
  /// negative picks the highest.
  const hls::Variant* selectVariant(const std::vector<hls::Variant>& variants) const;

 private:
  std::shared_ptr<output::HLSStats> buildStats() const;
  MeasureOptions options() const {
    return {config_.ParseSegments, config_.DetectCDN, config_.TraceIPs};
  }
  core::Status load(const core::Context& ctx);
  void refreshPlaylist(const core::Context& ctx,
                       const std::function<void(const output::HLSStats&)>& onUpdate);

  SessionConfig config_;
  hls::Parser parser_;
  hls::Fetcher fetcher_;
  std::shared_ptr<hls::MasterPlaylist> master_;
  std::shared_ptr<hls::MediaPlaylist> media_;
  const hls::Variant* testedVariant_ = nullptr;
  std::shared_ptr<std::vector<output::SegmentStats>> segments_;
  std::shared_ptr<infra::InfraStats> infraStats_;
  std::shared_ptr<output::LiveStats> liveStats_;
  std::shared_ptr<infra::IPTracker> ipTracker_;
  output::WallTime startTime_{};
  output::WallTime endTime_{};
  ContinuityTracker continuity_;
  // Live tracking.
  std::int64_t lastSequence_ = 0;
  std::int64_t refreshCount_ = 0;
  double refreshTotalMs_ = 0;
  std::int64_t staleCount_ = 0;
};

/// The row of one fetch: the segment's identity and the measured transfer.
output::SegmentStats baseStats(const hls::Segment& segment, const hls::FetchResult& r);

/// Failure class of a fetch: "short_read", "http_4xx", "http_5xx", "timeout" or empty.
std::string classifyError(const hls::FetchResult* result);

/// ASCII case-insensitive substring test.
bool containsFold(std::string_view text, std::string_view sub);

/// Whole milliseconds of a duration, truncated, as the statistics hold them.
double wholeMs(std::chrono::nanoseconds d);

/// Seconds between two instants, with fractions.
double secondsBetween(output::WallTime from, output::WallTime to);

}  // namespace analyze
