/*
 * Computes the mean and 95th percentile of a kept LowLatencyStats series, both 0 when it is empty.
 */
#include "model/live.hpp"

namespace model {

double LowLatencyStats::Avg(const SortedValues& v, double sum) {
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double LowLatencyStats::P95(const SortedValues& v) {
  return v.empty() ? 0 : v.Select(PercentileRank(v.size(), 95));
}

}  // namespace model
