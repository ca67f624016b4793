/*
 * Tests the playlist text readers: attribute lists, integer, float, byte-range and date-time
 * conversion, and the line reader with its length cap. Table rows pin down edge behaviour.
 * Malformed numbers read as zero rather than failing, integers saturate at the int64 limits, and
 * date-times either parse fully or give nothing. A line longer than kMaxLine stops the LineReader
 * with kLineTooLong, and Parser returns that same error for the whole playlist.
 */
#include "hls/readers.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hls/manifest.hpp"

namespace {

using namespace std::chrono_literals;

// Keeps only the names that Get finds. A case's want map must therefore hold exactly the names
// present in the text, and a name left out of the lookup list is never checked.
std::map<std::string, std::string> AsMap(const hls::Attributes& a,
                                         const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const auto& n : names) {
    if (auto v = a.Get(n)) out[n] = std::string(*v);
  }
  return out;
}

// The rows show the parsing rules. A name is the run of upper-case letters directly before '='. An
// unquoted value runs to the next comma. A quoted value ends at the next quote even past commas,
// and an unclosed quote is kept as part of the value.
TEST(ParseAttributes, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;  // every name looked up below
  };
  // Every name used in any want map must be in this list, or AsMap drops it and the row still
  // passes.
  const std::vector<std::string> names = {"A",          "B",   "X",    "BANDWIDTH", "CODECS",
                                          "RESOLUTION", "URI", "NAME", "BAR",       "IV"};
  const std::vector<Case> cases = {
      {"plain list",
       R"(BANDWIDTH=5000000,CODECS="avc1.640028,mp4a.40.2",RESOLUTION=1920x1080)",
       {{"BANDWIDTH", "5000000"},
        {"CODECS", "avc1.640028,mp4a.40.2"},
        {"RESOLUTION", "1920x1080"}}},
      {"empty quotes", R"(URI="",X=1)", {{"URI", ""}, {"X", "1"}}},
      {"unterminated quote stays in value", R"(URI="abc,X=1)", {{"URI", "\"abc"}, {"X", "1"}}},
      {"last duplicate wins", "A=1,B=2,A=3", {{"A", "3"}, {"B", "2"}}},
      {"spaces around equals do not match", "A = 1,B=2", {{"B", "2"}}},
      {"space before equals does not match", "A =1", {}},
      {"unquoted value keeps spaces",
       "NAME=hello world ,X=1",
       {{"NAME", "hello world "}, {"X", "1"}}},
      {"lower-case names ignored", "a=1,bandwidth=2,X=3", {{"X", "3"}}},
      {"name is the upper-case run before equals", "fooBAR=7", {{"BAR", "7"}}},
      {"text between pairs skipped", "junk BANDWIDTH=5, ,X=6", {{"BANDWIDTH", "5"}, {"X", "6"}}},
      {"value runs to the comma, equals included", "A=B=C,X=1", {{"A", "B=C"}, {"X", "1"}}},
      {"value at end of text", "IV=0x0102", {{"IV", "0x0102"}}},
      {"empty unquoted value", "A=,B=2", {{"A", ""}, {"B", "2"}}},
      {"quoted value ends at the next quote", R"(A="x,B="y",X=1)", {{"A", "x,B="}, {"X", "1"}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AsMap(hls::ParseAttributes(c.text), names), c.want);
  }
}

// Get tells an absent name from an empty value, while GetString folds an absent name into "".
TEST(ParseAttributes, GetStringOfMissingNameIsEmpty) {
  auto a = hls::ParseAttributes("A=1");
  EXPECT_FALSE(a.Get("B").has_value());
  EXPECT_EQ(a.GetString("B"), "");
  EXPECT_EQ(a.GetString("A"), "1");
}

