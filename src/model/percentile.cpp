/*
 * PercentileRank picks an index, Percentile applies it to a sorted copy, and SortedValues keeps
 * values sorted in chunks so that selecting by rank needs no re-sorting. Insert splits a full
 * chunk in half to make room, and InsertAll rebuilds the chunks by merging.
 */
#include "model/percentile.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace model {

void SortFloat64s(std::vector<double>& v) { std::stable_sort(v.begin(), v.end()); }

std::size_t PercentileRank(std::size_t n, int p) {
  // Integer arithmetic truncates: n=10 and p=95 give 950/100 = 9, while p=100 gives 10, which is
  // clamped to 9.
  const std::size_t index = n * static_cast<std::size_t>(p) / 100;
  return index >= n ? n - 1 : index;
}

double Percentile(const std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  // Sorts a copy, so the caller's order is untouched.
  std::vector<double> sorted = values;
  SortFloat64s(sorted);
  return sorted[PercentileRank(sorted.size(), p)];
}

void SortedValues::Insert(double v) {
  if (chunks_.empty()) {
    chunks_.emplace_back().reserve(kChunk);
    chunks_.back().push_back(v);
    size_ = 1;
    return;
  }
  // The first chunk holding a value above v holds the first such value; none: the last.
  auto chunk =
      std::upper_bound(chunks_.begin(), chunks_.end(), v,
                       [](double x, const std::vector<double>& c) { return x < c.back(); });
  // Here v is at or above every chunk's maximum, so it belongs at the end of the last chunk.
  if (chunk == chunks_.end()) --chunk;
  if (chunk->size() == kChunk) {
    // Ascending arrivals take this path, which leaves earlier chunks full instead of halving them.
    if (chunk + 1 == chunks_.end() && !(v < chunk->back())) {
      // Growing at the top end: start a fresh chunk and keep this one full.
      chunks_.emplace_back().reserve(kChunk);
      chunks_.back().push_back(v);
      ++size_;
      return;
    }
    std::vector<double> upper;
    upper.reserve(kChunk);
    upper.assign(chunk->begin() + kChunk / 2, chunk->end());
    chunk->resize(kChunk / 2);
    const bool above = !(v < upper.front());
    // insert returns the new upper half; stepping back one selects the lower half when v sorts
    // below upper's first value.
    chunk = chunks_.insert(chunk + 1, std::move(upper)) - (above ? 0 : 1);
  }
  chunk->insert(std::upper_bound(chunk->begin(), chunk->end(), v), v);
  ++size_;
}

void SortedValues::InsertAll(std::vector<double> values) {
  // With fewer new values than held ones, single inserts cost less than rebuilding everything.
  if (values.size() < size_) {
    for (double v : values) Insert(v);
    return;
  }
  // Held values came first, so they stay first among equals: a stable merge keeps that.
  std::stable_sort(values.begin(), values.end());
  const std::vector<double> held = Flatten();
  std::vector<double> all;
  all.reserve(held.size() + values.size());
  std::merge(held.begin(), held.end(), values.begin(), values.end(), std::back_inserter(all));
  Clear();
  // Recuts the merged values into full chunks, so 2500 values give chunks of 1024, 1024 and 452.
  for (std::size_t at = 0; at < all.size(); at += kChunk) {
    auto& c = chunks_.emplace_back();
    c.reserve(kChunk);
    c.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
             all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kChunk)));
  }
  size_ = all.size();
}

void SortedValues::Clear() {
  chunks_.clear();
  size_ = 0;
}

double SortedValues::Select(std::size_t k) const {
  for (const auto& c : chunks_) {
    if (k < c.size()) return c[k];
    k -= c.size();
  }
  return 0;  // out of range
}

std::vector<double> SortedValues::Flatten() const {
  std::vector<double> out;
  out.reserve(size_);
  for (const auto& c : chunks_) out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace model
