#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

/// Terminal colours. Every helper returns the text unchanged when noAnsi is set.
struct Style {
  bool noAnsi = false;

  std::string Bold(std::string_view s) const { return wrap("\x1b[1m", s); }
  std::string Dim(std::string_view s) const { return wrap("\x1b[2m", s); }
  std::string Reverse(std::string_view s) const { return wrap("\x1b[7m", s); }
  std::string Red(std::string_view s) const { return wrap("\x1b[31m", s); }
  std::string Green(std::string_view s) const { return wrap("\x1b[32m", s); }
  std::string Yellow(std::string_view s) const { return wrap("\x1b[33m", s); }
  std::string Cyan(std::string_view s) const { return wrap("\x1b[36m", s); }

 private:
  std::string wrap(std::string_view open, std::string_view s) const;
};

/// Number of UTF-8 code points (each invalid byte counts as one).
std::size_t CodePoints(std::string_view s);

/// Right-aligns `s` in `width` visible columns ("%6s"); never truncates.
std::string PadLeft(std::string_view s, std::size_t width);
/// Left-aligns `s` in `width` visible columns ("%-6s"); never truncates.
std::string PadRight(std::string_view s, std::size_t width);

/// Makes text from outside (playlist names, URLs, header values) safe to print on a
/// terminal: C0 controls, DEL, C1 controls and bytes that are not valid UTF-8 come out
/// as visible escapes (\x1b, \u009b) so they cannot move the cursor or restyle output.
std::string SafeTerminal(std::string_view s);

/// A byte count in the largest binary unit that divides it exactly: "64 MiB", "512 KiB",
/// "1000 bytes". Limits are printed this way, so the text reads as the user wrote it.
std::string FormatByteSize(std::int64_t bytes);

/// ASCII lower-casing; bytes outside A-Z are kept.
std::string ToLower(std::string_view s);

/// Decodes one UTF-8 sequence at s[i]. Returns the code point and sets `len`;
/// an invalid or truncated sequence yields -1 with len 1.
int DecodeUtf8(std::string_view s, std::size_t i, std::size_t& len);

}  // namespace core
