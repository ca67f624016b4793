/*
 * Tests how TTFBs are sorted into ten buckets and how the dashboard draws them as one line of
 * bars. buildTTFBHistogram runs a segment list through LiveConsole::FormatFrame, then asks the
 * same console for BuildTTFBHistogram, so the histogram comes from what the frame recorded. The
 * expected lines fix the bucket edges, bar heights in eighths, the label and share of the fullest
 * bucket, tie-breaking, which statuses count, and the colours for each band.
 */
#include "output/histogram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "output/live.hpp"
#include "output/stats.hpp"

namespace {

using model::SegmentStats;

// The histogram line as the dashboard keeps it, fed with `segments` as one update.
std::string buildTTFBHistogram(const std::vector<SegmentStats>& segments, bool noAnsi) {
  output::LiveConsole live(noAnsi);
  model::Run stats;
  *stats.Segments = segments;
  (void)live.FormatFrame(stats);
  // The frame text is thrown away; only the state it leaves in the console feeds the histogram.
  return live.BuildTTFBHistogram();
}

SegmentStats Seg(double ttfb, long status = 200) {
  SegmentStats s;
  s.TTFBMs = ttfb;
  s.HTTPStatus = status;
  return s;
}

// Segments whose successful TTFBs fill the buckets with these counts.
std::vector<SegmentStats> WithCounts(const std::vector<int>& counts) {
  // There is one TTFB inside each bucket, in bucket order, so counts[b] lands in bucket b.
  const double inside[] = {5, 15, 30, 70, 150, 250, 400, 600, 900, 2000};
  std::vector<SegmentStats> out;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    for (int i = 0; i < counts[b]; ++i) out.push_back(Seg(inside[b]));
  }
  return out;
}

// Lower bounds are inclusive and upper bounds exclusive. Negative values fall into the first
// bucket, and exactly 1000 goes into the last.
TEST(TTFBHistogram, BucketBoundaries) {
  const struct {
    double ms;
    int bucket;
    const char* label;
  } cases[] = {
      {-5, 0, "<10"},      {0, 0, "<10"},       {9.999, 0, "<10"},    {10, 1, "10-25"},
      {24.9, 1, "10-25"},  {25, 2, "25-50"},    {49, 2, "25-50"},     {50, 3, "50-100"},
      {99, 3, "50-100"},   {100, 4, "100-200"}, {199, 4, "100-200"},  {200, 5, "200-300"},
      {299, 5, "200-300"}, {300, 6, "300-500"}, {499, 6, "300-500"},  {500, 7, "500-750"},
      {749, 7, "500-750"}, {750, 8, "750-1k"},  {999.9, 8, "750-1k"}, {1000, 9, ">1k"},
      {1e6, 9, ">1k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(output::TtfbBucket(c.ms), c.bucket);
    EXPECT_STREQ(output::TtfbBucketLabel(c.bucket), c.label);
  }
}

// Counts 0,2,5,1 give 8 segments with bucket 2 fullest, so the label is 25-50ms at 5/8 = 62.5%.
// Each bar level is count * 7 / max, truncated: 2 gives 2.8 -> 2 and 1 gives 1.4 -> 1. Empty
// buckets show the lowest bar.
TEST(TTFBHistogram, PlainLines) {
  const struct {
    const char* name;
    std::vector<SegmentStats> segments;
    std::string want;
  } cases[] = {
      {"counts 0,2,5,1", WithCounts({0, 2, 5, 1}),
       "[\u2581\u2583\u2588\u2582\u2581\u2581\u2581\u2581\u2581\u2581] 25-50ms:62%"},
      {"one segment at exactly 1000",
       {Seg(1000)},
       "[\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2588] >1kms:100%"},
      {"one segment at exactly 10",
       {Seg(10)},
       "[\u2581\u2588\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581] 10-25ms:100%"},
      {"negative TTFB",
       {Seg(-3)},
       "[\u2588\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581] <10ms:100%"},
      // Eighths are exact, so every level is truncated, never rounded: 4/8*7 = 3.5 -> 3.
      {"levels truncate", WithCounts({8, 4, 1, 2, 7, 5, 3, 6, 0, 0}),
       "[\u2588\u2584\u2581\u2582\u2587\u2585\u2583\u2586\u2581\u2581] <10ms:22%"},
      {"tie reports the faster bucket", WithCounts({0, 2, 0, 0, 0, 2}),
       "[\u2581\u2588\u2581\u2581\u2581\u2588\u2581\u2581\u2581\u2581] 10-25ms:50%"},
      {"tie across the whole range", WithCounts({0, 0, 0, 0, 0, 0, 0, 0, 1, 1}),
       "[\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2588\u2588] 750-1kms:50%"},
      // Exact halves go to the even neighbour, as printf does: 37.5 -> 38, 12.5 -> 12.
      {"share 37.5 rounds up", WithCounts({0, 0, 0, 3, 1, 1, 1, 1, 1}),
       "[\u2581\u2581\u2581\u2588\u2583\u2583\u2583\u2583\u2583\u2581] 50-100ms:38%"},
      {"share 12.5 rounds to even", WithCounts({1, 1, 1, 1, 1, 1, 1, 1}),
       "[\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2581\u2581] <10ms:12%"},
      {"206 counts, failures and redirects do not",
       {Seg(30, 206), Seg(600, 301), Seg(600, 302), Seg(600, 304), Seg(600, 404), Seg(600, 0)},
       "[\u2581\u2581\u2588\u2581\u2581\u2581\u2581\u2581\u2581\u2581] 25-50ms:100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildTTFBHistogram(c.segments, true), c.want);
  }
}

// Connection errors, redirects, client and server errors and status 0 all leave the histogram
// empty. With ANSI on, the same text is wrapped in a style code and a reset.
TEST(TTFBHistogram, NoData) {
  SegmentStats failed = Seg(40);
  failed.Error = core::Error("connection reset");
  const std::vector<std::vector<SegmentStats>> cases = {
      {},
      {failed},
      {Seg(40, 301), Seg(40, 302), Seg(40, 304)},
      {Seg(40, 404), Seg(40, 503), Seg(40, 0)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buildTTFBHistogram(cases[i], true), "[no data]");
    EXPECT_EQ(buildTTFBHistogram(cases[i], false), "\x1b[2m[no data]\x1b[0m");
  }
}

// Bucket 3 is fullest with 2 and gets the full bar. Buckets 4 and 7, with 1 each, reach 1 * 7 / 2
// = 3.5 -> 3. The share is 2 of 4 = 50%.
TEST(TTFBHistogram, ColoursWrapEachBarByLatencyBand) {
  const std::string g = "\x1b[32m", y = "\x1b[33m", r = "\x1b[31m", end = "\x1b[0m";
  const std::string low = "\u2581", full = "\u2588", mid = "\u2584";
  // Buckets 3 and 4 sit on the green/yellow edge, 6 and 7 on the yellow/red edge.
  const std::string want = "[" + g + low + end + g + low + end + g + low + end + g + full + end +
                           y + mid + end + y + low + end + y + low + end + r + mid + end + r + low +
                           end + r + low + end + "] 50-100ms:50%";
  EXPECT_EQ(buildTTFBHistogram(WithCounts({0, 0, 0, 2, 1, 0, 0, 1}), false), want);
}

}  // namespace
