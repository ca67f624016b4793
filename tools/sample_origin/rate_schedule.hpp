#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace origin {

/// From `at` after the origin started, media bodies are paced to `kbps` (0: unpaced).
struct RateStep {
  std::chrono::milliseconds at{0};
  std::int64_t kbps = 0;
};

/// "0:2000,20:300" (seconds:kbps, seconds ascending, fractions allowed) to its steps;
/// nothing when the text is not such a list.
std::optional<std::vector<RateStep>> ParseRateSchedule(std::string_view text);

/// The rate at `elapsed`: the last step begun by then, else `fallback`.
std::int64_t RateAt(const std::vector<RateStep>& schedule, std::chrono::nanoseconds elapsed,
                    std::int64_t fallback);

}  // namespace origin
