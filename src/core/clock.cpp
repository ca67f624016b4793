/*
 * Two Clock implementations. SteadyClock reports real elapsed time plus skipped_, the waits it
 * skipped. SimClock keeps its time under a mutex and moves it only through WaitUntil and Advance,
 * capped at end_.
 */
#include "core/clock.hpp"

#include <algorithm>

namespace core {

SteadyClock::SteadyClock(bool skipWaits)
    : skipWaits_(skipWaits), start_(std::chrono::steady_clock::now()) {}

Millis SteadyClock::Now() const {
  return Millis(std::chrono::steady_clock::now() - start_) + skipped_;
}

bool SteadyClock::WaitUntil(const Context& ctx, Millis t) {
  if (ctx.Done()) return false;
  const Millis now = Now();
  if (t <= now) return true;
  if (skipWaits_) {
    // Now jumps to t: at 5 s, a wait to 8 s adds 3 s.
    skipped_ += t - now;
    return true;
  }
  // Run time includes skipped_, so subtracting it gives the real steady instant.
  return ctx.wait_until(
      start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(t - skipped_));
}

SteadyClock& SteadyClock::Shared() {
  static SteadyClock clock;
  return clock;
}

SimClock::SimClock(Millis end) : end_(end) {}

Millis SimClock::Now() const {
  std::scoped_lock lock(mu_);
  return now_;
}

bool SimClock::WaitUntil(const Context& ctx, Millis t) {
  if (ctx.Done()) return false;
  std::scoped_lock lock(mu_);
  // Never moves back or past end_; the wait that reaches end_ returns false.
  now_ = std::max(now_, std::min(t, end_));
  return now_ < end_;
}

bool SimClock::Done(const Context& ctx) const { return ctx.Done() || Ended(); }

bool SimClock::Ended() const {
  std::scoped_lock lock(mu_);
  return now_ >= end_;
}

void SimClock::Advance(Millis d) {
  std::scoped_lock lock(mu_);
  now_ = std::min(now_ + d, end_);
}

}  // namespace core
