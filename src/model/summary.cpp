/*
 * Reduces a run's segment rows to the figures its reports show: connection phase statistics, the
 * codecs seen and how they compare with a declared CODECS list, and the summary totals.
 * SummaryAccumulator::Fold asks its AppendCursor for the rows appended since the last fold. It
 * zeroes its totals when the cursor reports a restart, then adds each new row. Apply turns the
 * totals into averages, rates and percentiles.
 */
#include "model/summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "parse/codecs.hpp"

namespace model {

namespace {

// Average and P95 of one phase over the rows where it took place.
void phaseFigures(std::vector<double>& values, double* avg, double* p95) {
  // With no values the outputs keep what the caller put there, which in SummarizeConnections is 0.
  if (values.empty()) return;
  double sum = 0;
  for (double v : values) sum += v;
  *avg = sum / static_cast<double>(values.size());
  *p95 = Percentile(values, 95);
}

}  // namespace

ConnectionSummary SummarizeConnections(const std::vector<SegmentStats>& rows) {
  ConnectionSummary c;
  std::vector<double> dns, connect, tls;
  std::int64_t answered = 0, reused = 0;
  for (const auto& s : rows) {
    if (s.NewConnection) ++c.New;
    if (s.HTTPStatus != 0) {
      ++answered;
      if (!s.NewConnection) ++reused;
    }
    // A negative phase time means the phase did not take place on that request, so it is left out
    // of both its average and its P95.
    if (s.DNSMs >= 0) dns.push_back(s.DNSMs);
    if (s.ConnectMs >= 0) connect.push_back(s.ConnectMs);
    if (s.TLSMs >= 0) tls.push_back(s.TLSMs);
  }
  // Only answered requests count here. For example, 3 reused of 4 answered gives 75, and with none
  // answered ReusedPct stays 0.
  if (answered > 0) {
    c.ReusedPct = static_cast<double>(reused) * 100 / static_cast<double>(answered);
  }
  phaseFigures(dns, &c.DNSAvgMs, &c.DNSP95Ms);
  phaseFigures(connect, &c.ConnectAvgMs, &c.ConnectP95Ms);
  phaseFigures(tls, &c.TLSAvgMs, &c.TLSP95Ms);
  return c;
}

std::vector<std::string> CodecsFound(const std::vector<SegmentStats>& rows) {
  std::vector<std::string> found;
  auto add = [&found](const CodecName& c) {
    if (c.empty()) return;
    if (std::find(found.begin(), found.end(), c.view()) == found.end()) {
      found.emplace_back(c.view());
    }
  };
  for (const auto& s : rows) {
    if (!s.Inspection) continue;
    add(s.Inspection->VideoCodec);
    add(s.Inspection->AudioCodec);
  }
  return found;
}

std::vector<std::string> CodecMismatches(const std::vector<std::string>& found,
                                         std::string_view declared) {
  std::vector<std::string> out;
  std::vector<std::string_view> entries;
  // For "avc1.64001e, mp4a.40.2" the entries are "avc1.64001e" and "mp4a.40.2". Empty entries are
  // dropped.
  for (std::string_view rest = declared; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) entries.push_back(entry);
  }
  if (entries.empty()) return out;
  for (const auto& codec : found) {
    const parse::Codec* family = parse::CodecByName(codec);
    // Only families a CODECS entry can name are judged.
    if (family == nullptr || family->sampleEntries[0].empty()) continue;
    const bool declaredHere = std::any_of(entries.begin(), entries.end(), [&](std::string_view e) {
      // Only the part before the first dot is compared, so for "avc1.64001e" it is "avc1" that
      // must equal one of the family's sample entries.
      const std::string_view head = e.substr(0, e.find('.'));
      return std::any_of(family->sampleEntries.begin(), family->sampleEntries.end(),
                         [&](std::string_view want) { return !want.empty() && head == want; });
    });
    if (!declaredHere) {
      out.push_back(
          fmt::format("segments carry {} but CODECS declares {}", family->word, declared));
    }
  }
  return out;
}

