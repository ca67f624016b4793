/*
 * Two schedules: Pass measures one segment per step until count_ is reached; Reloads runs one
 * reload per period and collapses ticks a slow reload overran.
 */
#include "run/follow.hpp"

namespace run {

Wake Pass::Step(core::Millis now) {
  (void)now;
  if (next_ == count_) return Wake::Finished();
  measure_(next_++);
  return next_ == count_ ? Wake::Finished() : Wake::Now();
}

core::Status Reloads::Start(core::Millis now) {
  next_ = now + period_;
  return {};
}

Wake Reloads::Step(core::Millis now) {
  if (now < next_) return Wake::At(next_);
  reload_();
  next_ += period_;
  // If the reload ran past the next tick, the step is due at once instead of catching up tick by
  // tick.
  if (const core::Millis after = clock_.Now(); next_ < after) next_ = after;
  return Wake::At(next_);
}

}  // namespace run
