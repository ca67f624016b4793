/*
 * Turns the text of playlist tags into values: attribute lists, decimal and integer numbers, byte
 * ranges and ISO 8601 date-times, plus the line-too-long error. Number parsers never fail outward:
 * text that is not a number gives 0, and integers too large for int64 clamp to its limits. A
 * date-time that does not match the expected shape, or that falls outside what a nanosecond time
 * point can hold, gives nullopt instead.
 */
#include "hls/readers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "hls/url.hpp"

namespace hls {

// Searches from the back, so a name given twice yields its last value: "A=1,A=2" gives "2".
std::optional<std::string_view> Attributes::Get(std::string_view name) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

// Pairs are kept in text order, which is the order Get relies on to prefer the later duplicate.
Attributes ParseAttributes(std::string_view s) {
  Attributes out;
  ForEachAttribute(s, [&out](std::string_view name, std::string_view value) {
    out.items_.emplace_back(name, value);
  });
  return out;
}

// Any malformed text gives 0 rather than an error. A leading '+' is stripped by hand because
// from_chars accepts only '-'.
double ParseFloatGeneral(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return 0;
  std::string_view digits = s;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    // "+-1" is not a number.
    if (digits.empty() || digits.front() == '-') return 0;
  }
  double v = 0;
  if (PlainDecimal(digits, v)) return v;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Trailing characters make the whole value 0: "2.5s" gives 0, not 2.5.
  if (r.ptr != digits.data() + digits.size()) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; strtod gives the signed infinity or the zero.
    const std::string copy(digits);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (r.ec != std::errc()) return 0;
  // A duration that is not a number would poison every sum it enters.
  if (std::isnan(v)) return 0;
  return v;
}

// The sign is taken off by hand, so the digits are always parsed as a magnitude.
std::int64_t ParseIntGeneral(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  // Up to 18 digits cannot overflow: the common case needs no library call.
  if (s.size() <= 18) {
    std::int64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
  }
  // Longer runs go through from_chars on the unsigned magnitude and are clamped.
  // "-9223372036854775808" is exactly kMin, while twenty nines is out of range and gives kMax.
  std::uint64_t mag = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (r.ptr != s.data() + s.size()) return 0;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (r.ec == std::errc::result_out_of_range) return negative ? kMin : kMax;
  if (negative) {
    if (mag > static_cast<std::uint64_t>(kMax) + 1) return kMin;
    // The unsigned subtraction wraps, so the conversion yields -mag. For mag = 2^63 this gives
    // kMin.
    return static_cast<std::int64_t>(0 - mag);
  }
  if (mag > static_cast<std::uint64_t>(kMax)) return kMax;
  return static_cast<std::int64_t>(mag);
}

// "1000@2000" gives Length 1000 and Offset 2000. Without '@', Offset keeps its default, and any
// text after a second '@' is ignored.
ByteRange ParseByteRange(std::string_view text) {
  // Plain loops rather than find(): the parts are a few digits each.
  auto upToAt = [](std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] != '@') ++i;
    return i;
  };
  ByteRange br;
  const std::size_t at = upToAt(text);
  br.Length = ParseInt64(text.substr(0, at));
  if (at < text.size()) {
    const std::string_view rest = text.substr(at + 1);
    br.Offset = ParseInt64(rest.substr(0, upToAt(rest)));
  }
  return br;
}

namespace {

// Reads exactly `count` digits starting at i, and advances i only on success.
bool readDigits(std::string_view s, std::size_t& i, std::size_t count, int& out) {
  if (i + count > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += count;
  return true;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

// Accepts only YYYY-MM-DDThh:mm:ss, an optional fraction, then Z or ±hh:mm, with nothing after it.
std::optional<TimePoint> ParseDateTime(std::string_view s) {
  using namespace std::chrono;
  std::size_t i = 0;
  int y, mo, d, h, mi, sec;
  if (!readDigits(s, i, 4, y) || !expect(s, i, '-') || !readDigits(s, i, 2, mo) ||
      !expect(s, i, '-') || !readDigits(s, i, 2, d) || !expect(s, i, 'T') ||
      !readDigits(s, i, 2, h) || !expect(s, i, ':') || !readDigits(s, i, 2, mi) ||
      !expect(s, i, ':') || !readDigits(s, i, 2, sec)) {
    return std::nullopt;
  }
  std::int64_t frac = 0;
  // A comma also works as the decimal mark. Digits past the ninth are consumed but dropped, and
  // short fractions are padded: ".5" becomes 500000000 ns.
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) frac = frac * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t k = digits; k < 9; ++k) frac *= 10;
  }
  int offsetMin = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!readDigits(s, i, 2, oh) || !expect(s, i, ':') || !readDigits(s, i, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is subtracted to reach UTC: 12:00+02:00 gives 120 minutes and becomes 10:00Z.
    offsetMin = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // Because sec must be at most 59, a leap second of 60 is refused.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  // Nanosecond time points span 1678 to 2261; anything beyond cannot be held.
  if (y < 1678 || y > 2261) return std::nullopt;
  TimePoint t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{frac};
  return t - minutes{offsetMin};
}

core::Error LineTooLong(std::size_t lineNo) {
  return core::Error(core::ErrorKind::kLineTooLong,
                     fmt::format("line {} too long: over {} bytes", lineNo, kMaxLine));
}

core::Error LineReader::tooLong() const { return LineTooLong(lineNo_); }

}  // namespace hls
