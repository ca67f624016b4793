/*
 * Terminal text helpers built on one UTF-8 decoder. Code-point counting, padding and escaping all
 * walk a string through DecodeUtf8, stepping by the length it reports, so an invalid byte always
 * advances by one.
 */
#include "core/text.hpp"

#include <fmt/format.h>

namespace core {

std::string Style::wrap(std::string_view open, std::string_view s) const {
  if (noAnsi) return std::string(s);
  std::string out;
  // The 4 is the length of the reset sequence appended after the text.
  out.reserve(open.size() + s.size() + 4);
  out.append(open).append(s).append("\x1b[0m");
  return out;
}

int DecodeUtf8(std::string_view s, std::size_t i, std::size_t& len) {
  // Precondition: i < s.size(); callers loop only while that holds.
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  std::size_t n;
  int cp;
  int min;
  // Example: the bytes 0xC3 0xA9 take this branch with cp = 0x03, and the loop yields (0x03 << 6)
  // | 0x29 = 0xE9.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + n > s.size()) return -1;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

std::size_t CodePoints(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    // The code point is ignored; an invalid byte sets len to 1, so it counts as one.
    DecodeUtf8(s, i, len);
    i += len;
    ++count;
  }
  return count;
}

std::string PadLeft(std::string_view s, std::size_t width) {
  const std::size_t n = CodePoints(s);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out.append(s);
  return out;
}

std::string PadRight(std::string_view s, std::size_t width) {
  const std::size_t n = CodePoints(s);
  std::string out(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string SafeTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const int cp = DecodeUtf8(s, i, len);
    if (cp < 0) {
      // Only the first byte is escaped; with len 1 the following bytes are each tried again as the
      // start of a sequence.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else if (cp < 0x20 || cp == 0x7F) {
      out += fmt::format("\\x{:02x}", cp);
    } else if (cp >= 0x80 && cp <= 0x9F) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace core

namespace core {

std::string FormatByteSize(std::int64_t bytes) {
  static constexpr struct {
    int shift;
    const char* name;
  } kUnits[] = {{30, "GiB"}, {20, "MiB"}, {10, "KiB"}};
  for (const auto& u : kUnits) {
    const std::int64_t unit = std::int64_t{1} << u.shift;
    // Units are tried from largest down. For example, 67108864 is divisible by 2^30? No, but it is
    // by 2^20, giving "64 MiB"; 1000 divides by none and falls through. Zero is excluded so it
    // reads "0 bytes".
    if (bytes != 0 && bytes % unit == 0) return fmt::format("{} {}", bytes / unit, u.name);
  }
  return fmt::format("{} {}", bytes, bytes == 1 ? "byte" : "bytes");
}

}  // namespace core
