/*
 * Turns the measured rows into the run's summary figures: percentiles from a sorted copy,
 * connection reuse and phase timings, codecs found and checked against a CODECS attribute, and the
 * running totals kept by SummaryAccumulator. HLSStats hands its shared row list to the accumulator
 * through an AppendCursor, so each fold reads only rows appended since the last one, and starts
 * over when the list is replaced or has shrunk. SortedValues keeps successful throughputs ordered
 * in chunks, so a percentile is a walk instead of a sort. CalcSummary resets before folding and
 * UpdateSummary continues; both then copy the totals into Summary with the playlist's and
 * infrastructure's figures.
 */
#include "output/stats.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "parse/codecs.hpp"

namespace output {

// A day-long probe keeps every row: whatever a row gains, every run pays for per segment.
static_assert(sizeof(void*) != 8 || sizeof(SegmentStats) <= 232,
              "a row grew; keep rare facts out of line (see HLSStats::PlayMarks)");

// Writes the whole text, then flushes. A short write or a failed flush becomes an output error
// carrying errno's text, or EIO's when errno stayed 0.
core::Status writeReport(std::FILE* f, std::string_view text) {
  // errno is cleared so that a value left by an earlier call is not reported as this write's
  // cause.
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fflush is evaluated first, so the flush runs even after a short write.
  if (std::fflush(f) == 0 && ok) return {};
  const int err = errno != 0 ? errno : EIO;
  // Clears the stream's error flag so it does not carry into later writes on the same stream.
  std::clearerr(f);
  return std::unexpected(core::Error::Wrap(
      "writing report", core::Error(core::ErrorKind::kOutput, std::strerror(err))));
}

void sortFloat64s(std::vector<double>& v) { std::stable_sort(v.begin(), v.end()); }

// Nearest rank by truncation, clamped to the last index: n=20, p=95 gives 19; n=10, p=100 gives
// 10, clamped to 9. With n=0 the clamp wraps, so callers check for emptiness first.
std::size_t percentileRank(std::size_t n, int p) {
  const std::size_t index = n * static_cast<std::size_t>(p) / 100;
  return index >= n ? n - 1 : index;
}

// Sorts a copy so the caller's order is kept; an empty list gives 0.
double percentile(const std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  sortFloat64s(sorted);
  return sorted[percentileRank(sorted.size(), p)];
}

std::string_view ProtocolText(Protocol p) {
  switch (p) {
    case Protocol::kHTTP10:
      return "HTTP/1.0";
    case Protocol::kHTTP11:
      return "HTTP/1.1";
    case Protocol::kHTTP2:
      return "HTTP/2";
    case Protocol::kHTTP3:
      return "HTTP/3";
    case Protocol::kUnknown:
      break;
  }
  // kUnknown, and any value outside the enum, gives empty text.
  return "";
}

namespace {

// Average and P95 of one phase over the rows where it took place.
void phaseFigures(std::vector<double>& values, double* avg, double* p95) {
  // A phase that no row recorded leaves both outputs untouched.
  if (values.empty()) return;
  double sum = 0;
  for (double v : values) sum += v;
  *avg = sum / static_cast<double>(values.size());
  *p95 = percentile(values, 95);
}

}  // namespace

// New connections are counted over all rows, but reuse only over rows that got an HTTP status: 10
// answered rows with 3 new gives ReusedPct 70. A negative phase time leaves that row out of the
// phase's average and P95.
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
    if (s.DNSMs >= 0) dns.push_back(s.DNSMs);
    if (s.ConnectMs >= 0) connect.push_back(s.ConnectMs);
    if (s.TLSMs >= 0) tls.push_back(s.TLSMs);
  }
  // With no answered row, ReusedPct keeps its default rather than dividing by zero.
  if (answered > 0) {
    c.ReusedPct = static_cast<double>(reused) * 100 / static_cast<double>(answered);
  }
  phaseFigures(dns, &c.DNSAvgMs, &c.DNSP95Ms);
  phaseFigures(connect, &c.ConnectAvgMs, &c.ConnectP95Ms);
  phaseFigures(tls, &c.TLSAvgMs, &c.TLSP95Ms);
  return c;
}

