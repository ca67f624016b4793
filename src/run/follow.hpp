#pragma once

#include <cstddef>
#include <functional>

#include "core/clock.hpp"
#include "run/schedule.hpp"

namespace run {

/// A pass over a list of segments, one request a step and no waiting in between: the
/// one-shot run, and the catch-up before a live window is followed. `measure(i)` takes
/// the i-th of `count`.
class Pass : public Schedule {
 public:
  Pass(std::size_t count, std::function<void(std::size_t)> measure)
      : count_(count), measure_(std::move(measure)) {}

  core::Status Start(core::Millis now) override {
    (void)now;
    return {};
  }
  Wake Step(core::Millis now) override;
  /// Every segment was measured: the run did not end first.
  bool Complete() const { return next_ == count_; }

 private:
  std::size_t count_;
  std::function<void(std::size_t)> measure_;
  std::size_t next_ = 0;
};

/// Live following on a fixed period: a reload every `period` from the start, each one
/// taking what the playlist brought. Ticks that fell due during a slow reload collapse
/// into one, taken at once, so a slow origin is not answered with a burst.
class Reloads : public Schedule {
 public:
  /// `clock` tells how long a reload took.
  Reloads(const core::Clock& clock, core::Millis period, std::function<void()> reload)
      : clock_(clock), period_(period), reload_(std::move(reload)) {}

  core::Status Start(core::Millis now) override;
  Wake Step(core::Millis now) override;

 private:
  const core::Clock& clock_;
  core::Millis period_;
  std::function<void()> reload_;
  core::Millis next_{0};
};

}  // namespace run
