#include "core/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context.hpp"

namespace {

using namespace std::chrono_literals;

// Exit codes of the forked child, so a failure names the step that went wrong.
enum : int {
  kOk = 0,
  kNotCancelled = 2,
  kWrongSignal = 3,
  kWrongError = 4,
  kMaskNotRestored = 5,
  kNotConsumed = 6,
};

bool pending(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

bool blocked(int sig) {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, sig) == 1;
}

// Runs in a forked child: a process-directed signal could otherwise land in one of the
// threads earlier tests left behind and kill the whole test binary.
[[noreturn]] void raiseUnderWatcher(const std::vector<int>& signals) {
  auto ctx = core::Context::Background();
  {
    core::SignalWatcher watcher(ctx);
    for (int sig : signals) {
      kill(getpid(), sig);
      if (ctx->wait_until(std::chrono::steady_clock::now() + 5s)) std::_Exit(kNotCancelled);
      // The watcher keeps taking signals after the first; one left pending would kill
      // the process as soon as the mask is restored.
      const auto limit = std::chrono::steady_clock::now() + 5s;
      while (pending(sig)) {
        if (std::chrono::steady_clock::now() > limit) std::_Exit(kNotConsumed);
        usleep(1000);
      }
    }
    // A later signal must not overwrite the first, nor kill the process.
    if (watcher.Fired() != signals.front()) std::_Exit(kWrongSignal);
    const auto err = ctx->Err();
    if (!err || err->what() != "context canceled" || err->Kind() != core::ErrorKind::kCanceled) {
      std::_Exit(kWrongError);
    }
  }
  if (blocked(SIGTERM) || blocked(SIGINT)) std::_Exit(kMaskNotRestored);
  std::_Exit(kOk);
}

TEST(SignalWatcherDeathTest, SignalCancelsTheContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    std::vector<int> signals;
  };
  const std::vector<Case> cases = {
      {"SIGTERM", {SIGTERM}},
      {"SIGINT", {SIGINT}},
      {"SIGINT then SIGTERM", {SIGINT, SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(raiseUnderWatcher(c.signals), ::testing::ExitedWithCode(kOk), "");
  }
}

TEST(SignalWatcherTest, QuietWatcherLeavesTheContextRunning) {
  auto ctx = core::Context::Background();
  const bool termWasBlocked = blocked(SIGTERM);
  {
    core::SignalWatcher watcher(ctx);
    EXPECT_TRUE(blocked(SIGTERM));
    EXPECT_TRUE(blocked(SIGINT));
    EXPECT_EQ(watcher.Fired(), 0);
  }
  EXPECT_FALSE(ctx->Done());
  EXPECT_EQ(blocked(SIGTERM), termWasBlocked);
}

}  // namespace
