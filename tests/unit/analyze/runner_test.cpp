/*
 * Exercises Runner::EvaluateExitCondition and CalculateABRWithP95. EvaluateExitCondition turns a
 * run's summary and low-latency counts into one exit code and message. CalculateABRWithP95 rates
 * each variant against a measured average and an optional p95 bandwidth. Every table row builds a
 * fresh Runner or variant list, so nothing carries between cases.
 */
#include "analyze/runner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hls/types.hpp"
#include "model/run.hpp"

namespace {

// Checks run in a fixed order and the first failure decides: nothing fetched (6), error rate (2),
// TTFB (3), throughput (4), else 0 with OK. Comparisons are strict, so a value equal to its
// threshold passes, and a threshold of zero or below turns its check off.
TEST(EvaluateExitCondition, FirstFailingRuleDecides) {
  struct Case {
    const char* name;
    double errorThreshold, latencyThreshold, throughputThreshold;
    std::int64_t fetched;
    double errorRate, ttfb, throughput;
    int code;
    std::string message;
  };
  // Messages print the error rate with two decimals (33.333 → 33.33%) and round both TTFB values
  // to whole ms (199.6 → 200, 250.6 → 251).
  const Case cases[] = {
      {"nothing fetched beats every threshold", 10, 200, 2000, 0, 100, 900, 10, 6,
       "No segments fetched"},
      {"nothing fetched, no thresholds", 0, 0, 0, 0, 0, 0, 0, 6, "No segments fetched"},
      {"error rate above", 10, 0, 0, 7, 12.5, 0, 0, 2,
       "Error rate 12.50% exceeds threshold 10.00%"},
      {"error rate equal passes", 10, 0, 0, 9, 10, 0, 0, 0, "OK"},
      {"error test disabled by zero", 0, 0, 0, 1, 50, 0, 0, 0, "OK"},
      {"error test disabled by negative", -1, 0, 0, 1, 50, 0, 0, 0, "OK"},
      {"error before latency", 10, 200, 2000, 5, 33.333, 900, 10, 2,
       "Error rate 33.33% exceeds threshold 10.00%"},
      {"latency before throughput", 0, 200, 2000, 5, 0, 250.4, 100, 3,
       "TTFB 250ms exceeds threshold 200ms"},
      {"latency rounds both values", 0, 199.6, 0, 5, 0, 250.6, 0, 3,
       "TTFB 251ms exceeds threshold 200ms"},
      {"latency equal passes", 0, 200, 0, 5, 0, 200, 0, 0, "OK"},
      {"throughput below", 0, 0, 2000, 5, 0, 0, 1800, 4,
       "Throughput 1800 kbps below threshold 2000 kbps"},
      {"throughput equal passes", 0, 0, 2000, 5, 0, 0, 2000, 0, "OK"},
      {"no thresholds", 0, 0, 0, 1, 99, 5000, 1, 0, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyze::RunnerConfig config;
    config.ErrorThreshold = c.errorThreshold;
    config.LatencyThreshold = c.latencyThreshold;
    config.ThroughputThreshold = c.throughputThreshold;
    analyze::Runner runner(config);
    // A condition exists only after EvaluateExitCondition has run.
    EXPECT_FALSE(runner.GetExitCondition().has_value());

    model::Run stats;
    stats.Summary.SegmentsFetched = c.fetched;
    stats.Summary.ErrorRate = c.errorRate;
    stats.Summary.AvgTTFBMs = c.ttfb;
    stats.Summary.AvgThroughputKbps = c.throughput;
    runner.EvaluateExitCondition(stats);

    const auto& exit = runner.GetExitCondition();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->Code, c.code);
    EXPECT_EQ(exit->Message, c.message);
  }
}

// Code 7 comes when at least a quarter of blocking reloads went unhonoured: 2 of 8 is 25% and
// fails, 2 of 9 is about 22% and passes, and zero reloads gives 0.
TEST(EvaluateExitCondition, BlockingReloadsNotHonouredComeAfterTheOtherConditions) {
  struct Case {
    const char* name;
    std::int64_t reloads, notHonoured;
    double errorRate;  // against a 10 % threshold
    int code;
  };
  const Case cases[] = {
      {"a quarter not honoured", 8, 2, 0, 7},
      {"just under a quarter", 9, 2, 0, 0},
      {"all honoured", 40, 0, 0, 0},
      {"no blocking reload", 0, 0, 0, 0},
      {"an ignored block retried a part later: about half", 20, 10, 0, 7},
      {"the error threshold decides first", 8, 8, 50, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analyze::RunnerConfig config;
    config.ErrorThreshold = 10;
    analyze::Runner runner(config);
    model::Run stats;
    // Ten fetched segments keep the "No segments fetched" rule from deciding first.
    stats.Summary.SegmentsFetched = 10;
    stats.Summary.ErrorRate = c.errorRate;
    stats.LowLatency = std::make_shared<model::LowLatencyStats>();
    stats.LowLatency->BlockingReloads = c.reloads;
    stats.LowLatency->NotHonoured = c.notHonoured;
    runner.EvaluateExitCondition(stats);
    ASSERT_TRUE(runner.GetExitCondition().has_value());
    EXPECT_EQ(runner.GetExitCondition()->Code, c.code);
    if (c.code == 7) {
      EXPECT_EQ(runner.GetExitCondition()->Message,
                "blocking playlist reload not honoured by the server");
    }
  }
}

hls::Variant WithBandwidth(std::int64_t bps) {
  hls::Variant v;
  v.Bandwidth = bps;
  return v;
}

// Headroom is the measured average over the bandwidth in whole kbps (5000 / 800 = 6.25), and
// variants under 1000 bps, which truncate to 0 kbps, get no row. The risk band uses the p95 when
// it is positive instead: 3000 against 3000 k is 1.0 and HIGH, though the shown headroom is 1.67.
TEST(CalculateABRWithP95, HeadroomRisksAndChoices) {
  struct Row {
    int variant;  // index into the case's variant list
    double headroom;
    const char* risk;
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> bandwidths;
    double measured, p95;
    std::vector<Row> rows;
    int recommended;  // index, or -1 for none
    int fallback;
  };
  // In each case here, the recommendation is the highest bandwidth with headroom of at least 1.5,
  // and the fallback is the highest with at least 2. On a tie, the earlier entry wins.
  const Case cases[] = {
      {"average 5000, p95 3000",
       {800000, 1500000, 3000000, 6000000},
       5000,
       3000,
       {{0, 6.25, "NONE"},
        {1, 5000.0 / 1500, "LOW"},
        {2, 5000.0 / 3000, "HIGH"},
        {3, 5000.0 / 6000, "HIGH"}},
       2,
       1},
      {"playlist order is kept in the rows",
       {3000000, 800000, 6000000, 1500000},
       5000,
       3000,
       {{0, 5000.0 / 3000, "HIGH"},
        {1, 6.25, "NONE"},
        {2, 5000.0 / 6000, "HIGH"},
        {3, 5000.0 / 1500, "LOW"}},
       0,
       3},
      // Without a p95 the average is the basis; boundaries belong to the safer band.
      {"no p95, boundaries",
       {1000000, 1500000, 2000000, 2500000, 3000000},
       3000,
       0,
       {{0, 3, "NONE"}, {1, 2, "LOW"}, {2, 1.5, "MEDIUM"}, {3, 1.2, "MEDIUM"}, {4, 1, "HIGH"}},
       2,
       1},
      {"kbps truncated, below 1000 bps skipped", {999, 1999, 0}, 3, 0, {{1, 3, "NONE"}}, 1, 1},
      {"nothing usable", {999, -5000}, 5000, 3000, {}, -1, -1},
      {"negative p95 falls back to the average", {1000000}, 1500, -1, {{0, 1.5, "MEDIUM"}}, 0, -1},
      {"no headroom anywhere", {6000000}, 5000, 3000, {{0, 5000.0 / 6000, "HIGH"}}, -1, -1},
      {"equal bandwidths: first in list stays",
       {1000000, 1000000},
       5000,
       5000,
       {{0, 5, "NONE"}, {1, 5, "NONE"}},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<hls::Variant> variants;
    for (auto bw : c.bandwidths) variants.push_back(WithBandwidth(bw));
    // A result comes back even when no variant is usable.
    const auto abr = analyze::CalculateABRWithP95(variants, c.measured, c.p95);
    ASSERT_NE(abr, nullptr);
    // The reported measurement is the average, even when a p95 is given.
    EXPECT_EQ(abr->MeasuredBandwidthKbps, c.measured);
    ASSERT_EQ(abr->VariantHeadroom.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(i);
      // Rows point into the caller's vector, so that vector must outlive the result.
      EXPECT_EQ(abr->VariantHeadroom[i].Variant, &variants[c.rows[i].variant]);
      EXPECT_DOUBLE_EQ(abr->VariantHeadroom[i].Headroom, c.rows[i].headroom);
      EXPECT_EQ(abr->VariantHeadroom[i].Risk, c.rows[i].risk);
    }
    EXPECT_EQ(abr->RecommendedVariant, c.recommended < 0 ? nullptr : &variants[c.recommended]);
    EXPECT_EQ(abr->SafeFallback, c.fallback < 0 ? nullptr : &variants[c.fallback]);
  }
}

}  // namespace
