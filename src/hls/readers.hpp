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

#include "core/error.hpp"
#include "hls/types.hpp"

namespace hls {

/// Attribute list of a tag: NAME=value pairs as views into the line. A name given
/// twice keeps its last value.
class Attributes {
 public:
  std::optional<std::string_view> Get(std::string_view name) const;
  std::string GetString(std::string_view name) const { return std::string(Get(name).value_or("")); }
  const std::vector<std::pair<std::string_view, std::string_view>>& items() const { return items_; }

 private:
  friend Attributes parseAttributes(std::string_view text);
  std::vector<std::pair<std::string_view, std::string_view>> items_;
};

/// Every non-overlapping NAME=value from left to right, where NAME is a run of A-Z, 0-9
/// and "-" right before "=", and the value is a "quoted string" (when a closing quote
/// follows) or else everything up to the next comma. Text between matches is skipped.
Attributes parseAttributes(std::string_view text);

/// parseAttributes without a list: `f(name, value)` for each pair in order, so a reader
/// that keeps the last value of each name it wants needs no allocation.
template <class F>
void forEachAttribute(std::string_view s, F&& f) {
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
double parseFloat(std::string_view text);
std::int64_t parseInt(std::string_view text);
inline std::int64_t parseInt64(std::string_view text) { return parseInt(text); }

/// "length@offset"; a missing or non-numeric part reads 0.
ByteRange parseByteRange(std::string_view text);
std::shared_ptr<SegmentKey> parseKey(std::string_view line);
/// The URI (resolved against `base`) and byte range of an #EXT-X-MAP line.
class UrlResolver;
InitSegment parseMap(std::string_view line, const UrlResolver& base);

/// RFC 3339 date-time ("2025-01-02T03:04:05.123Z", "...+02:00"); nothing when invalid.
std::optional<TimePoint> parseDateTime(std::string_view text);

/// Trims ASCII white space from both ends. Inline: it runs on every line.
inline std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

inline constexpr std::size_t kMaxLine = 65535;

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
    const void* nl = std::memchr(rest_.data(), '\n', rest_.size());
    const std::size_t len =
        nl == nullptr ? rest_.size()
                      : static_cast<std::size_t>(static_cast<const char*>(nl) - rest_.data());
    ++lineNo_;
    if (len > kMaxLine) {
      error_ = tooLong();
      return std::nullopt;
    }
    const std::string_view line = rest_.substr(0, len);
    rest_.remove_prefix(nl == nullptr ? len : len + 1);
    return trimSpace(line);
  }
  const std::optional<core::Error>& error() const { return error_; }

 private:
  core::Error tooLong() const;

  std::string_view rest_;
  std::size_t lineNo_ = 0;
  std::optional<core::Error> error_;
};

}  // namespace hls
