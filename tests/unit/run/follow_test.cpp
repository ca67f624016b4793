// The one-shot pass and live following as schedules of the run loop, on a simulated clock.
#include "run/follow.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/clock.hpp"

namespace {

TEST(Reloads, EveryPeriodAndSlowReloadsCollapse) {
  struct Case {
    const char* name;
    std::vector<double> takesMs;  // how long each reload takes, in order
    std::vector<double> wantAtMs;
  };
  const Case cases[] = {
      {"a quick origin is reloaded on the period",
       {100, 100, 100, 100, 100},
       {500, 1000, 1500, 2000, 2500}},
      // The 1.2 s reload ends at 2.2 s: the ticks of 1.5 and 2 s become one, at once;
      // the period then runs from there.
      {"ticks missed by a slow reload are one reload, at once",
       {100, 1200, 100, 100},
       {500, 1000, 2200, 2700}},
      {"a reload just over the period is followed at once",
       {600, 600, 600, 600, 600},
       {500, 1100, 1700, 2300, 2900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::SimClock clock(core::Millis(3000));
    std::vector<double> at;
    run::Reloads reloads(clock, core::Millis(500), [&] {
      at.push_back(clock.Now().count());
      clock.Advance(core::Millis(c.takesMs[std::min(at.size(), c.takesMs.size()) - 1]));
    });
    ASSERT_TRUE(run::Drive(reloads, clock, *core::Context::Background(), nullptr));
    EXPECT_EQ(at, c.wantAtMs);
  }
}

TEST(Pass, TakesEachInTurnUntilTheRunEnds) {
  struct Case {
    const char* name;
    std::size_t count;
    int cancelAfter;  // measurements before the run ends; -1: never
    std::vector<std::size_t> want;
    bool complete;
  };
  const Case cases[] = {
      {"all of them", 3, -1, {0, 1, 2}, true},
      {"nothing to take", 0, -1, {}, true},
      {"the run ends between two", 3, 2, {0, 1}, false},
      {"the run ends with the last", 3, 3, {0, 1, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = core::Context::WithCancel(core::Context::Background());
    core::SimClock clock;
    std::vector<std::size_t> taken;
    run::Pass pass(c.count, [&](std::size_t i) {
      taken.push_back(i);
      if (static_cast<int>(taken.size()) == c.cancelAfter) ctx->Cancel();
    });
    ASSERT_TRUE(run::Drive(pass, clock, *ctx, nullptr));
    EXPECT_EQ(taken, c.want);
    EXPECT_EQ(pass.Complete(), c.complete);
    EXPECT_DOUBLE_EQ(clock.Now().count(), 0) << "a pass never waits";
  }
}

}  // namespace
