#pragma once

#include <chrono>
#include <limits>
#include <mutex>

#include "core/context.hpp"

namespace core {

/// A span or an instant of a run's clock, in milliseconds with fractions.
using Millis = std::chrono::duration<double, std::milli>;

/// A run's time, counted from the clock's start. Everything that paces requests reads it,
/// so tests can drive a run on a simulated clock instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Millis Now() const = 0;
  /// Returns at `t` (at once when it has passed); false when `ctx` or the clock's own time
  /// ended first.
  virtual bool WaitUntil(const Context& ctx, Millis t) = 0;
  /// The run is over: `ctx` ended, or the clock reached its end.
  virtual bool Done(const Context& ctx) const { return ctx.Done(); }
};

/// The steady clock. With `skipWaits`, a wait returns at once and its time is added to
/// the clock instead, so media plays out as fast as it downloads.
class SteadyClock final : public Clock {
 public:
  explicit SteadyClock(bool skipWaits = false);
  Millis Now() const override;
  bool WaitUntil(const Context& ctx, Millis t) override;

  /// One clock without skipped waits for whoever is given none; it holds no state that
  /// changes, so any thread may read it.
  static SteadyClock& Shared();

 private:
  bool skipWaits_;
  std::chrono::steady_clock::time_point start_;
  Millis skipped_{0};
};

/// A clock that moves only when told: a wait jumps to its end, Advance adds a request's
/// time. Safe to advance from a test server's thread while the run waits on a request.
class SimClock final : public Clock {
 public:
  /// The run ends at `end`.
  explicit SimClock(Millis end = Millis(std::numeric_limits<double>::infinity()));
  Millis Now() const override;
  bool WaitUntil(const Context& ctx, Millis t) override;
  bool Done(const Context& ctx) const override;
  /// The clock reached its end.
  bool Ended() const;
  /// Time passes outside a wait; never past the end.
  void Advance(Millis d);

 private:
  mutable std::mutex mu_;
  Millis now_{0};
  Millis end_;
};

}  // namespace core
