#include "output/fields.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "net/http_client.hpp"
#include "output/live.hpp"

namespace {

// The phrase table is to become the client's table too: it must name every status the
// client names, with the client's words.
TEST(StatusPhrases, AgreeWithTheClient) {
  for (const auto& p : output::kStatusPhrases) {
    SCOPED_TRACE(p.code);
    EXPECT_EQ(p.phrase, net::StatusReason(p.code));
    EXPECT_EQ(output::httpStatusText(p.code), p.shownOnDashboard ? p.phrase : "");
  }
  int named = 0;
  for (long code = 100; code <= 599; ++code) {
    if (net::StatusReason(code).empty()) continue;
    ++named;
    bool listed = false;
    for (const auto& p : output::kStatusPhrases) listed = listed || p.code == code;
    EXPECT_TRUE(listed) << code;
  }
  EXPECT_EQ(named, static_cast<int>(output::kStatusPhrases.size()));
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