// ParseInt and ParseInt64 must agree on every row. Surrounding whitespace is trimmed and a leading
// '+' is allowed. Any other character, a fraction or hex gives 0. Decimal text past the int64
// range saturates to kMax or kMin instead of reading as 0.
TEST(ParseNumbers, Int) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"42", 42},
      {" \t42 ", 42},
      {"+5", 5},
      {"-7", -7},
      {"10.5", 0},
      {"12abc", 0},
      {"abc", 0},
      {"", 0},
      {"   ", 0},
      {"007", 7},
      {"0x10", 0},
      {"--5", 0},
      {"1 2", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"99999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hls::ParseInt(c.text), c.want);
    EXPECT_EQ(hls::ParseInt64(c.text), c.want);
  }
}

// Whitespace is trimmed. A unit suffix, a comma as the decimal mark and nan all read as 0.
// Underflow reads as 0, while overflow keeps its sign as an infinity.
TEST(ParseNumbers, Float) {
  struct Case {
    const char* text;
    double want;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"9.009", 9.009}, {" 2.5\t", 2.5}, {"+1.5", 1.5},   {"-0.25", -0.25},
      {"10", 10},       {"1e3", 1000},   {"abc", 0},      {"", 0},
      {"1.5s", 0},      {"nan", 0},      {"NaN", 0},      {".5", 0.5},
      {"1,5", 0},       {"1e-400", 0},   {"1e400", kInf}, {"-1e400", -kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hls::ParseFloat(c.text), c.want);
  }
}

// Plain decimals take a shortcut (an integer over a power of ten); every one must read
// exactly as the general reader reads it, at the edges of the shortcut too.
TEST(ParseNumbers, FloatShortcutAgreesWithFromChars) {
  // The fixed texts probe the shortcut's edges: signed zero, a bare leading or trailing point, 15
  // and 16 digit mantissas, tiny fractions, 9007199254740993 (just past 2^53), values that do not
  // round cleanly in binary, and leading zeros.
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "5.",
                                    "-.5",
                                    "0.1",
                                    "0.3",
                                    "999999999999999",
                                    "9999999999999999",
                                    "0.000000000000001",
                                    "0.0000000000000001",
                                    "123456789.012345",
                                    "1234567890.123456",
                                    "9007199254740993",
                                    "4.35",
                                    "2.675",
                                    "0000000000000005.5"};
  for (int i = 0; i < 20000; ++i) {
    // Durations as packagers write them: up to six decimals, spread over a wide range.
    const std::uint64_t v = static_cast<std::uint64_t>(i) * 2654435761u % 100000000u;
    texts.push_back(std::to_string(v / 1000000) + "." + std::to_string(v % 1000000));
    texts.push_back(std::to_string(v % 1000) + "." + std::to_string(v));
  }
  for (const auto& t : texts) {
    double want = 0;
    // from_chars, with its general format, is the reference reader. If it fails to read a text,
    // want stays 0.
    std::from_chars(t.data(), t.data() + t.size(), want);
    const double got = hls::ParseFloat(t);
    // The signbit check is needed because == treats -0 and 0 as equal.
    ASSERT_EQ(std::signbit(got), std::signbit(want)) << t;
    ASSERT_EQ(got, want) << t;
  }
}

// The text is length@offset. An unreadable part becomes 0, and anything after a second '@' is
// ignored, so "1@2@3" gives length 1 and offset 2.
TEST(ParseByteRange, Table) {
  struct Case {
    const char* text;
    std::int64_t length;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"1000@2000", 1000, 2000}, {"1000", 1000, 0}, {"abc@5", 0, 5},
      {"10@abc", 10, 0},         {"1@2@3", 1, 2},   {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = hls::ParseByteRange(c.text);
    EXPECT_EQ(r.Length, c.length);
    EXPECT_EQ(r.Offset, c.offset);
  }
}

