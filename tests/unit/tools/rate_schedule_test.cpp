/*
 * Checks ParseRateSchedule and RateAt with table-driven cases: which schedule texts parse and into
 * how many steps, and which rate a parsed schedule gives at a point in elapsed time.
 */
#include "sample_origin/rate_schedule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

TEST(RateSchedule, Parse) {
  struct Case {
    std::string text;
    bool ok;
    std::size_t steps;
  };
  // Refused texts include start times that go down or repeat, an empty field on either side of the
  // colon, a trailing comma, a negative rate, a letter and a semicolon as separator.
  const Case cases[] = {
      {"0:2000,20:300", true, 2},
      {"0:2000", true, 1},
      {"1.5:100,2:0", true, 2},
      {"", false, 0},
      {"20:300,10:100", false, 0},
      {"10:300,10:100", false, 0},
      {"0:", false, 0},
      {":100", false, 0},
      {"0:100,", false, 0},
      {"0:-5", false, 0},
      {"a:1", false, 0},
      {"0:100;5:1", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = origin::ParseRateSchedule(c.text);
    ASSERT_EQ(s.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(s->size(), c.steps);
    }
  }
}

TEST(RateSchedule, RateAt) {
  const auto s = *origin::ParseRateSchedule("5:2000,20:300,40:0");
  struct Case {
    std::chrono::nanoseconds at;
    std::int64_t want;
  };
  // Before the first step the fixed rate (--rate-kbps) holds; 0 from 40 s is unpaced.
  const Case cases[] = {{0s, 700},  {4999ms, 700}, {5s, 2000}, {19s, 2000},
                        {20s, 300}, {39s, 300},    {40s, 0},   {3600s, 0}};
  // With steps at 5 s, 20 s and 40 s, each rate holds from its own second up to the next step, so
  // 4999 ms still gets the fallback 700 passed as RateAt's third argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.count());
    EXPECT_EQ(origin::RateAt(s, c.at, 700), c.want);
  }
}

}  // namespace
