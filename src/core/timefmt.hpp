#pragma once

#include <chrono>
#include <string>

namespace core {

/// "2025-11-03T14:05:09Z": UTC, fractions of a second dropped.
std::string FormatUTCSeconds(std::chrono::sys_time<std::chrono::nanoseconds> t);
/// "2025-11-03T14:05:09.250Z": UTC, milliseconds truncated to three digits.
std::string FormatUTCMillis(std::chrono::sys_time<std::chrono::nanoseconds> t);
/// "14:05:09" in the machine's local time zone.
std::string FormatLocalClock(std::chrono::system_clock::time_point t);

}  // namespace core
