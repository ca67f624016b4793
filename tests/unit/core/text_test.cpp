/*
 * Tests the text helpers in core: Style wrapping text in ANSI codes unless noAnsi is set, padding
 * measured in code points, SafeTerminal escaping of control characters, ASCII-only ToLower, and
 * FormatByteSize.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(Style, ColourCodes) {
  using Fn = std::string (core::Style::*)(std::string_view) const;
  struct Case {
    const char* name;
    Fn fn;
    const char* open;
  };
  const Case cases[] = {
      {"bold", &core::Style::Bold, "\x1b[1m"},       {"dim", &core::Style::Dim, "\x1b[2m"},
      {"reverse", &core::Style::Reverse, "\x1b[7m"}, {"red", &core::Style::Red, "\x1b[31m"},
      {"green", &core::Style::Green, "\x1b[32m"},    {"yellow", &core::Style::Yellow, "\x1b[33m"},
      {"cyan", &core::Style::Cyan, "\x1b[36m"},
  };
  const core::Style on{};
  const core::Style off{.noAnsi = true};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each method wraps the text in its opening code and the reset \x1b[0m; with noAnsi the text
    // comes back unchanged.
    EXPECT_EQ((on.*c.fn)("Hi 日本"), std::string(c.open) + "Hi 日本\x1b[0m");
    EXPECT_EQ((off.*c.fn)("Hi 日本"), "Hi 日本");
  }
}

TEST(Text, PaddingCountsCodePoints) {
  struct Case {
    const char* in;
    std::size_t width;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"1080p", 6, " 1080p", "1080p "},
      {"日本", 4, "  日本", "日本  "},
      {"Español", 8, " Español", "Español "},
      {"abcdef", 3, "abcdef", "abcdef"},
      {"", 2, "  ", "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(core::PadLeft(c.in, c.width), c.left);
    EXPECT_EQ(core::PadRight(c.in, c.width), c.right);
  }
  // An invalid byte counts as one code point, so "a\xff" "b" is 3.
  EXPECT_EQ(core::CodePoints("a\xff"
                             "b"),
            3u);
  EXPECT_EQ(core::CodePoints("日本語"), 3u);
}

TEST(Text, SafeTerminal) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "Main stream", "Main stream"},
      {"accented", "Español", "Español"},
      {"cjk", "日本語", "日本語"},
      {"emoji", "😀", "😀"},
      {"clear screen", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"other c0", "\x01", "\\x01"},
      {"del", "\x7f", "\\x7f"},
      {"c1 csi",
       "\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"invalid byte",
       "a\xff"
       "b",
       "a\\xffb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::SafeTerminal(c.in), c.want);
  }
}

// Whatever the escape looks like, no control may reach the terminal raw.
TEST(Text, SafeTerminalLeavesOnlyPrintableAscii) {
  std::vector<std::string> inputs;
  // Every C0 byte, DEL, and each C1 code both as a two-byte UTF-8 sequence and as a lone byte.
  for (int b = 0; b < 0x20; ++b) inputs.emplace_back(1, static_cast<char>(b));
  inputs.emplace_back("\x7f");
  for (int b = 0x80; b < 0xa0; ++b) {
    inputs.push_back(std::string("\xc2") + static_cast<char>(b));  // C1 as UTF-8
    inputs.emplace_back(1, static_cast<char>(b));                  // lone continuation byte
  }
  for (const auto& in : inputs) {
    SCOPED_TRACE(testing::PrintToString(in));
    const auto out = core::SafeTerminal(in);
    // Non-empty output shows a control is escaped, never dropped.
    EXPECT_FALSE(out.empty());
    for (char ch : out) {
      const auto c = static_cast<unsigned char>(ch);
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
    }
  }
}

TEST(Text, ToLowerOnlyTouchesAscii) {
  // Only ASCII letters change; Ä is left as is.
  EXPECT_EQ(core::ToLower("X-Cache: HIT Ä"), "x-cache: hit Ä");
}

}  // namespace

namespace {

TEST(Text, FormatByteSizeTakesTheLargestExactUnit) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  };
  const Case cases[] = {
      {std::int64_t{64} << 20, "64 MiB"},
      {512 << 10, "512 KiB"},
      {std::int64_t{1} << 30, "1 GiB"},
      {1536 << 10, "1536 KiB"},
      {1000, "1000 bytes"},
      {1, "1 byte"},
      {(std::int64_t{3} << 30) + 1, "3221225473 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(core::FormatByteSize(c.bytes), c.want);
  }
}

}  // namespace