// Distinct, non-empty video and audio codec names from the inspected rows, in order of first
// appearance.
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

// Splits the declared attribute at commas and trims spaces. Each found codec whose family has
// sample entries is reported when none of its entry types equals the head (text before the first
// dot) of any declared entry. Found {"H.264"} against "hvc1.1.6.L93, mp4a.40.2" gives heads hvc1
// and mp4a; neither is avc1 or avc3, so one line results.
std::vector<std::string> CodecMismatches(const std::vector<std::string>& found,
                                         std::string_view declared) {
  std::vector<std::string> out;
  std::vector<std::string_view> entries;
  for (std::string_view rest = declared; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) entries.push_back(entry);
  }
  // An empty or all-blank attribute gives no mismatches.
  if (entries.empty()) return out;
  for (const auto& codec : found) {
    const parse::Codec* family = parse::CodecByName(codec);
    // Only families a CODECS entry can name are judged.
    if (family == nullptr || family->sampleEntries[0].empty()) continue;
    const bool declaredHere = std::any_of(entries.begin(), entries.end(), [&](std::string_view e) {
      const std::string_view head = e.substr(0, e.find('.'));
      // The empty check keeps an entry such as ".x", whose head is empty, from matching a family's
      // unused second slot.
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

// The list counts as the same only when it is the same vector, shares ownership with the held
// pointer (owner_before false both ways) and has not shrunk below what was taken. Otherwise the
// cursor starts again at 0 and reports a restart. Holding the shared_ptr keeps the old vector
// alive, so a new vector cannot reuse its address and pass for it. A null list restarts and gives
// an empty span.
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
  // The span points into the vector's storage and is valid only until the vector next grows.
  const std::span<const SegmentStats> fresh(rows->data() + taken_, rows->size() - taken_);
  taken_ = rows->size();
  return fresh;
}

void AppendCursor::Reset() { *this = AppendCursor(); }

// Each chunk is sorted, holds at most kChunk values, and no chunk holds a value below the previous
// chunk's. A full chunk is split in half, except when v goes at or past the top of the last chunk.
// There a new chunk is started instead, so ascending input fills chunks completely.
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
    // Equal values go to the upper half, matching upper_bound's placing of v after its equals:
    // with halves ending at 2 and starting at 3, v=3 goes up and v=2.5 stays down.
    const bool above = !(v < upper.front());
    // Inserting into chunks_ can invalidate `chunk`, so it is recomputed from the iterator
    // returned, stepping back one for the lower half.
    chunk = chunks_.insert(chunk + 1, std::move(upper)) - (above ? 0 : 1);
  }
  // upper_bound puts v after values equal to it, so earlier insertions stay first among equals.
  chunk->insert(std::upper_bound(chunk->begin(), chunk->end(), v), v);
  ++size_;
}

void SortedValues::InsertAll(std::vector<double> values) {
  // With fewer new values than held ones, inserting one by one costs less than rebuilding every
  // chunk.
  if (values.size() < size_) {
    for (double v : values) Insert(v);
    return;
  }
  // Held values came first, so they stay first among equals: a stable merge keeps that.
  std::stable_sort(values.begin(), values.end());
  // Flattened before Clear, which drops the chunks.
  const std::vector<double> held = Flatten();
  std::vector<double> all;
  all.reserve(held.size() + values.size());
  std::merge(held.begin(), held.end(), values.begin(), values.end(), std::back_inserter(all));
  Clear();
  // Rechunks into full chunks of kChunk; only the last may be short.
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

// The k-th smallest value, 0-based, found by subtracting each chunk's size until k falls inside
// one.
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

// On a restart the totals are dropped, but the cursor that Take just advanced is kept. Without
// restoring it, the next Fold would see another restart and fold every row again.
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
    // Only successful rows feed the throughput percentiles, the same rows that fetched_ counts.
    if (s.IsSuccess()) throughputs.push_back(s.ThroughputKbps);
  }
  throughputs_.InsertAll(std::move(throughputs));
}

