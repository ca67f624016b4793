#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "parse/segment.hpp"

namespace output {

using WallTime = std::chrono::system_clock::time_point;

/// The outcome of fetching (and maybe inspecting) one segment.
struct SegmentStats {
  std::int64_t Sequence = 0;
  std::string URL;
  double DeclaredDuration = 0;  // s
  double DurationDrift = 0;     // s, declared minus measured; 0 when not measured
  std::int64_t Size = 0;        // bytes
  double TTFBMs = 0;            // whole milliseconds
  double DownloadMs = 0;        // whole milliseconds
  double ThroughputKbps = 0;
  long HTTPStatus = 0;
  std::string StatusText;
  std::string CacheStatus;
  std::int64_t CacheAge = 0;  // s
  std::string RemoteAddr;
  std::optional<core::Error> Error;
  std::string ErrorType;  // "timeout", "short_read", "http_4xx", "http_5xx", "parse" or empty
  /// What the container said; absent when the segment was not inspected.
  std::optional<parse::SegmentAnalysis> Inspection;
  bool PTSContinuity = true;

  bool IsSuccess() const { return !Error && (HTTPStatus == 200 || HTTPStatus == 206); }
  double SizeMB() const { return static_cast<double>(Size) / 1048576.0; }
  double ThroughputMbps() const { return ThroughputKbps / 1000; }
  /// Seconds of media the container holds; 0 when not inspected or not told.
  double ActualDuration() const { return Inspection ? Inspection->ActualDuration : 0; }
};

struct ErrorBreakdown {
  std::int64_t HTTP4xxErrors = 0;
  std::int64_t HTTP5xxErrors = 0;
  std::int64_t TimeoutErrors = 0;
  std::int64_t ParseErrors = 0;
  std::int64_t ShortReads = 0;
};

struct Summary {
  std::int64_t SegmentsFetched = 0;
  std::int64_t SegmentsFailed = 0;
  double ErrorRate = 0;  // percent
  double AvgTTFBMs = 0;
  double AvgDownloadMs = 0;
  double AvgThroughputKbps = 0;
  double MinThroughputKbps = 0;
  double MaxThroughputKbps = 0;
  double P50ThroughputKbps = 0;
  /// The throughput 95 % of segments reached: the 5th percentile.
  double P95ThroughputKbps = 0;
  std::int64_t TotalBytes = 0;
  double CacheHitRate = 0;
  bool PTSContinuityOK = false;
  std::int64_t Discontinuities = 0;
  output::ErrorBreakdown ErrorBreakdown;

  double AvgThroughputMbps() const { return AvgThroughputKbps / 1000; }
  double TotalMB() const { return static_cast<double>(TotalBytes) / 1048576.0; }
};

struct LiveStats {
  double PlaylistRefreshAvgMs = 0;
  std::int64_t PlaylistRefreshCount = 0;
  std::int64_t SegmentsBehindLive = 0;
  double LatencyEstimateSec = 0;
  std::optional<hls::TimePoint> ProgramDateTime;
  std::int64_t StaleCount = 0;
};

struct VariantHeadroom {
  const hls::Variant* Variant = nullptr;
  double Headroom = 0;
  std::string Risk;  // "HIGH", "MEDIUM", "LOW", "NONE"
};

struct ABRStats {
  double MeasuredBandwidthKbps = 0;
  const hls::Variant* RecommendedVariant = nullptr;
  const hls::Variant* SafeFallback = nullptr;
  std::vector<output::VariantHeadroom> VariantHeadroom;
};

/// One variant of a sweep over the whole ladder.
struct SweepRow {
  const hls::Variant* Variant = nullptr;
  bool Measured = false;              // false: its playlist failed, or the run ended first
  std::optional<std::string> Error;   // its media playlist failed to load
  output::Summary Summary;
  std::optional<VariantHeadroom> Headroom;  // against its own P95; none without throughput
};

struct VariantSweep {
  std::vector<SweepRow> Rows;  // sweep order: lowest bandwidth first
};

struct PlaylistHealth {
  bool DurationVarianceOK = true;
  double MaxDurationVariance = 0;
  bool SequenceMonotonic = true;
  bool RefreshIntervalOK = true;
  double RefreshIntervalAvgMs = 0;
  bool HasEndList = false;
  bool ExpectedEndList = false;
  std::vector<std::string> Warnings;
};

/// Everything one run measured. Playlists and infrastructure records belong to the
/// driver that made them; copies of this record share them.
struct HLSStats {
  std::string URL;
  WallTime StartTime{};
  WallTime EndTime{};
  double DurationSec = 0;
  std::shared_ptr<const hls::MasterPlaylist> Manifest;
  std::shared_ptr<const hls::MediaPlaylist> MediaPlaylist;
  const hls::Variant* TestedVariant = nullptr;
  std::shared_ptr<std::vector<SegmentStats>> Segments =
      std::make_shared<std::vector<SegmentStats>>();
  output::Summary Summary;
  std::shared_ptr<infra::InfraStats> Infrastructure;
  std::shared_ptr<LiveStats> Live;
  std::shared_ptr<ABRStats> ABR;
  std::shared_ptr<output::PlaylistHealth> PlaylistHealth;
  std::shared_ptr<const VariantSweep> Sweep;  // only with --all-variants

  /// Rebuilds Summary from Segments; leaves it alone when there are none.
  void CalcSummary();
};

/// p-th percentile by the index rule n*p/100 (clamped to n-1) over an ascending copy.
double percentile(const std::vector<double>& values, int p);
/// Ascending insertion sort, in place.
void sortFloat64s(std::vector<double>& values);

/// Writes all of `text` to `f` and flushes it; an error of kind kIo ("writing report:
/// broken pipe") when the stream refuses, so a closed pipe or a full disk is not success.
core::Status writeReport(std::FILE* f, std::string_view text);

/// A report writer.
class Output {
 public:
  virtual ~Output() = default;
  virtual core::Status WriteFinal(const HLSStats& stats) = 0;
  virtual core::Status WriteInterval(const HLSStats& stats) = 0;
};

}  // namespace output
