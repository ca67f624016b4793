/*
 * Tests the timing pieces under the run loop. ReloadInterval picks a full or half target duration.
 * SimClock jumps to each wait and stops at its end, and SteadyClock can skip its waits. Drive
 * calls a Schedule's Start, then Step repeatedly, Waited after waits and Finish at the end.
 * Scripted logs each call with the clock time, so the tables pin down the exact order Drive keeps.
 */
#include "run/schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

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
  // Worked values: 2.5 without new segments halves to 1250 ms. Targets below one second become 4 s
  // before halving, so 0.5 with news gives 4000 ms and 0 without gives 2000 ms.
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
  // A wait past the 1000 ms end stops the clock there and returns false. From then on Done is
  // true, and Advance cannot move time further.
  EXPECT_FALSE(clock.WaitUntil(*ctx, core::Millis(1500)));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 1000);
  EXPECT_TRUE(clock.Done(*ctx));
  clock.Advance(core::Millis(10));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 1000);
}

TEST(SimClock, AnEndedContextEndsTheWait) {
  auto ctx = core::Context::WithCancel(core::Context::Background());
  core::SimClock clock;
  // Cancelling before the wait makes WaitUntil return false without moving time, and Done reports
  // true from the context alone.
  ctx->Cancel();
  EXPECT_FALSE(clock.WaitUntil(*ctx, core::Millis(10)));
  EXPECT_DOUBLE_EQ(clock.Now().count(), 0);
  EXPECT_TRUE(clock.Done(*ctx));
}

TEST(SteadyClock, SkippedWaitsAddTheirTime) {
  auto ctx = core::Context::Background();
  // With true, the wait is skipped and its length added to Now, so an hour passes at once. The 10
  // s bound leaves room for real elapsed time.
  core::SteadyClock clock(true);
  const core::Millis before = clock.Now();
  EXPECT_TRUE(clock.WaitUntil(*ctx, before + 1h));
  EXPECT_GE(clock.Now(), before + 1h);
  EXPECT_LT(clock.Now(), before + 1h + 10s);
}

/// Asks for the wakes it was given, one a step, and remembers when each call came.
class Scripted : public run::Schedule {
 public:
  explicit Scripted(std::vector<run::Wake> wakes, bool startFails = false)
      : wakes_(std::move(wakes)), startFails_(startFails) {}
  core::Status Start(core::Millis now) override {
    calls.push_back({'s', now.count()});
    if (startFails_) return core::Fail("no playlist");
    return {};
  }
  run::Wake Step(core::Millis now) override {
    calls.push_back({'x', now.count()});
    // After the scripted wakes run out, each further step returns Finished, so a list without one
    // still ends.
    return next_ < wakes_.size() ? wakes_[next_++] : run::Wake::Finished();
  }
  void Waited(core::Millis now) override { calls.push_back({'w', now.count()}); }
  void Finish(core::Millis now) override { calls.push_back({'f', now.count()}); }

  std::vector<std::pair<char, double>> calls;

 private:
  std::vector<run::Wake> wakes_;
  std::size_t next_ = 0;
  bool startFails_;
};

TEST(Drive, StepsWaitsAndEnds) {
  using W = run::Wake;
  using Calls = std::vector<std::pair<char, double>>;
  struct Case {
    const char* name;
    std::vector<run::Wake> wakes;
    double endMs;
    bool startFails;
    Calls want;
    int told;
  };
  // First case traced: the step at 0 asks for 500, so the clock jumps there and Waited runs. Now
  // steps again with no Waited call. At(200) is already behind, so Waited runs at 500 with the
  // clock unmoved. Finished then brings Finish.
  const Case cases[] = {
      {"waits are the loop's; a time already passed is no wait",
       {W::At(core::Millis(500)), W::Now(), W::At(core::Millis(200)), W::Finished()},
       10'000,
       false,
       {{'s', 0}, {'x', 0}, {'w', 500}, {'x', 500}, {'x', 500}, {'w', 500}, {'x', 500}, {'f', 500}},
       // After each of the three steps that left the run going, and after the finish.
       4},
      {"the clock's end cuts a wait short and finishes the run",
       {W::At(core::Millis(400)), W::At(core::Millis(5000)), W::Now()},
       1000,
       false,
       {{'s', 0}, {'x', 0}, {'w', 400}, {'x', 400}, {'w', 1000}, {'f', 1000}},
       2},
      {"a failed start takes no step and tells nothing", {W::Now()}, 10'000, true, {{'s', 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's end bounds the clock. In the second case At(5000) stops at 1000, Waited runs
    // there, and Finish follows with no further Step.
    core::SimClock clock{core::Millis(c.endMs)};
    Scripted schedule(c.wakes, c.startFails);
    int told = 0;
    const core::Status st =
        run::Drive(schedule, clock, *core::Context::Background(), [&] { ++told; });
    EXPECT_EQ(st.has_value(), !c.startFails);
    EXPECT_EQ(schedule.calls, c.want);
    EXPECT_EQ(told, c.told);
  }
}

TEST(Drive, AnEndedContextStopsBeforeTheNextStep) {
  auto ctx = core::Context::WithCancel(core::Context::Background());
  core::SimClock clock;
  Scripted schedule({run::Wake::Now(), run::Wake::Now(), run::Wake::Now()});
  int steps = 0;
  // The callback runs after each step. Cancelling inside the first one makes Drive finish at 0
  // without a second Step, and the status still reports success.
  const core::Status st = run::Drive(schedule, clock, *ctx, [&] {
    if (++steps == 1) ctx->Cancel();
  });
  EXPECT_TRUE(st.has_value());
  const std::vector<std::pair<char, double>> want = {{'s', 0}, {'x', 0}, {'f', 0}};
  EXPECT_EQ(schedule.calls, want);
}

}  // namespace
