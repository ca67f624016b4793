#include "output/stats.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace output {

core::Status writeReport(std::FILE* f, std::string_view text) {
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fflush(f) == 0 && ok) return {};
  const int err = errno != 0 ? errno : EIO;
  std::clearerr(f);
  return std::unexpected(core::Error::Wrap(
      "writing report", core::Error(core::ErrorKind::kOutput, std::strerror(err))));
}

void sortFloat64s(std::vector<double>& v) { std::stable_sort(v.begin(), v.end()); }

std::size_t percentileRank(std::size_t n, int p) {
  const std::size_t index = n * static_cast<std::size_t>(p) / 100;
  return index >= n ? n - 1 : index;
}

double percentile(const std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  sortFloat64s(sorted);
  return sorted[percentileRank(sorted.size(), p)];
}

std::span<const SegmentStats> AppendCursor::Take(
    const std::shared_ptr<std::vector<SegmentStats>>& rows, bool* restarted) {
  const bool same = rows && rows.get() == address_ && !list_.owner_before(rows) &&
                    !rows.owner_before(list_) && rows->size() >= taken_;
  *restarted = !same;
  if (!same) {
    list_ = rows;
    address_ = rows.get();
    taken_ = 0;
  }
  if (!rows) return {};
  const std::span<const SegmentStats> fresh(rows->data() + taken_, rows->size() - taken_);
  taken_ = rows->size();
  return fresh;
}

void AppendCursor::Reset() { *this = AppendCursor(); }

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
  if (chunk == chunks_.end()) --chunk;
  if (chunk->size() == kChunk) {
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
    chunk = chunks_.insert(chunk + 1, std::move(upper)) - (above ? 0 : 1);
  }
  chunk->insert(std::upper_bound(chunk->begin(), chunk->end(), v), v);
  ++size_;
}

void SortedValues::InsertAll(std::vector<double> values) {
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

void SummaryAccumulator::Reset() { *this = SummaryAccumulator(); }

void SummaryAccumulator::Fold(const std::shared_ptr<std::vector<SegmentStats>>& rows) {
  bool restarted = false;
  const auto fresh = cursor_.Take(rows, &restarted);
  if (restarted) {
    const AppendCursor cursor = cursor_;
    Reset();
    cursor_ = cursor;
  }
  std::vector<double> throughputs;
  for (const auto& s : fresh) {
    add(s);
    if (s.IsSuccess()) throughputs.push_back(s.ThroughputKbps);
  }
  throughputs_.InsertAll(std::move(throughputs));
}

void SummaryAccumulator::add(const SegmentStats& s) {
  if (s.IsSuccess()) {
    ++fetched_;
    bytes_ += s.Size;
    ttfbSum_ += s.TTFBMs;
    downloadSum_ += s.DownloadMs;
    throughputSum_ += s.ThroughputKbps;
    if (minThroughput_ < 0 || minThroughput_ > s.ThroughputKbps) minThroughput_ = s.ThroughputKbps;
    if (s.ThroughputKbps > maxThroughput_) maxThroughput_ = s.ThroughputKbps;
    if (!s.PTSContinuity) ++continuityFailures_;
    return;
  }
  ++failed_;
  // Failure types come before status codes: a timeout on a 5xx is a timeout.
  if (s.ErrorType == "timeout") {
    ++errors_.TimeoutErrors;
  } else if (s.ErrorType == "parse") {
    ++errors_.ParseErrors;
  } else if (s.ErrorType == "short_read" || (s.Size == 0 && s.HTTPStatus == 0)) {
    ++errors_.ShortReads;
  } else if (s.HTTPStatus >= 400 && s.HTTPStatus <= 499) {
    ++errors_.HTTP4xxErrors;
  } else if (s.HTTPStatus >= 500) {
    ++errors_.HTTP5xxErrors;
  }
}

void SummaryAccumulator::Apply(Summary& out) const {
  out.SegmentsFetched = fetched_;
  out.SegmentsFailed = failed_;
  out.TotalBytes = bytes_;
  out.ErrorBreakdown = errors_;
  if (fetched_ + failed_ > 0) {
    out.ErrorRate = static_cast<double>(failed_) * 100 / static_cast<double>(fetched_ + failed_);
  }
  if (fetched_ > 0) {
    const double n = static_cast<double>(fetched_);
    out.AvgTTFBMs = ttfbSum_ / n;
    out.AvgDownloadMs = downloadSum_ / n;
    out.AvgThroughputKbps = throughputSum_ / n;
    out.MinThroughputKbps = minThroughput_;
    out.MaxThroughputKbps = maxThroughput_;
    const std::size_t count = throughputs_.size();
    out.P50ThroughputKbps = throughputs_.Select(percentileRank(count, 50));
    out.P95ThroughputKbps = throughputs_.Select(percentileRank(count, 5));
  }
  out.PTSContinuityOK = continuityFailures_ == 0;
}

void HLSStats::CalcSummary() {
  if (!Segments || Segments->empty()) return;
  summary_.Reset();
  summary_.Fold(Segments);
  applySummary();
}

void HLSStats::UpdateSummary() {
  if (!Segments || Segments->empty()) return;
  summary_.Fold(Segments);
  applySummary();
}

void HLSStats::applySummary() {
  summary_.Apply(Summary);
  if (MediaPlaylist) Summary.Discontinuities = MediaPlaylist->Discontinuities;
  if (Infrastructure) Summary.CacheHitRate = Infrastructure->CacheHitRate;
}

}  // namespace output