// Order decides overlapping cases: a success is never a failure, explicit error types come next,
// and a row with no bytes and no status is a short read. With no error type, a 404 gives kHTTP4xx,
// and status 0 with some bytes, or a 3xx, gives kOther.
model::Outcome ResultOf(const SegmentStats& s) {
  using model::Outcome;
  if (s.IsSuccess()) return Outcome::kNone;
  // Failure types come before status codes: a timeout on a 5xx is a timeout.
  if (s.ErrorType == Outcome::kTimeout) return Outcome::kTimeout;
  if (s.ErrorType == Outcome::kParse) return Outcome::kParse;
  if (s.ErrorType == Outcome::kShortRead || (s.Size == 0 && s.HTTPStatus == 0)) {
    return Outcome::kShortRead;
  }
  if (s.HTTPStatus >= 400 && s.HTTPStatus <= 499) return Outcome::kHTTP4xx;
  if (s.HTTPStatus >= 500) return Outcome::kHTTP5xx;
  return Outcome::kOther;
}

// minThroughput_ below 0 means no value yet, so the first success sets it. A failure class for
// which CountOf gives null still adds to failed_ but to no breakdown count.
void SummaryAccumulator::add(const SegmentStats& s) {
  const model::Outcome r = ResultOf(s);
  if (r == model::Outcome::kNone) {
    ++fetched_;
    bytes_ += s.Size;
    // A hinted part's first byte is how long the part took to appear, not a response time.
    if ((s.PartFlags & SegmentStats::kPartHinted) == 0) {
      ttfbSum_ += s.TTFBMs;
      ++ttfbRows_;
    }
    downloadSum_ += s.DownloadMs;
    throughputSum_ += s.ThroughputKbps;
    if (minThroughput_ < 0 || minThroughput_ > s.ThroughputKbps) minThroughput_ = s.ThroughputKbps;
    if (s.ThroughputKbps > maxThroughput_) maxThroughput_ = s.ThroughputKbps;
    if (!s.PTSContinuity) ++continuityFailures_;
    return;
  }
  ++failed_;
  if (std::int64_t* n = errors_.CountOf(r)) ++*n;
}

// The error rate is a percentage of all rows: 3 failed of 60 gives 5. Averages divide by
// successful rows, except TTFB, which divides by the rows that counted it. Fields guarded here
// keep whatever `out` held when nothing was fetched.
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
    out.AvgTTFBMs = ttfbRows_ > 0 ? ttfbSum_ / static_cast<double>(ttfbRows_) : 0;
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

// A missing or empty list leaves the summary as it was; otherwise the totals are rebuilt from
// every row.
void HLSStats::CalcSummary() {
  if (!Segments || Segments->empty()) return;
  summary_.Reset();
  summary_.Fold(Segments);
  applySummary();
}

// Folds only rows appended since the last fold; the cursor starts over by itself when the list was
// replaced.
void HLSStats::UpdateSummary() {
  if (!Segments || Segments->empty()) return;
  summary_.Fold(Segments);
  applySummary();
}

// The mark and the row are pushed together, so index i of each refers to the same fetch. Segments
// must already exist.
void HLSStats::AppendPlayRow(SegmentStats row, const PlaybackMark& mark) {
  if (!PlayMarks) PlayMarks = std::make_shared<std::vector<PlaybackMark>>();
  PlayMarks->push_back(mark);
  Segments->push_back(std::move(row));
}

const PlaybackMark* HLSStats::PlayMarkOf(std::size_t row) const {
  // Marks line up with rows only while every row came in through AppendPlayRow.
  if (!PlayMarks || !Segments || PlayMarks->size() != Segments->size()) return nullptr;
  if (row >= PlayMarks->size()) return nullptr;
  return &(*PlayMarks)[row];
}

void HLSStats::applySummary() {
  summary_.Apply(Summary);
  if (MediaPlaylist) Summary.Discontinuities = MediaPlaylist->Discontinuities;
  if (Infrastructure) Summary.CacheHitRate = Infrastructure->CacheHitRate;
}

}  // namespace output

namespace output {

// Empty gives 0 rather than dividing by zero.
double LowLatencyStats::Avg(const SortedValues& v, double sum) {
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Empty gives 0; otherwise the value at the nearest-rank position for 95.
double LowLatencyStats::P95(const SortedValues& v) {
  return v.empty() ? 0 : v.Select(percentileRank(v.size(), 95));
}

}  // namespace output
