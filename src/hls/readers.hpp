#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "hls/types.hpp"

namespace hls {

/// Attribute list of a tag: NAME=value pairs as views into the line. A name given
/// twice keeps its last value.
class Attributes {
 public:
  std::optional<std::string_view> Get(std::string_view name) const;
  std::string GetString(std::string_view name) const { return std::string(Get(name).value_or("")); }
  const std::vector<std::pair<std::string_view, std::string_view>>& Items() const { return items_; }

 private:
  friend Attributes ParseAttributes(std::string_view text);
  std::vector<std::pair<std::string_view, std::string_view>> items_;
};

/// Every non-overlapping NAME=value from left to right, where NAME is a run of A-Z, 0-9
/// and "-" right before "=", and the value is a "quoted string" (when a closing quote
/// follows) or else everything up to the next comma. Text between matches is skipped.
Attributes ParseAttributes(std::string_view text);

/// ParseAttributes without a list: `f(name, value)` for each pair in order, so a reader
/// that keeps the last value of each name it wants needs no allocation.
template <class F>
void ForEachAttribute(std::string_view s, F&& f) {
  auto isNameChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (!isNameChar(s[i])) {
      ++i;
      continue;
    }
    // A name run matches only when "=" ends it; a shorter suffix of the run cannot
    // match either, because its next character would still be a name character.
    std::size_t end = i;
    while (end < n && isNameChar(s[end])) ++end;
    if (end >= n || s[end] != '=') {
      i = end;
      continue;
    }
    const std::string_view name = s.substr(i, end - i);
    const std::size_t v = end + 1;
    if (v < n && s[v] == '"') {
      const auto close = s.find('"', v + 1);
      if (close != std::string_view::npos) {
        f(name, s.substr(v + 1, close - v - 1));
        i = close + 1;
        continue;
      }
    }
    auto comma = s.find(',', v);
    if (comma == std::string_view::npos) comma = n;
    f(name, s.substr(v, comma - v));
    i = comma;
  }
}

/// Decimal readers over trimmed text. Anything that is not a number reads as 0;
/// out-of-range values read as the nearest limit (an infinity for doubles).
double ParseFloatGeneral(std::string_view text);

/// "6.006", "10", "-0.5": at most 15 digits (an exact double) over a power of ten up to
/// 10^15 (exact too), so one correctly rounded division gives what from_chars gives.
inline bool PlainDecimal(std::string_view s, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (s.empty()) return false;
  std::size_t i = s.front() == '-' ? 1 : 0;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;  // digits after the point; -1 before one
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  double v = static_cast<double>(mantissa);
  if (fraction > 0) v /= kPow10[fraction];
  out = s.front() == '-' ? -v : v;
  return true;
}

inline double ParseFloat(std::string_view text) {
  double v = 0;
  // Durations as packagers write them are read here; anything else (spaces, a "+", an
  // exponent, many digits) by the general reader.
  if (PlainDecimal(text, v)) return v;
  return ParseFloatGeneral(text);
}
std::int64_t ParseIntGeneral(std::string_view text);
inline std::int64_t ParseInt(std::string_view text) {
  // Up to 18 plain digits cannot overflow: byte ranges and sequence numbers are read here,
  // without a call; signs, spaces and long numbers take the general reader.
  if (text.empty() || text.size() > 18) return ParseIntGeneral(text);
  std::int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return ParseIntGeneral(text);
    v = v * 10 + (c - '0');
  }
  return v;
}
inline std::int64_t ParseInt64(std::string_view text) { return ParseInt(text); }

/// "length@offset"; a missing or non-numeric part reads 0.
ByteRange ParseByteRange(std::string_view text);

/// RFC 3339 date-time ("2025-01-02T03:04:05.123Z", "...+02:00"); nothing when invalid.
std::optional<TimePoint> ParseDateTime(std::string_view text);

/// Trims ASCII white space from both ends. Inline: it runs on every line.
inline std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

inline constexpr std::size_t kMaxLine = 65535;

/// The error that ends a reading at line `lineNo` (from 1), longer than kMaxLine.
core::Error LineTooLong(std::size_t lineNo);

/// The first line feed in [p, end), or end. Inline: playlist lines are short, and a call
/// to memchr per line costs more than the search.
inline const char* FindLineFeed(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (p < end && *p != '\n') ++p;
  return p;
}

/// Splits text into lines at "\n", dropping a "\r" before it and trimming white space.
/// A line longer than kMaxLine bytes stops the reading with an error.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  /// The reader keeps a view: a temporary string would dangle.
  template <class T>
  requires std::same_as<T, std::string>
  explicit LineReader(T&&) = delete;
  /// The next line, or nothing at the end of the text or on an over-long line.
  std::optional<std::string_view> Next() {
    if (rest_.empty() || error_) return std::nullopt;
    const char* begin = rest_.data();
    const char* end = begin + rest_.size();
    const char* nl = FindLineFeed(begin, end);
    const auto len = static_cast<std::size_t>(nl - begin);
    ++lineNo_;
    if (len > kMaxLine) {
      error_ = tooLong();
      return std::nullopt;
    }
    const std::string_view line = rest_.substr(0, len);
    rest_.remove_prefix(nl == end ? len : len + 1);
    return TrimSpace(line);
  }
  const std::optional<core::Error>& error() const { return error_; }

 private:
  core::Error tooLong() const;

  std::string_view rest_;
  std::size_t lineNo_ = 0;
  std::optional<core::Error> error_;
};

}  // namespace hls