// base is 2025-01-02 03:04:05 UTC. A +02:00 zone means the same clock reading is two hours earlier
// in UTC, so want is base - 2h. The -05:30 zone adds 5h30m, and fractions count down to
// nanoseconds.
TEST(ParseDateTime, Valid) {
  const hls::TimePoint base =
      std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + 3h + 4min + 5s;
  struct Case {
    const char* text;
    hls::TimePoint want;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", base},
      {"2025-01-02T03:04:05.123Z", base + 123ms},
      {"2025-01-02T03:04:05.123456789Z", base + 123456789ns},
      {"2025-01-02T03:04:05+02:00", base - 2h},
      {"2025-01-02T03:04:05.5-05:30", base + 5h + 30min + 500ms},
      {"2024-02-29T23:59:59Z",
       std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = hls::ParseDateTime(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// A zone is required, and so is the colon inside an offset. The fields are checked against the
// real calendar. A '.' must be followed by digits. Years too far out for a nanosecond-based time
// point are rejected, whether early or late.
TEST(ParseDateTime, Invalid) {
  const char* cases[] = {
      "",
      "not a date",
      "2025-01-02",
      "2025-01-02T03:04:05",  // no zone
      "2025-13-02T03:04:05Z",
      "2025-02-30T03:04:05Z",
      "2025-01-02T25:04:05Z",
      "2025-01-02T03:04:05Zjunk",
      "2025-02-29T03:04:05Z",  // not a leap year
      "2025-04-31T03:04:05Z",
      "2025-01-02T03:60:05Z",
      "2025-01-02T03:04:05+0200",
      "2025-01-02T03:04:05.Z",
      "2300-01-01T00:00:00Z",  // valid text, but past what a nanosecond clock can hold
      "1600-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(hls::ParseDateTime(text).has_value());
  }
}

// Pulls lines until Next returns nothing. After that, error() tells whether reading reached the
// end or stopped on a failure.
std::vector<std::string> ReadAll(hls::LineReader& r) {
  std::vector<std::string> out;
  while (auto line = r.Next()) out.emplace_back(*line);
  return out;
}

// The reader splits on '\n', drops a trailing '\r', and trims spaces and tabs. It keeps an empty
// line and returns the last line even without a newline.
TEST(LineReader, SplitsDropsCarriageReturnAndTrims) {
  hls::LineReader r("#EXTM3U\r\n  a.ts \t\n\nlast");
  EXPECT_EQ(ReadAll(r), (std::vector<std::string>{"#EXTM3U", "a.ts", "", "last"}));
  EXPECT_FALSE(r.error().has_value());
}

// A line of exactly kMaxLine characters is accepted, and reading carries on past it.
TEST(LineReader, LongestAllowedLine) {
  const std::string longest(hls::kMaxLine, 'a');
  ASSERT_EQ(longest.size(), 65535u);
  const std::string text = "x\n" + longest + "\ny\n";
  hls::LineReader r(text);
  auto lines = ReadAll(r);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), 65535u);
  EXPECT_EQ(lines[2], "y");
  EXPECT_FALSE(r.error().has_value());
}

// One character past the cap ends reading at that line, so "y" is never returned and the error is
// set.
TEST(LineReader, OverLongLineStopsWithError) {
  const std::string text = "x\n" + std::string(65536, 'a') + "\ny\n";
  hls::LineReader r(text);
  EXPECT_EQ(ReadAll(r), std::vector<std::string>{"x"});
  ASSERT_TRUE(r.error().has_value());
  EXPECT_EQ(r.error()->Kind(), core::ErrorKind::kLineTooLong);
}

// Parser turns the reader's error into its own result for media and master playlists alike. The
// third case shows an over-long final line fails even with no newline after it.
TEST(LineReader, ParseFailsOnOverLongLine) {
  hls::Parser p(std::chrono::seconds(10), {});
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"media", "#EXTM3U\n#EXTINF:1,\n" + std::string(65536, 'a') + "\n"},
      {"master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + std::string(65536, 'a') + "\n"},
      {"last line without newline", "#EXTM3U\n#EXTINF:1,\n" + std::string(70000, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = p.Parse("http://h/p.m3u8", c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Kind(), core::ErrorKind::kLineTooLong);
  }
  // The boundary itself is fine.
  auto ok = p.Parse("http://h/p.m3u8", "#EXTM3U\n#EXTINF:1,\n" + std::string(65535, 'a') + "\n");
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  ASSERT_TRUE(ok->media);
  EXPECT_EQ(ok->media->Segments.size(), 1u);
}

}  // namespace
