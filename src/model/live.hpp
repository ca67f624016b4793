#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/percentile.hpp"

namespace model {

/// A moment in program time (EXT-X-PROGRAM-DATE-TIME and its like), to the nanosecond.
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct LiveStats {
  double PlaylistRefreshAvgMs = 0;
  std::int64_t PlaylistRefreshCount = 0;
  std::int64_t SegmentsBehindLive = 0;
  double LatencyEstimateSec = 0;
  std::optional<TimePoint> ProgramDateTime;
  std::int64_t StaleCount = 0;
  /// Reloads that brought no playlist, and why the last one failed.
  std::int64_t ReloadFailures = 0;
  std::string LastReloadError;
  /// Sequence numbers that left the window before the run could fetch them.
  std::int64_t SegmentsMissed = 0;
};

/// Another rendition's live edge, as the last rendition report for it said.
struct RenditionReportSeen {
  std::string URI;
  std::optional<std::int64_t> LastMsn;
  std::optional<std::int64_t> LastPart;
};

/// What following a low-latency edge measured: blocking reloads, hinted parts, delta
/// updates and the latency of each part. Values kept for percentiles cost 8 bytes each.
struct LowLatencyStats {
  double PartTargetSec = 0;
  std::int64_t PartsFetched = 0;
  std::int64_t PartsFailed = 0;
  std::int64_t BlockingReloads = 0;
  SortedValues HeldMs;  // how long the server held each blocking reload (to first byte)
  double HeldSumMs = 0;
  std::int64_t NotHonoured = 0;  // answered without the part asked for
  std::int64_t Late = 0;         // held past three target durations
  std::int64_t HintsIssued = 0;
  std::int64_t HintsFulfilled = 0;
  std::int64_t HintsFailed = 0;
  SortedValues HintWaitMs;  // how long a hinted part took to appear (its TTFB)
  double HintWaitSumMs = 0;
  std::int64_t DeltaUpdates = 0;
  std::int64_t DeltaBytesSaved = 0;  // against the last full reload's size
  SortedValues PartLatencyMs;        // now minus the part's end in program time
  double PartLatencySumMs = 0;
  std::vector<RenditionReportSeen> RenditionReports;  // one per URI, the latest

  /// Average and p95 of a kept series; 0 without values.
  static double Avg(const SortedValues& v, double sum);
  static double P95(const SortedValues& v);
};

/// One reload of a live media playlist, as the session saw it.
struct PlaylistReload {
  bool Loaded = false;       // a media playlist came back
  bool NewSegments = false;  // it listed segments not seen before
  double Seconds = 0;
};

}  // namespace model
