/*
 * Drive runs a Schedule against a clock, waiting where a step asks and calling Finish once at the
 * end; ReloadInterval turns a target duration into a reload delay.
 */
#include "run/schedule.hpp"

namespace run {

core::Status Drive(Schedule& schedule, core::Clock& clock, const core::Context& ctx,
                   const std::function<void()>& told) {
  if (auto st = schedule.Start(clock.Now()); !st) return st;
  while (!clock.Done(ctx)) {
    const Wake wake = schedule.Step(clock.Now());
    if (wake.finished) break;
    if (wake.at) {
      const bool more = clock.WaitUntil(ctx, *wake.at);
      schedule.Waited(clock.Now());
      if (!more) break;
    } else if (clock.Done(ctx)) {
      break;
    }
    if (told) told();
  }
  schedule.Finish(clock.Now());
  if (told) told();
  return {};
}

core::Millis ReloadInterval(double targetDurationSec, bool broughtNew) {
  const double target = targetDurationSec < 1 ? 4 : targetDurationSec;
  // Example: target 2 s with nothing new gives 1000 ms; a 0.5 s target counts as 4 s, giving 4000
  // or 2000 ms.
  return core::Millis(target * 1000 * (broughtNew ? 1 : 0.5));
}

}  // namespace run
