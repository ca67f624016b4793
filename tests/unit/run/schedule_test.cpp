#include "run/schedule.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ReloadInterval, TargetDurationOrHalfOfIt) {
  struct Case {
    const char* name;
    double target;
    bool broughtNew;
    double wantMs;
  };
  const Case cases[] = {
      {"new segments wait a target duration", 6, true, 6000},
      {"nothing new waits half of one", 6, false, 3000},
      {"fractional target", 2.5, false, 1250},
      {"a target of a second is taken as it is", 1, true, 1000},
      {"a target below a second counts as 4 s", 0.5, true, 4000},
      {"and its half is 2 s", 0, false, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(run::ReloadInterval(c.target, c.broughtNew).count(), c.wantMs);
  }
}

TEST(SimClock, WaitsJumpAndStopAtTheEnd) {
  auto ctx = core::Context::Background();
  core::SimClock clock(core::Millis(1000));
  EXPECT_TRUE(clock.WaitUntil(*ctx, core::Millis(400)));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 400);
  // A time already passed does not move the clock back.
  EXPECT_TRUE(clock.WaitUntil(*ctx, core::Millis(100)));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 400);
  clock.Advance(core::Millis(350));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 750);
  EXPECT_FALSE(clock.Done(*ctx));
  EXPECT_FALSE(clock.WaitUntil(*ctx, core::Millis(1500)));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 1000);
  EXPECT_TRUE(clock.Done(*ctx));
  clock.Advance(core::Millis(10));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 1000);
}

TEST(SimClock, AnEndedContextEndsTheWait) {
  auto ctx = core::Context::WithCancel(core::Context::Background());
  core::SimClock clock;
  ctx->Cancel();
  EXPECT_FALSE(clock.WaitUntil(*ctx, core::Millis(10)));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 0);
  EXPECT_TRUE(clock.Done(*ctx));
}

TEST(SteadyClock, SkippedWaitsAddTheirTime) {
  auto ctx = core::Context::Background();
  core::SteadyClock clock(true);
  const core::Millis before = clock.Now();
  EXPECT_TRUE(clock.WaitUntil(*ctx, before + 1h));
  EXPECT_GE(clock.Now(), before + 1h);
  EXPECT_LT(clock.Now(), before + 1h + 10s);
}

}  // namespace
