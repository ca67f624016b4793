#include "run/schedule.hpp"

namespace run {

core::Millis ReloadInterval(double targetDurationSec, bool broughtNew) {
  const double target = targetDurationSec < 1 ? 4 : targetDurationSec;
  return core::Millis(target * 1000 * (broughtNew ? 1 : 0.5));
}

}  // namespace run
