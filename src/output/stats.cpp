#include "output/stats.hpp"

#include <cerrno>
#include <cstring>

namespace output {

core::Status writeReport(std::FILE* f, std::string_view text) {
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fflush(f) == 0 && ok) return {};
  const int err = errno != 0 ? errno : EIO;
  std::clearerr(f);
  return std::unexpected(
      core::Error::Wrap("writing report", core::Error(core::ErrorKind::kIo, std::strerror(err))));
}

void sortFloat64s(std::vector<double>& v) {
  for (std::size_t i = 1; i < v.size(); ++i) {
    for (std::size_t j = i; j > 0 && v[j] < v[j - 1]; --j) std::swap(v[j], v[j - 1]);
  }
}

double percentile(const std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  sortFloat64s(sorted);
  const std::size_t n = sorted.size();
  std::size_t index = n * static_cast<std::size_t>(p) / 100;
  if (index >= n) index = n - 1;
  return sorted[index];
}

void HLSStats::CalcSummary() {
  if (!Segments || Segments->empty()) return;
  std::int64_t fetched = 0;
  std::int64_t failed = 0;
  std::int64_t bytes = 0;
  std::int64_t continuityFailures = 0;
  double ttfbSum = 0;
  double downloadSum = 0;
  double throughputSum = 0;
  double minThroughput = -1;
  double maxThroughput = 0;
  std::vector<double> throughputs;
  ErrorBreakdown eb;
  for (const auto& s : *Segments) {
    if (s.IsSuccess()) {
      ++fetched;
      bytes += s.Size;
      ttfbSum += s.TTFBMs;
      downloadSum += s.DownloadMs;
      throughputSum += s.ThroughputKbps;
      throughputs.push_back(s.ThroughputKbps);
      if (minThroughput < 0 || minThroughput > s.ThroughputKbps) minThroughput = s.ThroughputKbps;
      if (s.ThroughputKbps > maxThroughput) maxThroughput = s.ThroughputKbps;
      if (!s.PTSContinuity) ++continuityFailures;
      continue;
    }
    ++failed;
    // Failure types come before status codes: a timeout on a 5xx is a timeout.
    if (s.ErrorType == "timeout") {
      ++eb.TimeoutErrors;
    } else if (s.ErrorType == "parse") {
      ++eb.ParseErrors;
    } else if (s.ErrorType == "short_read" || (s.Size == 0 && s.HTTPStatus == 0)) {
      ++eb.ShortReads;
    } else if (s.HTTPStatus >= 400 && s.HTTPStatus <= 499) {
      ++eb.HTTP4xxErrors;
    } else if (s.HTTPStatus >= 500) {
      ++eb.HTTP5xxErrors;
    }
  }
  Summary.SegmentsFetched = fetched;
  Summary.SegmentsFailed = failed;
  Summary.TotalBytes = bytes;
  Summary.ErrorBreakdown = eb;
  if (fetched + failed > 0) {
    Summary.ErrorRate = static_cast<double>(failed) * 100 / static_cast<double>(fetched + failed);
  }
  if (fetched > 0) {
    const double n = static_cast<double>(fetched);
    Summary.AvgTTFBMs = ttfbSum / n;
    Summary.AvgDownloadMs = downloadSum / n;
    Summary.AvgThroughputKbps = throughputSum / n;
    Summary.MinThroughputKbps = minThroughput;
    Summary.MaxThroughputKbps = maxThroughput;
    Summary.P50ThroughputKbps = percentile(throughputs, 50);
    Summary.P95ThroughputKbps = percentile(throughputs, 5);
  }
  Summary.PTSContinuityOK = continuityFailures == 0;
  if (MediaPlaylist) Summary.Discontinuities = MediaPlaylist->Discontinuities;
  if (Infrastructure) Summary.CacheHitRate = Infrastructure->CacheHitRate;
}

}  // namespace output
