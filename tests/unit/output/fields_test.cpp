#include "output/fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "net/reason.hpp"
#include "output/live.hpp"

namespace {

// The client and the dashboard name statuses from one table: every status the client
// names is found by its code, and the dashboard shows exactly its chosen few of them.
TEST(StatusPhrases, OneTableForClientAndDashboard) {
  for (const auto& p : net::kReasonPhrases) {
    SCOPED_TRACE(p.code);
    EXPECT_FALSE(p.phrase.empty());
    EXPECT_EQ(net::StatusReason(p.code), p.phrase);
    const bool shown = std::ranges::find(output::kDashboardStatuses, p.code) !=
                       std::end(output::kDashboardStatuses);
    EXPECT_EQ(output::httpStatusText(p.code), shown ? p.phrase : "");
  }
  for (long code : output::kDashboardStatuses) {
    EXPECT_FALSE(net::StatusReason(code).empty()) << code << " is shown but has no phrase";
  }
  for (long code : {0L, 99L, 418L, 599L, 1000L}) EXPECT_EQ(net::StatusReason(code), "") << code;
}

TEST(ColourRules, BoundsAndNaN) {
  using output::Tone;
  const struct {
    const char* name;
    const output::ColourRule& rule;
    double value;
    Tone want;
  } cases[] = {
      {"error rate above 5", output::kErrorRateColour, 5.004, Tone::kRed},
      {"error rate at 5", output::kErrorRateColour, 5, Tone::kYellow},
      {"error rate 0", output::kErrorRateColour, 0, Tone::kGreen},
      {"report cache 0 is plain", output::kReportCacheHitColour, 0, Tone::kPlain},
      {"report cache just above 0", output::kReportCacheHitColour, 0.1, Tone::kRed},
      {"dashboard cache 0 is red", output::kDashboardCacheHitColour, 0, Tone::kRed},
      {"cache at 50", output::kDashboardCacheHitColour, 50, Tone::kYellow},
      {"cache at 80", output::kReportCacheHitColour, 80, Tone::kGreen},
      {"latency at 30", output::kLatencyColour, 30, Tone::kYellow},
      {"ttfb above 500", output::kTTFBColour, 500.5, Tone::kRed},
      {"ttfb at 200", output::kTTFBColour, 200, Tone::kGreen},
      {"NaN passes no band", output::kReportCacheHitColour, std::nan(""), Tone::kPlain},
      {"NaN error rate", output::kErrorRateColour, std::nan(""), Tone::kGreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rule(c.value), c.want);
  }
}

}  // namespace
