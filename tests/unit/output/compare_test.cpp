/*
 * Tests Console::FormatCompare, the side-by-side report for two runs, and TruncateString. stream()
 * builds a model::Run as if ten segments were tried, so the fetched count, error rate and other
 * summary figures agree with each other. A full golden pins the uncoloured layout, and stripping
 * the colour codes from the coloured output must give that same text. A table checks only the
 * verdict lines of the comparison summary.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "output/console.hpp"

namespace {

// Fills only the summary fields, plus an infrastructure record with that CDN name when cdn is
// non-null. Ten segments are assumed, so failed=1 gives 9 fetched and an error rate of 10.
model::Run stream(std::string url, double ttfb, double kbps, double hitRate, std::int64_t failed,
                  const char* cdn) {
  model::Run s;
  s.URL = std::move(url);
  s.Summary.SegmentsFetched = 10 - failed;
  s.Summary.SegmentsFailed = failed;
  s.Summary.ErrorRate = static_cast<double>(failed) * 10;
  s.Summary.AvgTTFBMs = ttfb;
  s.Summary.AvgThroughputKbps = kbps;
  s.Summary.CacheHitRate = hitRate;
  if (cdn != nullptr) {
    s.Infrastructure = std::make_shared<infra::InfraStats>();
    s.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
    s.Infrastructure->CDN->Name = cdn;
  }
  return s;
}

// Concatenates n copies of s. It is used for the multibyte box-drawing rules, which std::string(n,
// c) cannot build.
std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Compare, GoldenWithoutColours) {
  // 28 bytes stay whole; 29 become 25 and "...".
  const auto a = stream("http://origin.example/a.m3u8", 120.4, 8000, 0, 1, nullptr);
  const auto b = stream("http://cdn.example.net/ab.m3u8", 45, 12500, 92, 0, "CloudFront");
  // These assertions pin the lengths the truncation case depends on, so a changed URL fails here
  // instead of as a puzzling golden diff.
  ASSERT_EQ(a.URL.size(), 28u);
  ASSERT_EQ(b.URL.size(), 30u);
  const std::string rule = repeat("\u2550", 83);
  const std::string sep = repeat("\u2500", 92) + "\n";
  // Derived cells: TTFB 120.4 prints as 120ms with (+75) against 45. 8000 and 12500 kbps print as
  // 8.0 and 12.5 Mbps, a 4.5 Mbps gain. The missing CDN shows as Unknown, and the error difference
  // is 0 - 1 = -1.
  const std::string want =
      "\n" + rule + "\n" + std::string(30, ' ') + "STREAM COMPARISON\n" + rule + "\n\n" +
      "Metric                                               Stream 1                       "
      "Stream 2\n" +
      sep +
      "URL                              http://origin.example/a.m3u8   "
      "http://cdn.example.net/ab...\n"
      "Segments Fetched                                            9                             "
      "10\n"
      "Error Rate                                              10.0%                           "
      "0.0%\n"
      "Avg TTFB                                              120ms (+75)                         "
      "45ms\n"
      "Avg Throughput                                       8.0 Mbps                      12.5 "
      "Mbps\n"
      "Cache Hit Rate                                             0%                            "
      "92%\n"
      "CDN                                                   Unknown                     "
      "CloudFront\n" +
      sep +
      "\nComparison Summary:\n"
      "  Stream 2 improves TTFB by 75ms\n"
      "  Stream 2 improves throughput by +4.5 Mbps\n"
      "  Stream 2 cache hit rate: +92%\n"
      "  HTTP error difference: -1 errors\n" +
      sep + "quorvel - HLS delivery measurement - https://quorvel.dev\n";
  // Console(true) is the uncoloured form, so it matches the golden directly.
  EXPECT_EQ(output::Console(true).FormatCompare(a, b), want);

  // Colours only wrap text: removing them gives the same layout.
  std::string coloured = output::Console(false).FormatCompare(a, b);
  // Removes each escape code the coloured output may use. The inner loop searches again from the
  // start, because erasing shifts later positions.
  for (const char* code : {"\x1b[1m", "\x1b[32m", "\x1b[33m", "\x1b[36m", "\x1b[31m", "\x1b[0m"}) {
    for (auto at = coloured.find(code); at != std::string::npos; at = coloured.find(code)) {
      coloured.erase(at, std::string(code).size());
    }
  }
  EXPECT_EQ(coloured, want);
}

TEST(Compare, Verdicts) {
  struct Case {
    std::string name;
    model::Run a, b;
    std::string summary;  // the lines between the title and the closing separator
  };
  // In the second row, 0.3 ms of extra TTFB still yields a verdict, printed as +0ms. 3000 to 1000
  // kbps is a 2.0 Mbps reduction, 80 to 40 gives -40%, and two failures give +2 errors. The first
  // row shows that zero differences in hit rate and errors print no line at all.
  const std::vector<Case> cases = {
      {"equal streams leave two lines", stream("u1", 50, 1000, 10, 0, nullptr),
       stream("u2", 50, 1000, 10, 0, nullptr),
       "  TTFB is equivalent\n  Throughput is equivalent\n"},
      {"a fraction of a millisecond still counts", stream("u1", 50, 3000, 80, 0, nullptr),
       stream("u2", 50.3, 1000, 40, 2, nullptr),
       "  Stream 2 adds +0ms TTFB\n  Stream 2 reduces throughput by 2.0 Mbps\n"
       "  Stream 2 cache hit rate: -40%\n  HTTP error difference: +2 errors\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = output::Console(true).FormatCompare(c.a, c.b);
    const std::string title = "\nComparison Summary:\n";
    // The slice runs from just after the title to the first box-drawing character, which opens the
    // closing separator.
    const auto from = out.find(title);
    ASSERT_NE(from, std::string::npos);
    const auto start = from + title.size();
    const auto end = out.find("\u2500", start);
    EXPECT_EQ(out.substr(start, end - start), c.summary);
  }
}

// A string at or under the limit stays whole. A longer one keeps limit minus three characters plus
// "...", so 7 characters at a limit of 6 become "abc...".
TEST(Compare, TruncateString) {
  EXPECT_EQ(output::TruncateString("abcdef", 6), "abcdef");
  EXPECT_EQ(output::TruncateString("abcdefg", 6), "abc...");
  EXPECT_EQ(output::TruncateString("", 28), "");
}

}  // namespace
