#pragma once

#include <string>

#include "core/text.hpp"
#include "output/stats.hpp"

namespace output {

/// The "Variant Sweep:" section of the console report: one row per variant in sweep order,
/// with its counts, timings, cache hit rate and headroom against its own P95.
std::string FormatSweep(const VariantSweep& sweep, const core::Style& st);

}  // namespace output
