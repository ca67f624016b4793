/*
 * Tests the summary statistics kept over a run's segment rows. It covers the percentile index
 * rule, CalcSummary's full rebuild, UpdateSummary's incremental upkeep, SortedValues' rank
 * selection and the deep-copying optional fields of SegmentStats. Ok, Failed and Partial build
 * single rows. OnePass is an independent one-pass oracle. RandomRow produces mixed rows, and
 * UpdateSummary is compared against OnePass bit for bit after every random batch. Summary fields
 * for cache hit rate and discontinuities are copied from Infrastructure and Media only when there
 * are rows to summarise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "model/run.hpp"

namespace {

// A 200 row with the given throughput, timings and size; every other field keeps its default.
model::SegmentStats Ok(double kbps, double ttfb = 0, double download = 0, std::int64_t size = 0) {
  model::SegmentStats s;
  s.HTTPStatus = 200;
  s.ThroughputKbps = kbps;
  s.TTFBMs = ttfb;
  s.DownloadMs = download;
  s.Size = size;
  return s;
}

using model::FailureClass;

// With transportError set, the row carries an Error. In the cases below, a 200 with an Error
// fails, while a 404 fails even without one.
model::SegmentStats Failed(long status, FailureClass type = FailureClass::kNone,
                           std::int64_t size = 0, bool transportError = false) {
  model::SegmentStats s;
  s.HTTPStatus = status;
  s.ErrorType = type;
  s.Size = size;
  if (transportError) s.Error = core::Error("transfer failed");
  return s;
}

// 206 Partial Content counts as a success.
model::SegmentStats Partial() {
  auto s = Ok(1);
  s.HTTPStatus = 206;
  return s;
}

TEST(Percentile, IndexRuleWithoutInterpolation) {
  struct Case {
    const char* name;
    std::vector<double> values;
    int p;
    double want;
  };
  const std::vector<double> ten = {10, 3, 9, 1, 8, 2, 7, 4, 6, 5};
  std::vector<double> twenty;
  // Values 30 down to 1.5 in steps of 1.5, given in descending order so Percentile has to sort
  // them.
  for (int i = 20; i >= 1; --i) twenty.push_back(i * 1.5);
  std::vector<double> hundred;
  for (int i = 99; i >= 0; --i) hundred.push_back(i);
  // Percentile takes the sorted value at index min(n*p/100, n-1), with integer arithmetic. For ten
  // values at 50 the index is 5, the sixth smallest, 6. For twenty values at 5 the index is
  // 20*5/100 = 1, which is 3. For four values at 50 the index is 2 of {100,200,300,400}, which is
  // 300. An empty list gives 0.
  const Case cases[] = {
      {"empty", {}, 50, 0},
      {"one value at 5", {7}, 5, 7},
      {"one value at 50", {7}, 50, 7},
      {"one value at 100", {7}, 100, 7},
      {"ten at 50 takes the sixth smallest", ten, 50, 6},
      {"ten at 5 takes the smallest", ten, 5, 1},
      {"ten at 0", ten, 0, 1},
      {"ten at 99", ten, 99, 10},
      {"ten at 100 is clamped", ten, 100, 10},
      {"twenty at 5 takes the second smallest", twenty, 5, 3},
      {"four at 50", {400, 100, 300, 200}, 50, 300},
      {"four at 5", {400, 100, 300, 200}, 5, 100},
      {"negative and duplicate values", {-1, 5, -1, 2}, 50, 2},
      // Integer index arithmetic: 100 * 0.29 in floating point falls just short of 29.
      {"hundred at 29", hundred, 29, 29},
      {"hundred at 57", hundred, 57, 57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy taken here shows that Percentile sorts its own copy rather than the caller's
    // vector.
    const std::vector<double> before = c.values;
    EXPECT_EQ(model::Percentile(c.values, c.p), c.want);
    EXPECT_EQ(c.values, before);  // the caller's list keeps its order
  }
}

TEST(SortFloat64s, AscendingInPlace) {
  std::vector<double> v = {3, -1.5, 2, 3, 0, -1.5};
  model::SortFloat64s(v);
  // Duplicates are kept; the negatives come first.
  EXPECT_EQ(v, (std::vector<double>{-1.5, -1.5, 0, 2, 3, 3}));
  std::vector<double> empty;
  model::SortFloat64s(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(CalcSummary, NoSegmentsLeavesSummaryAlone) {
  model::Run stats;
  auto media = std::make_shared<hls::MediaPlaylist>();
  // These differ from the values preset on the summary, so a copy from Media or Infrastructure
  // would show up as a changed field.
  media->Discontinuities = 4;
  stats.Media = media;
  stats.Infrastructure = std::make_shared<infra::InfraStats>();
  stats.Infrastructure->CacheHitRate = 90;
  stats.Summary.SegmentsFetched = 7;
  stats.Summary.ErrorRate = 3.5;
  stats.Summary.AvgTTFBMs = 11;
  stats.Summary.CacheHitRate = 12;
  stats.Summary.Discontinuities = 1;
  stats.Summary.PTSContinuityOK = false;
  stats.Summary.ErrorBreakdown.HTTP4xxErrors = 2;

  // With no rows, CalcSummary must leave every field as it was, including the copied ones:
  // Discontinuities stays 1 rather than 4.
  stats.CalcSummary();

  EXPECT_EQ(stats.Summary.SegmentsFetched, 7);
  EXPECT_EQ(stats.Summary.ErrorRate, 3.5);
  EXPECT_EQ(stats.Summary.AvgTTFBMs, 11);
  EXPECT_EQ(stats.Summary.CacheHitRate, 12);
  EXPECT_EQ(stats.Summary.Discontinuities, 1);
  EXPECT_FALSE(stats.Summary.PTSContinuityOK);
  EXPECT_EQ(stats.Summary.ErrorBreakdown.HTTP4xxErrors, 2);

  model::Run fresh;
  // A default Run, with no Media or Infrastructure, summarises to zeros.
  fresh.CalcSummary();
  EXPECT_EQ(fresh.Summary.SegmentsFetched, 0);
  EXPECT_EQ(fresh.Summary.ErrorRate, 0);
  EXPECT_EQ(fresh.Summary.CacheHitRate, 0);
}

TEST(CalcSummary, MixedRun) {
  model::Run stats;
  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Discontinuities = 2;
  stats.Media = media;
  stats.Infrastructure = std::make_shared<infra::InfraStats>();
  stats.Infrastructure->CacheHitRate = 62.5;
  // The 206 row counts as fetched, so its timings and bytes enter every average.
  auto partial = Ok(200, 20, 400, 2000);
  partial.HTTPStatus = 206;
  *stats.Segments = {Ok(400, 10, 100, 1000), Failed(404), partial, Ok(100, 30, 700, 3000),
                     Ok(300, 40, 800, 4000)};
  // Run twice: the counts are rebuilt from the whole list, not added up.
  stats.CalcSummary();
  stats.CalcSummary();

  // There are four successes and one 404. Error rate is 1*100/5 = 20. TTFB is (10+20+30+40)/4 =
  // 25. Download is (100+400+700+800)/4 = 500. Throughput is (400+200+100+300)/4 = 250. Sorted
  // throughputs are {100,200,300,400}: p50 takes index 2, which is 300, and p5 takes index 0,
  // which is 100. Bytes total 1000+2000+3000+4000 = 10000.
  const auto& s = stats.Summary;
  EXPECT_EQ(s.SegmentsFetched, 4);
  EXPECT_EQ(s.SegmentsFailed, 1);
  EXPECT_DOUBLE_EQ(s.ErrorRate, 20);
  EXPECT_DOUBLE_EQ(s.AvgTTFBMs, 25);
  EXPECT_DOUBLE_EQ(s.AvgDownloadMs, 500);
  EXPECT_DOUBLE_EQ(s.AvgThroughputKbps, 250);
  EXPECT_EQ(s.MinThroughputKbps, 100);
  EXPECT_EQ(s.MaxThroughputKbps, 400);
  EXPECT_EQ(s.P50ThroughputKbps, 300);
  EXPECT_EQ(s.P5ThroughputKbps, 100);
  EXPECT_EQ(s.TotalBytes, 10000);
  // Copied from Infrastructure, and Discontinuities from Media, because both are set and rows
  // exist.
  EXPECT_EQ(s.CacheHitRate, 62.5);
  EXPECT_TRUE(s.PTSContinuityOK);
  EXPECT_EQ(s.Discontinuities, 2);
  EXPECT_EQ(s.ErrorBreakdown.HTTP4xxErrors, 1);
}

TEST(CalcSummary, ErrorRateIsFailedTimesHundredOverTotal) {
  model::Run stats;
  *stats.Segments = {Ok(1), Failed(404), Ok(1), Ok(1), Ok(1), Ok(1)};
  stats.CalcSummary();
  EXPECT_EQ(stats.Summary.ErrorRate, 100.0 / 6);  // not 1/6 * 100, one bit lower
}

TEST(CalcSummary, WithoutPlaylistOrInfrastructureKeepsCopiedFields) {
  model::Run stats;
  stats.Summary.CacheHitRate = 33;
  stats.Summary.Discontinuities = 5;
  stats.Segments->push_back(Ok(100));
  // Without Media or Infrastructure, the copied fields keep their preset 33 and 5 even though a
  // row is summarised.
  stats.CalcSummary();
  EXPECT_EQ(stats.Summary.SegmentsFetched, 1);
  EXPECT_EQ(stats.Summary.CacheHitRate, 33);
  EXPECT_EQ(stats.Summary.Discontinuities, 5);
}

// A zero throughput is a real minimum, not "no minimum yet".
TEST(CalcSummary, ZeroThroughputIsTheMinimum) {
  model::Run stats;
  *stats.Segments = {Ok(0), Ok(100)};
  stats.CalcSummary();
  EXPECT_EQ(stats.Summary.MinThroughputKbps, 0);
  EXPECT_EQ(stats.Summary.MaxThroughputKbps, 100);
}

// A hinted part's first byte waits for the part to exist: it counts as fetched, but its
// wait is no response time.
TEST(CalcSummary, HintedPartsStayOutOfTheAverageTTFB) {
  model::Run stats;
  auto row = [](double ttfb, bool hinted) {
    model::SegmentStats s = Ok(100);
    s.TTFBMs = ttfb;
    s.Part = 0;
    if (hinted) s.PartFlags = model::SegmentStats::kPartHinted;
    return s;
  };
  *stats.Segments = {row(10, false), row(480, true), row(30, false)};
  stats.CalcSummary();
  EXPECT_EQ(stats.Summary.SegmentsFetched, 3);
  // Here (10+30)/2 = 20. The hinted 480 ms stays out of both the sum and the divisor, while
  // SegmentsFetched still counts all three rows.
  EXPECT_EQ(stats.Summary.AvgTTFBMs, 20);
  *stats.Segments = {row(480, true)};
  stats.CalcSummary();
  // With only hinted rows there is no TTFB sample, so the average is 0 rather than 480.
  EXPECT_EQ(stats.Summary.AvgTTFBMs, 0);
}

TEST(CalcSummary, FailureClasses) {
  struct Counts {
    std::int64_t fetched, failed, c4xx, c5xx, timeout, parse, shortRead;
  };
  struct Case {
    const char* name;
    model::SegmentStats segment;
    Counts want;
  };
  // Failed rows are classed in this order. Timeout, Parse and ShortRead types win first. Then a
  // row with neither bytes nor status counts as a short read. Then status 400–499 counts as 4xx,
  // and 500 and above as 5xx. A kHTTP5xx type is not trusted and the status decides. A 304, a 200
  // with a transfer error and a status-0 row with bytes all fail but join no class.
  const Case cases[] = {
      {"404 without transfer error", Failed(404), {0, 1, 1, 0, 0, 0, 0}},
      {"400", Failed(400, FailureClass::kNone, 10), {0, 1, 1, 0, 0, 0, 0}},
      {"499", Failed(499, FailureClass::kNone, 10), {0, 1, 1, 0, 0, 0, 0}},
      {"500", Failed(500, FailureClass::kNone, 10), {0, 1, 0, 1, 0, 0, 0}},
      {"599", Failed(599, FailureClass::kNone, 10), {0, 1, 0, 1, 0, 0, 0}},
      {"206 succeeds", Partial(), {1, 0, 0, 0, 0, 0, 0}},
      {"timeout type beats 5xx status",
       Failed(503, FailureClass::kTimeout, 10, true),
       {0, 1, 0, 0, 1, 0, 0}},
      {"parse type", Failed(200, FailureClass::kParse, 10, true), {0, 1, 0, 0, 0, 1, 0}},
      {"short_read type on 200",
       Failed(200, FailureClass::kShortRead, 10, true),
       {0, 1, 0, 0, 0, 0, 1}},
      {"no type, no bytes, no status",
       Failed(0, FailureClass::kNone, 0, true),
       {0, 1, 0, 0, 0, 0, 1}},
      {"type other than the three is judged by status",
       Failed(404, FailureClass::kHTTP5xx, 10, true),
       {0, 1, 1, 0, 0, 0, 0}},
      {"bytes but no status", Failed(0, FailureClass::kNone, 10, true), {0, 1, 0, 0, 0, 0, 0}},
      {"304", Failed(304), {0, 1, 0, 0, 0, 0, 0}},
      {"transfer error on 200", Failed(200, FailureClass::kNone, 10, true), {0, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Run stats;
    stats.Segments->push_back(c.segment);
    stats.CalcSummary();
    const auto& s = stats.Summary;
    const auto& b = s.ErrorBreakdown;
    EXPECT_EQ(s.SegmentsFetched, c.want.fetched);
    EXPECT_EQ(s.SegmentsFailed, c.want.failed);
    EXPECT_EQ(b.HTTP4xxErrors, c.want.c4xx);
    EXPECT_EQ(b.HTTP5xxErrors, c.want.c5xx);
    EXPECT_EQ(b.TimeoutErrors, c.want.timeout);
    EXPECT_EQ(b.ParseErrors, c.want.parse);
    EXPECT_EQ(b.ShortReads, c.want.shortRead);
  }
}

TEST(CalcSummary, AllFailedKeepsAveragesAndContinuity) {
  model::Run stats;
  auto broken = Failed(500, FailureClass::kNone, 10);
  broken.PTSContinuity = false;  // failed segments never count against continuity
  *stats.Segments = {broken, Failed(0, FailureClass::kNone, 0, true)};
  stats.CalcSummary();
  const auto& s = stats.Summary;
  EXPECT_EQ(s.SegmentsFetched, 0);
  EXPECT_EQ(s.SegmentsFailed, 2);
  // Two failed of two gives 2*100/2 = 100.
  EXPECT_EQ(s.ErrorRate, 100);
  EXPECT_EQ(s.AvgTTFBMs, 0);
  EXPECT_EQ(s.AvgThroughputKbps, 0);
  EXPECT_EQ(s.MinThroughputKbps, 0);
  EXPECT_EQ(s.MaxThroughputKbps, 0);
  EXPECT_EQ(s.P50ThroughputKbps, 0);
  EXPECT_EQ(s.P5ThroughputKbps, 0);
  EXPECT_EQ(s.TotalBytes, 0);
  // Both rows failed, so neither one's continuity flag is counted.
  EXPECT_TRUE(s.PTSContinuityOK);

  // Nothing fetched this time: the averages of an earlier pass stay.
  stats.Summary.AvgTTFBMs = 42;
  stats.Summary.AvgDownloadMs = 43;
  stats.Summary.AvgThroughputKbps = 44;
  stats.Summary.MinThroughputKbps = 45;
  stats.Summary.MaxThroughputKbps = 46;
  stats.Summary.P50ThroughputKbps = 47;
  stats.Summary.P5ThroughputKbps = 48;
  // With no successes, this pass must not touch any of the averages, extremes or percentiles set
  // above.
  stats.CalcSummary();
  EXPECT_EQ(s.AvgTTFBMs, 42);
  EXPECT_EQ(s.AvgDownloadMs, 43);
  EXPECT_EQ(s.AvgThroughputKbps, 44);
  EXPECT_EQ(s.MinThroughputKbps, 45);
  EXPECT_EQ(s.MaxThroughputKbps, 46);
  EXPECT_EQ(s.P50ThroughputKbps, 47);
  EXPECT_EQ(s.P5ThroughputKbps, 48);
}

TEST(CalcSummary, ContinuityFailureOfSuccessfulSegment) {
  model::Run stats;
  auto jump = Ok(100);
  jump.PTSContinuity = false;
  *stats.Segments = {Ok(100), jump, Ok(100)};
  stats.CalcSummary();
  // One successful row with a broken continuity flag is enough to clear PTSContinuityOK.
  EXPECT_FALSE(stats.Summary.PTSContinuityOK);

  stats.Segments->at(1).PTSContinuity = true;
  // The flag is rebuilt on each pass, not latched, so fixing the row restores it.
  stats.CalcSummary();
  EXPECT_TRUE(stats.Summary.PTSContinuityOK);
}

TEST(Summary, UnitConversions) {
  model::Summary s;
  s.TotalBytes = 1 << 20;
  s.AvgThroughputKbps = 2500;
  // Megabytes use 1 << 20 = 1048576 bytes, so 1 << 20 bytes is exactly 1.0.
  EXPECT_EQ(s.TotalMB(), 1.0);
  EXPECT_EQ(s.AvgThroughputMbps(), 2.5);

  model::SegmentStats seg;
  seg.Size = 3 << 19;
  seg.ThroughputKbps = 750;
  // Here 3 << 19 = 1572864 bytes = 1.5 MB, and throughput divides by 1000: 750 kbps is 0.75 Mbps.
  EXPECT_EQ(seg.SizeMB(), 1.5);
  EXPECT_EQ(seg.ThroughputMbps(), 0.75);
}

// The summary by one pass over the whole list: sums in row order, percentiles from a
// stable ascending copy. The oracle for the summary that is kept up to date row by row.
model::Summary OnePass(const std::vector<model::SegmentStats>& rows) {
  model::Summary m;
  // minT = -1 marks "no minimum yet", so a real 0 can still become the minimum.
  double ttfb = 0, download = 0, throughput = 0, minT = -1, maxT = 0;
  std::int64_t continuityFailures = 0;
  std::vector<double> ok;
  for (const auto& s : rows) {
    if (s.IsSuccess()) {
      ++m.SegmentsFetched;
      m.TotalBytes += s.Size;
      ttfb += s.TTFBMs;
      download += s.DownloadMs;
      throughput += s.ThroughputKbps;
      ok.push_back(s.ThroughputKbps);
      // Strict comparisons keep the first of equal values. A -0 after a +0, or the reverse, does
      // not replace it, and this fixes the bit pattern the summary must reproduce.
      if (minT < 0 || minT > s.ThroughputKbps) minT = s.ThroughputKbps;
      if (s.ThroughputKbps > maxT) maxT = s.ThroughputKbps;
      if (!s.PTSContinuity) ++continuityFailures;
      continue;
    }
    ++m.SegmentsFailed;
    auto& eb = m.ErrorBreakdown;
    if (s.ErrorType == FailureClass::kTimeout) {
      ++eb.TimeoutErrors;
    } else if (s.ErrorType == FailureClass::kParse) {
      ++eb.ParseErrors;
    } else if (s.ErrorType == FailureClass::kShortRead || (s.Size == 0 && s.HTTPStatus == 0)) {
      ++eb.ShortReads;
    } else if (s.HTTPStatus >= 400 && s.HTTPStatus <= 499) {
      ++eb.HTTP4xxErrors;
    } else if (s.HTTPStatus >= 500) {
      ++eb.HTTP5xxErrors;
    }
  }
  const auto total = m.SegmentsFetched + m.SegmentsFailed;
  if (total > 0) {
    // Multiplying before dividing gives the exact bits the ErrorRate test expects.
    m.ErrorRate = static_cast<double>(m.SegmentsFailed) * 100 / static_cast<double>(total);
  }
  if (m.SegmentsFetched > 0) {
    const auto n = static_cast<double>(m.SegmentsFetched);
    m.AvgTTFBMs = ttfb / n;
    m.AvgDownloadMs = download / n;
    m.AvgThroughputKbps = throughput / n;
    m.MinThroughputKbps = minT;
    m.MaxThroughputKbps = maxT;
    // A stable sort keeps equal values, such as 0 and -0, in row order, which fixes the bits a
    // percentile returns.
    std::stable_sort(ok.begin(), ok.end());
    // The same index rule as Percentile: four values at p5 give 4*5/100 = 0, the smallest.
    auto at = [&ok](std::size_t p) { return ok[std::min(ok.size() * p / 100, ok.size() - 1)]; };
    m.P50ThroughputKbps = at(50);
    m.P5ThroughputKbps = at(5);
  }
  m.PTSContinuityOK = continuityFailures == 0;
  return m;
}

// Bit for bit: a sum taken in another order, or a 0 where -0 belongs, prints differently.
void ExpectSameSummary(const model::Summary& got, const model::Summary& want) {
  // Comparing representations makes -0 against 0, and a one-bit rounding difference, fail, where
  // == on doubles would pass.
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  EXPECT_EQ(got.SegmentsFetched, want.SegmentsFetched);
  EXPECT_EQ(got.SegmentsFailed, want.SegmentsFailed);
  EXPECT_EQ(got.TotalBytes, want.TotalBytes);
  EXPECT_EQ(bits(got.ErrorRate), bits(want.ErrorRate));
  EXPECT_EQ(bits(got.AvgTTFBMs), bits(want.AvgTTFBMs));
  EXPECT_EQ(bits(got.AvgDownloadMs), bits(want.AvgDownloadMs));
  EXPECT_EQ(bits(got.AvgThroughputKbps), bits(want.AvgThroughputKbps));
  EXPECT_EQ(bits(got.MinThroughputKbps), bits(want.MinThroughputKbps));
  EXPECT_EQ(bits(got.MaxThroughputKbps), bits(want.MaxThroughputKbps));
  EXPECT_EQ(bits(got.P50ThroughputKbps), bits(want.P50ThroughputKbps)) << got.P50ThroughputKbps;
  EXPECT_EQ(bits(got.P5ThroughputKbps), bits(want.P5ThroughputKbps)) << got.P5ThroughputKbps;
  EXPECT_EQ(got.PTSContinuityOK, want.PTSContinuityOK);
  const auto& a = got.ErrorBreakdown;
  const auto& b = want.ErrorBreakdown;
  EXPECT_EQ(a.HTTP4xxErrors, b.HTTP4xxErrors);
  EXPECT_EQ(a.HTTP5xxErrors, b.HTTP5xxErrors);
  EXPECT_EQ(a.TimeoutErrors, b.TimeoutErrors);
  EXPECT_EQ(a.ParseErrors, b.ParseErrors);
  EXPECT_EQ(a.ShortReads, b.ShortReads);
}

// Rows as a long run has them: throughputs with many ties (and both zeros), fractional
// timings whose sums depend on their order, and every kind of failure.
model::SegmentStats RandomRow(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_real_distribution<double> real(0, 50000);
  model::SegmentStats s;
  const int kind = pick(rng);
  // Status mix: 80% are 200, 4% are 206, 4% are 404, 4% are 503, and 8% are 0, so every branch of
  // the classing is reached.
  s.HTTPStatus = kind < 80 ? 200 : kind < 84 ? 206 : kind < 88 ? 404 : kind < 92 ? 503 : 0;
  const int value = pick(rng);
  // 40% take one of eight multiples of 2500 (0 to 17500), giving many ties. 5% take -0.0, to meet
  // the +0s. The rest are uniform.
  s.ThroughputKbps = value < 40   ? 2500 * static_cast<double>(pick(rng) % 8)
                     : value < 45 ? -0.0
                                  : real(rng);
  s.TTFBMs = real(rng) / 97;
  s.DownloadMs = real(rng) / 31;
  // Sizes are multiples of 1000, including 0, so some status-0 rows have no bytes and some do.
  s.Size = pick(rng) * 1000;
  s.PTSContinuity = pick(rng) != 0;
  const int trouble = pick(rng);
  // 5% of rows get a transfer error. 10% get a failure class drawn from five, so some classed rows
  // carry no Error.
  if (trouble < 5) s.Error = core::Error("transfer failed");
  static const FailureClass kTypes[] = {FailureClass::kNone, FailureClass::kTimeout,
                                        FailureClass::kParse, FailureClass::kShortRead,
                                        FailureClass::kHTTP5xx};
  if (trouble < 10) s.ErrorType = kTypes[pick(rng) % 5];
  return s;
}

TEST(UpdateSummary, EqualsOnePassAfterEveryBatch) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    model::Run stats;
    std::uniform_int_distribution<int> batch(1, 40);
    // Past several 1024-value chunks, so chunks split and grow at both ends.
    while (stats.Segments->size() < 5000) {
      for (int i = batch(rng); i > 0; --i) stats.Segments->push_back(RandomRow(rng));
      // After each batch of 1 to 40 rows, UpdateSummary must equal a fresh one-pass summary of the
      // whole list.
      stats.UpdateSummary();
      ExpectSameSummary(stats.Summary, OnePass(*stats.Segments));
      // Stops at the first mismatch so one fault does not repeat through thousands of batches.
      if (::testing::Test::HasFailure()) return;
    }
    model::Run whole;
    // Shares the same list, so a full rebuild must land on the same bits the incremental path
    // reached.
    whole.Segments = stats.Segments;
    whole.CalcSummary();
    ExpectSameSummary(whole.Summary, stats.Summary);
  }
}

TEST(UpdateSummary, StartsOverOnAnotherOrShorterList) {
  std::mt19937_64 rng(7);
  model::Run stats;
  for (int i = 0; i < 300; ++i) stats.Segments->push_back(RandomRow(rng));
  stats.UpdateSummary();

  auto other = std::make_shared<std::vector<model::SegmentStats>>();
  for (int i = 0; i < 120; ++i) other->push_back(RandomRow(rng));
  stats.Segments = other;
  // A different list must make UpdateSummary start over instead of adding the new rows to the old
  // totals.
  stats.UpdateSummary();
  ExpectSameSummary(stats.Summary, OnePass(*other));

  // The list is shrunk in place, so the same pointer now holds fewer rows than were already
  // summarised; that must also trigger a restart.
  other->resize(40);
  stats.UpdateSummary();
  ExpectSameSummary(stats.Summary, OnePass(*other));

  // A copy shares the list and goes on from where the original stood.
  model::Run copy = stats;
  for (int i = 0; i < 60; ++i) other->push_back(RandomRow(rng));
  // The copy and the original each bring their own summary up to the grown shared list. Neither
  // disturbs the other, and both must match the oracle.
  copy.UpdateSummary();
  stats.UpdateSummary();
  ExpectSameSummary(copy.Summary, OnePass(*other));
  ExpectSameSummary(stats.Summary, OnePass(*other));
}

TEST(SortedValues, SelectsLikeAStableSort) {
  struct Case {
    const char* name;
    std::function<double(std::mt19937_64&, int)> next;
  };
  const Case cases[] = {
      {"ascending", [](std::mt19937_64&, int i) { return i * 0.5; }},
      {"descending", [](std::mt19937_64&, int i) { return -i * 0.5; }},
      {"random", [](std::mt19937_64& r, int) { return std::uniform_real_distribution<>(0, 1)(r); }},
      {"few distinct, both zeros",
       [](std::mt19937_64& r, int) {
         const int v = static_cast<int>(r() % 5);
         return v == 0 ? -0.0 : v == 1 ? 0.0 : v * 1.5;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    model::SortedValues sorted;
    std::vector<double> arrivals;
    for (int i = 0; i < 5000; ++i) {
      // Mostly one at a time; now and then a batch large enough to be merged in.
      const int n = i % 1000 == 999 ? 2500 : 1;
      std::vector<double> batch;
      // The index argument is only used by the ascending and descending generators.
      for (int j = 0; j < n; ++j) batch.push_back(c.next(rng, i * 3 + j));
      arrivals.insert(arrivals.end(), batch.begin(), batch.end());
      if (n == 1) {
        sorted.Insert(batch[0]);
      } else {
        sorted.InsertAll(batch);
      }
    }
    std::vector<double> want = arrivals;
    std::stable_sort(want.begin(), want.end());
    // Every rank from Select, and every slot of Flatten, must match a stable sort bit for bit.
    // Equal values, such as -0 and 0, must keep their arrival order.
    ASSERT_EQ(sorted.size(), want.size());
    const std::vector<double> flat = sorted.Flatten();
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(sorted.Select(k)),
                std::bit_cast<std::uint64_t>(want[k]))
          << "rank " << k;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(flat[k]), std::bit_cast<std::uint64_t>(want[k]));
    }
  }
}

TEST(HeapOptional, CopiesAreDeepAndAssignLikeOptional) {
  model::SegmentStats a;
  a.Inspection = parse::SegmentAnalysis{.Container = "ts", .Keyframes = 3};
  a.Error = std::optional<core::Error>(core::Error("boom"));
  // The copy gets its own Inspection and Error, so the changes to b below leave a untouched.
  model::SegmentStats b = a;
  b.Inspection->Keyframes = 9;
  b.Error = std::nullopt;
  EXPECT_EQ(a.Inspection->Keyframes, 3);
  EXPECT_EQ(b.Inspection->Keyframes, 9);
  ASSERT_TRUE(a.Error.has_value());
  EXPECT_EQ(a.Error->what(), "boom");
  EXPECT_FALSE(b.Error);
  // Assigning an empty optional clears the field just as nullopt does.
  b.Error = std::optional<core::Error>();
  EXPECT_FALSE(b.Error.has_value());
  // ActualDuration reads Inspection's value: 0 while it is unset, 6.5 once set, and 0 again after
  // Inspection is reset.
  EXPECT_EQ(b.ActualDuration(), 0);
  b.Inspection->ActualDuration = 6.5;
  EXPECT_EQ(b.ActualDuration(), 6.5);
  b.Inspection.reset();
  EXPECT_EQ(b.ActualDuration(), 0);
}

}  // namespace
