#pragma once

#include "core/clock.hpp"

namespace run {

/// When a live playlist is loaded again: a target duration after a load that brought
/// something new, half of one after a load that did not. A target below a second would
/// have the origin hammered; it counts as 4 s.
core::Millis ReloadInterval(double targetDurationSec, bool broughtNew);

}  // namespace run
