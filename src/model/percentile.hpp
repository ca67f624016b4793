#pragma once

#include <cstddef>
#include <vector>

namespace model {

/// Doubles in ascending order with cheap insertion and cheap selection by rank: sorted
/// chunks of at most kChunk values, 8 bytes a value plus the chunks' slack. A value equal
/// to some already held goes after them, so equal values keep their order of arrival
/// exactly as a stable sort of the arrivals would. NaN has no place in the order and must
/// not be inserted.
class SortedValues {
 public:
  static constexpr std::size_t kChunk = 1024;

  void Insert(double v);
  /// Inserts many at once; cheaper than one by one when they are many.
  void InsertAll(std::vector<double> values);
  void Clear();
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// The value of rank `k` in ascending order (0: the smallest); `k` < size().
  double Select(std::size_t k) const;
  /// Every value in ascending order.
  std::vector<double> Flatten() const;

 private:
  std::vector<std::vector<double>> chunks_;
  std::size_t size_ = 0;
};

/// Rank of the p-th percentile of n values: n*p/100 in integers, clamped to n-1; n > 0.
std::size_t PercentileRank(std::size_t n, int p);
/// p-th percentile by PercentileRank over an ascending copy; 0 when there are no values.
double Percentile(const std::vector<double>& values, int p);
/// Ascending and stable, in place.
void SortFloat64s(std::vector<double>& values);

}  // namespace model
