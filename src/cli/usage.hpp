#pragma once

#include <span>

#include "cli/flag_table.hpp"
#include "cli/flags.hpp"
#include "cli/play.hpp"

namespace cli {

// Which flags each command takes, in the order its help lists them.
std::span<const FlagUse<AnalyzeFlags>> AnalyzeUsage();
std::span<const FlagUse<AnalyzeFlags>> MonitorUsage();
std::span<const FlagUse<AnalyzeFlags>> CompareUsage();
std::span<const FlagUse<ManifestFlags>> ManifestUsage();
std::span<const FlagUse<PlayFlags>> PlayUsage();

}  // namespace cli
