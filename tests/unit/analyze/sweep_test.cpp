/*
 * Checks two steps of the variant sweep. SweepOrder lists the master playlist's variants in the
 * order they are measured. SweepCondition turns the measured rows into one exit code and message.
 * Each row points at its variant by address, so the variants are declared before the rows and
 * outlive them.
 */
#include "analyze/sweep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyze/runner.hpp"

namespace {

// Sets only the three fields that ordering and the "(variant 480p)" message read.
hls::Variant variant(std::int64_t bandwidth, const char* url, std::int64_t height) {
  hls::Variant v;
  v.Bandwidth = bandwidth;
  v.URL = url;
  v.Height = height;
  return v;
}

TEST(SweepOrder, BandwidthThenMasterOrderEachURIOnce) {
  const std::vector<hls::Variant> master = {
      variant(3'000'000, "a", 720), variant(800'000, "b", 360), variant(1'500'000, "c", 480),
      variant(800'000, "d", 360),   variant(900'000, "b", 360),  // b again: measured once
  };
  std::vector<std::string> urls;
  for (const auto* v : analyze::SweepOrder(master)) urls.push_back(v->URL);
  // Traced: b and d both carry 800000, so they keep their master order (b, d). Then come c at
  // 1500000 and a at 3000000. The second "b" entry at 900000 adds nothing, since each URL appears
  // once.
  EXPECT_EQ(urls, (std::vector<std::string>{"b", "d", "c", "a"}));
}

TEST(SweepCondition, FirstFailingVariantInSweepOrderDecides) {
  const hls::Variant low = variant(800'000, "low", 360);
  const hls::Variant mid = variant(1'500'000, "mid", 480);
  const hls::Variant high = variant(3'000'000, "high", 720);
  auto measured = [](const hls::Variant& v, std::int64_t fetched, double errorRate) {
    model::SweepRow row;
    row.Variant = &v;
    row.Measured = true;
    row.Summary.SegmentsFetched = fetched;
    row.Summary.ErrorRate = errorRate;
    return row;
  };
  auto failed = [](const hls::Variant& v) {
    model::SweepRow row;
    row.Variant = &v;
    row.Error = "HTTP 404: 404 Not Found";
    return row;
  };
  // A row with neither Measured nor Error set stands for a variant the run never got to.
  auto unreached = [](const hls::Variant& v) {
    model::SweepRow row;
    row.Variant = &v;
    return row;
  };
  struct Case {
    const char* name;
    std::vector<model::SweepRow> rows;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"all pass", {measured(low, 3, 0), measured(mid, 3, 0)}, 0, "OK"},
      {"the first failing one in order, not the worst",
       {measured(low, 3, 0), measured(mid, 3, 20), measured(high, 0, 100)},
       2,
       "Error rate 20.00% exceeds threshold 10.00% (variant 480p)"},
      {"a broken playlist fails the gate",
       {measured(low, 3, 0), failed(mid)},
       5,
       "HTTP 404: 404 Not Found (variant 480p)"},
      {"nothing fetched from one variant",
       {measured(low, 0, 0), measured(mid, 3, 50)},
       6,
       "No segments fetched (variant 360p)"},
      {"variants the run did not reach are not judged",
       {measured(low, 3, 0), unreached(mid)},
       0,
       "OK"},
  };
  analyze::RunnerConfig config;
  // With a threshold of 10, mid's 20% fails with code 2 before high's empty fetch could give code
  // 6. In the fourth case, low's zero segments give code 6 ahead of mid's 50%. Unreached rows are
  // skipped, so they cannot fail the gate.
  config.ErrorThreshold = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::VariantSweep sweep;
    sweep.Rows = c.rows;
    const auto cond = analyze::SweepCondition(config, sweep);
    EXPECT_EQ(cond.Code, c.code);
    EXPECT_EQ(cond.Message, c.message);
  }
}

}  // namespace
