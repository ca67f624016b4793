#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/outcome.hpp"
#include "model/percentile.hpp"
#include "model/row.hpp"

namespace model {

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
  /// The 5th percentile: the throughput 95 % of segments reached, which is why the
  /// reports call it p95.
  double P5ThroughputKbps = 0;
  std::int64_t TotalBytes = 0;
  double CacheHitRate = 0;
  bool PTSContinuityOK = false;
  std::int64_t Discontinuities = 0;
  model::ErrorBreakdown ErrorBreakdown;

  double AvgThroughputMbps() const { return AvgThroughputKbps / 1000; }
  double TotalMB() const { return static_cast<double>(TotalBytes) / 1048576.0; }
};

/// Where a reader of an append-only segment list stopped: the list it read and how many
/// rows of it it took, so the next call reads only the rows appended since.
class AppendCursor {
 public:
  /// The rows of `rows` not taken yet, now taken. Sets `*restarted` when the reader must
  /// forget what it took before: `rows` is another list than last time (or none), or it
  /// holds fewer rows than were taken; all of its rows are then returned.
  std::span<const SegmentStats> Take(const std::shared_ptr<std::vector<SegmentStats>>& rows,
                                     bool* restarted);
  void Reset();
  std::size_t Taken() const { return taken_; }

 private:
  // The weak reference keeps the list's control block, so a later list can never be taken
  // for this one just because it was allocated at the same address.
  std::weak_ptr<const std::vector<SegmentStats>> list_;
  const std::vector<SegmentStats>* address_ = nullptr;
  std::size_t taken_ = 0;
};

/// The running totals behind Summary, fed one row at a time in row order. Sums use the
/// same order and expressions as a single pass over the whole list, so a summary built
/// up row by row is bit for bit the summary of one pass.
class SummaryAccumulator {
 public:
  /// Folds in the rows of `rows` appended since the last call; starts over when `rows` is
  /// another list or shrank. Rows already folded must not have changed.
  void Fold(const std::shared_ptr<std::vector<SegmentStats>>& rows);
  void Reset();
  /// Rows folded so far.
  std::size_t Folded() const { return cursor_.Taken(); }
  /// Writes the totals into `out`. With nothing fetched the averages, extremes and
  /// percentiles are left as they are.
  void Apply(Summary& out) const;

 private:
  void add(const SegmentStats& s);

  AppendCursor cursor_;
  std::int64_t fetched_ = 0;
  std::int64_t failed_ = 0;
  std::int64_t bytes_ = 0;
  std::int64_t continuityFailures_ = 0;
  double ttfbSum_ = 0;
  std::int64_t ttfbRows_ = 0;  // fetched rows that are not hinted parts
  double downloadSum_ = 0;
  double throughputSum_ = 0;
  double minThroughput_ = -1;
  double maxThroughput_ = 0;
  SortedValues throughputs_;  // of the successful rows
  ErrorBreakdown errors_;
};

/// How the run's requests used their connections. Averages and P95s are over the requests
/// in which the phase took place, 0 where none did.
struct ConnectionSummary {
  std::int64_t New = 0;
  double ReusedPct = 0;
  double DNSAvgMs = 0, DNSP95Ms = 0;
  double ConnectAvgMs = 0, ConnectP95Ms = 0;
  double TLSAvgMs = 0, TLSP95Ms = 0;
};
ConnectionSummary SummarizeConnections(const std::vector<SegmentStats>& rows);

/// The distinct codecs the inspected segments carried, in order of first appearance.
std::vector<std::string> CodecsFound(const std::vector<SegmentStats>& rows);

/// "segments carry hevc but CODECS declares avc1.64001e" for each codec family found that
/// `declared` (a CODECS attribute) does not name; nothing when it declares nothing.
std::vector<std::string> CodecMismatches(const std::vector<std::string>& found,
                                         std::string_view declared);

}  // namespace model