std::span<const SegmentStats> AppendCursor::Take(
    const std::shared_ptr<std::vector<SegmentStats>>& rows, bool* restarted) {
  // The list counts as the same only when both its address and its owner match and it has not
  // shrunk below what was taken. Any other case, a null list included, restarts from row 0.
  const bool same = rows && rows.get() == address_ && !list_.owner_before(rows) &&
                    !rows.owner_before(list_) && rows->size() >= taken_;
  *restarted = !same;
  if (!same) {
    list_ = rows;
    address_ = rows.get();
    taken_ = 0;
  }
  if (!rows) return {};
  // For example, with 5 rows taken and 8 now present, the span covers rows 5 to 7 and taken_
  // becomes 8.
  const std::span<const SegmentStats> fresh(rows->data() + taken_, rows->size() - taken_);
  taken_ = rows->size();
  return fresh;
}

void AppendCursor::Reset() { *this = AppendCursor(); }

void SummaryAccumulator::Reset() { *this = SummaryAccumulator(); }

void SummaryAccumulator::Fold(const std::shared_ptr<std::vector<SegmentStats>>& rows) {
  bool restarted = false;
  const auto fresh = cursor_.Take(rows, &restarted);
  // Reset would also clear the cursor that Take just moved, so the cursor is saved and put back
  // after the totals are zeroed.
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
  const Outcome r = ResultOf(s);
  // Rows whose outcome is kNone count as fetched. Every other outcome counts as failed and bumps
  // its breakdown counter when there is one.
  if (r == Outcome::kNone) {
    ++fetched_;
    bytes_ += s.Size;
    // A hinted part's first byte is how long the part took to appear, not a response time.
    if ((s.PartFlags & SegmentStats::kPartHinted) == 0) {
      ttfbSum_ += s.TTFBMs;
      ++ttfbRows_;
    }
    downloadSum_ += s.DownloadMs;
    throughputSum_ += s.ThroughputKbps;
    // minThroughput_ starts at -1 as a not-yet-set marker, so the first fetched row always sets
    // it.
    if (minThroughput_ < 0 || minThroughput_ > s.ThroughputKbps) minThroughput_ = s.ThroughputKbps;
    if (s.ThroughputKbps > maxThroughput_) maxThroughput_ = s.ThroughputKbps;
    if (!s.PTSContinuity) ++continuityFailures_;
    return;
  }
  ++failed_;
  if (std::int64_t* n = errors_.CountOf(r)) ++*n;
}

void SummaryAccumulator::Apply(Summary& out) const {
  out.SegmentsFetched = fetched_;
  out.SegmentsFailed = failed_;
  out.TotalBytes = bytes_;
  out.ErrorBreakdown = errors_;
  if (fetched_ + failed_ > 0) {
    // For example, 2 failed of 10 rows gives an ErrorRate of 20.
    out.ErrorRate = static_cast<double>(failed_) * 100 / static_cast<double>(fetched_ + failed_);
  }
  if (fetched_ > 0) {
    const double n = static_cast<double>(fetched_);
    out.AvgTTFBMs = ttfbRows_ > 0 ? ttfbSum_ / static_cast<double>(ttfbRows_) : 0;
    out.AvgDownloadMs = downloadSum_ / n;
    out.AvgThroughputKbps = throughputSum_ / n;
    out.MinThroughputKbps = minThroughput_;
    out.MaxThroughputKbps = maxThroughput_;
    const std::size_t count = throughputs_.size();
    out.P50ThroughputKbps = throughputs_.Select(PercentileRank(count, 50));
    out.P5ThroughputKbps = throughputs_.Select(PercentileRank(count, 5));
  }
  out.PTSContinuityOK = continuityFailures_ == 0;
}

}  // namespace model
