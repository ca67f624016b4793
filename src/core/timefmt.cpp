/*
 * Formats instants as ISO-8601 UTC or local clock text. Both UTC formatters split the instant once
 * through toCivil into calendar date and time of day, then differ only in whether milliseconds are
 * printed.
 */
#include "core/timefmt.hpp"

#include <fmt/format.h>

#include <ctime>

namespace core {

namespace {

struct Civil {
  int year;
  unsigned month, day;
  long long hours, minutes, seconds, millis;
};

Civil toCivil(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // floor, not truncation, so instants before 1970 still land on the right second.
  const auto days = floor<std::chrono::days>(t);
  const year_month_day ymd{days};
  const auto rest = t - days;
  // rest lies in [0, 1 day) after the floor, so hours fall in 0..23 and the divisions need no sign
  // handling.
  const auto ms = duration_cast<milliseconds>(rest).count();
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          ms / 3'600'000,
          ms / 60'000 % 60,
          ms / 1000 % 60,
          ms % 1000};
}

}  // namespace

std::string FormatUTCSeconds(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const Civil c = toCivil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hours,
                     c.minutes, c.seconds);
}

std::string FormatUTCMillis(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const Civil c = toCivil(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, c.hours,
                     c.minutes, c.seconds, c.millis);
}

std::string FormatLocalClock(std::chrono::system_clock::time_point t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  // localtime_r fills tm for the process's time zone without using shared static storage.
  localtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace core
