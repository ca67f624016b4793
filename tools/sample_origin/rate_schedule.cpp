/*
 * Parses a rate schedule of seconds:kbps items and looks up the rate in force at a given time.
 * ParseRateSchedule refuses empty text and any item that is malformed or out of order. RateAt
 * relies on the ascending order it enforces.
 */
#include "sample_origin/rate_schedule.hpp"

#include <charconv>

namespace origin {

std::optional<std::vector<RateStep>> ParseRateSchedule(std::string_view text) {
  std::vector<RateStep> steps;
  // Without this, "0:100," would split into one valid item and be accepted.
  if (text.ends_with(',')) return std::nullopt;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    double seconds = 0;
    std::int64_t kbps = 0;
    const char* end = item.data() + colon;
    auto r1 = std::from_chars(item.data(), end, seconds);
    auto r2 = std::from_chars(end + 1, item.data() + item.size(), kbps);
    if (colon == 0 || r1.ec != std::errc() || r1.ptr != end || r2.ec != std::errc() ||
        r2.ptr != item.data() + item.size() || seconds < 0 || kbps < 0) {
      return std::nullopt;
    }
    // Rounded to the nearest millisecond: 20.0006 s becomes 20001 ms.
    const std::chrono::milliseconds at(static_cast<std::int64_t>(seconds * 1000 + 0.5));
    // Steps must rise strictly after rounding, so "1:10,1.0001:20" (both 1000 ms) is refused.
    if (!steps.empty() && at <= steps.back().at) return std::nullopt;
    steps.push_back(RateStep{at, kbps});
  }
  if (steps.empty()) return std::nullopt;
  return steps;
}

std::int64_t RateAt(const std::vector<RateStep>& schedule, std::chrono::nanoseconds elapsed,
                    std::int64_t fallback) {
  std::int64_t rate = fallback;
  for (const RateStep& s : schedule) {
    // A step starting exactly at `elapsed` counts as begun; with "0:2000,20:300", 10 s gives 2000
    // and 25 s gives 300.
    if (s.at > elapsed) break;
    rate = s.kbps;
  }
  return rate;
}

}  // namespace origin
