/*
 * Tests the cancellation tree of core::Context: Background roots, WithCancel and WithTimeout
 * children, Cancel, deadlines, wait_until and cancel callbacks. Ending a context must reach every
 * descendant but never its parent or siblings. The reported error kind and text tell a cancel from
 * a deadline. Several tests use threads to check that a cancel from another thread wakes a waiter,
 * and that concurrent cancels and waits agree.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::Context;
using core::ErrorKind;

// Checks that ctx has ended with the given kind and exact message; an ASSERT failure inside this
// void helper only returns from the helper, so the calling test goes on.
void expectErr(const Context& ctx, ErrorKind kind, const std::string& text) {
  ASSERT_TRUE(ctx.Done());
  const auto err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Kind(), kind);
  EXPECT_EQ(err->what(), text);
}

TEST(ContextTest, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg->Done());
  EXPECT_FALSE(bg->Err().has_value());
  EXPECT_FALSE(bg->Deadline().has_value());
}

TEST(ContextTest, CancelReachesEveryDescendantButNotTheParent) {
  auto root = Context::Background();
  auto parent = Context::WithCancel(root);
  auto child = Context::WithCancel(parent);
  // The hour-long timeout cannot expire during the test, so only the cancel can end the
  // grandchild, and it must report kCanceled.
  auto grandchild = Context::WithTimeout(child, 1h);
  auto sibling = Context::WithCancel(root);

  child->Cancel();
  expectErr(*child, ErrorKind::kCanceled, "context canceled");
  expectErr(*grandchild, ErrorKind::kCanceled, "context canceled");
  // Cancel travels down the tree only; the parent of the cancelled child stays live.
  EXPECT_FALSE(parent->Done());

  parent->Cancel();
  expectErr(*parent, ErrorKind::kCanceled, "context canceled");
  EXPECT_FALSE(sibling->Done());
  EXPECT_FALSE(root->Done());
}

TEST(ContextTest, ChildOfACancelledParentStartsCancelled) {
  auto parent = Context::WithCancel(Context::Background());
  parent->Cancel();
  // A child made under an already-ended parent is ended at once.
  auto child = Context::WithCancel(parent);
  expectErr(*child, ErrorKind::kCanceled, "context canceled");
}

TEST(ContextTest, ChildDeadline) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithTimeout(parent, 50ms);
  EXPECT_FALSE(child->Done());
  // Waiting past the deadline reports that the context ended.
  EXPECT_FALSE(child->wait_until(Clock::now() + 10s));
  expectErr(*child, ErrorKind::kDeadline, "context deadline exceeded");
  EXPECT_FALSE(parent->Done());
}

TEST(ContextTest, ChildDeadlineNeverLiesAfterTheParents) {
  auto parent = Context::WithTimeout(Context::Background(), 1h);
  auto later = Context::WithTimeout(parent, 2h);
  // A child's deadline is the earlier of its own and its parent's: the 2h child reports the
  // parent's 1h, the 1min child keeps its own, and the plain cancel child inherits the parent's.
  auto earlier = Context::WithTimeout(parent, 1min);
  auto plain = Context::WithCancel(parent);
  ASSERT_TRUE(parent->Deadline().has_value());
  EXPECT_EQ(later->Deadline(), parent->Deadline());
  EXPECT_EQ(plain->Deadline(), parent->Deadline());
  ASSERT_TRUE(earlier->Deadline().has_value());
  EXPECT_LT(*earlier->Deadline(), *parent->Deadline());
}

TEST(ContextTest, ParentDeadlineEndsTheChild) {
  auto parent = Context::WithTimeout(Context::Background(), 30ms);
  auto child = Context::WithCancel(parent);
  // The child has no deadline of its own, yet the parent's 30ms timeout ends it and it reports
  // kDeadline, not kCanceled.
  EXPECT_FALSE(child->wait_until(Clock::now() + 10s));
  expectErr(*child, ErrorKind::kDeadline, "context deadline exceeded");
}

TEST(ContextTest, WaitUntilReturnsTrueWhenTheTimePasses) {
  auto ctx = Context::WithCancel(Context::Background());
  const auto start = Clock::now();
  // True means the time passed with the context still live.
  EXPECT_TRUE(ctx->wait_until(start + 50ms));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_FALSE(ctx->Done());
}

TEST(ContextTest, WaitUntilEndsEarlyOnCancelFromAnotherThread) {
  struct Case {
    std::string name;
    Context::Ptr (*make)(const Context::Ptr& root);
  };
  const std::vector<Case> cases = {
      {"the context itself", [](const Context::Ptr& root) { return root; }},
      {"through a child", [](const Context::Ptr& root) { return Context::WithCancel(root); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = Context::WithCancel(Context::Background());
    auto waiter = c.make(root);
    // The root is captured by value so the thread keeps it alive; the 100ms sleep gives the waiter
    // time to enter wait_until first.
    std::thread canceller([root] {
      std::this_thread::sleep_for(100ms);
      root->Cancel();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(waiter->wait_until(start + 30s));
    const auto elapsed = Clock::now() - start;
    canceller.join();
    // Well below the 30s limit, which shows the wait ended on the cancel and not on the time.
    EXPECT_LT(elapsed, 2s);
    expectErr(*waiter, ErrorKind::kCanceled, "context canceled");
  }
}

TEST(ContextTest, WaitUntilOnAnEndedContextReturnsAtOnce) {
  auto ctx = Context::WithCancel(Context::Background());
  ctx->Cancel();
  const auto start = Clock::now();
  EXPECT_FALSE(ctx->wait_until(start + 30s));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ContextTest, CancelCallbacks) {
  auto ctx = Context::WithCancel(Context::Background());
  std::atomic<int> kept{0};
  std::atomic<int> removed{0};
  ctx->AddCancelCallback([&] { ++kept; });
  // The id returned here is what RemoveCancelCallback takes.
  const auto id = ctx->AddCancelCallback([&] { ++removed; });
  ctx->RemoveCancelCallback(id);
  EXPECT_EQ(kept, 0);

  ctx->Cancel();
  // A second Cancel must not run the callbacks again.
  ctx->Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);

  // Registered after the end: runs immediately.
  std::atomic<int> late{0};
  ctx->AddCancelCallback([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, DestroyedChildIsForgottenByItsParent) {
  auto parent = Context::WithCancel(Context::Background());
  std::weak_ptr<Context> weak;
  {
    auto child = Context::WithCancel(parent);
    weak = child;
  }
  // Expired means the parent held no strong reference to its child; cancelling the parent after
  // the child is gone must still work.
  EXPECT_TRUE(weak.expired());
  parent->Cancel();
  EXPECT_TRUE(parent->Done());
}

TEST(ContextTest, ConcurrentCancelAndWaitAgree) {
  auto root = Context::WithCancel(Context::Background());
  std::vector<Context::Ptr> children;
  for (int i = 0; i < 8; ++i) children.push_back(Context::WithCancel(root));
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (auto& c : children) {
    waiters.emplace_back([&woke, c] {
      // A waiter counts only if its wait ended because the context ended, not because the 30s
      // passed.
      if (!c->wait_until(Clock::now() + 30s)) ++woke;
    });
  }
  std::vector<std::thread> cancellers;
  // Four threads race to cancel the same root; every one of the eight waiters must still see its
  // child end.
  for (int i = 0; i < 4; ++i) cancellers.emplace_back([root] { root->Cancel(); });
  for (auto& t : cancellers) t.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke, 8);
}

}  // namespace
