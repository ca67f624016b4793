/*
 * Pins down the text parsers behind the command-line flags: -H headers, byte sizes, durations and
 * --label labels. It also covers duration formatting and each command's default flags. The parsers
 * return an expected-style result whose error() carries the message shown to the user. The tables
 * compare whole messages where the wording matters.
 */
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ParseHeaders, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::map<std::string, std::string> want;
  };
  // A header is split at its first colon, and exactly one space after the colon is dropped. The
  // name keeps its case, and an entry with no colon is skipped. The result is a map, so a repeated
  // name keeps the last value.
  const Case cases[] = {
      {"no space", {"X:a"}, {{"X", "a"}}},
      {"one space", {"X: a"}, {{"X", "a"}}},
      {"only one space dropped", {"X:  a"}, {{"X", " a"}}},
      {"first colon splits", {"Referer: http://h:80/p"}, {{"Referer", "http://h:80/p"}}},
      {"name kept as written", {"x-tOKen: v"}, {{"x-tOKen", "v"}}},
      {"every token character", {"!#$%&'*+-.^_`|~09azAZ: v"}, {{"!#$%&'*+-.^_`|~09azAZ", "v"}}},
      {"tab and high bytes in a value", {"X: a\tb \xC3\xA9"}, {{"X", "a\tb \xC3\xA9"}}},
      {"empty value", {"X:"}, {{"X", ""}}},
      {"no colon skipped", {"Bogus", "Y: 1"}, {{"Y", "1"}}},
      {"later replaces", {"X: 1", "X: 2"}, {{"X", "2"}}},
      {"trailing space kept", {"X: a "}, {{"X", "a "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::ParseHeaders(c.in), c.want);
  }
}

// A header that would end its line early (and so let the rest pass as headers of its
// own) or that is no header name at all is refused; the text names the header, never
// its value, which may be a secret.
TEST(ParseHeaders, RefusesWhatCannotBeSent) {
  struct Case {
    const char* name;
    std::string in;
    const char* want;
  };
  // The explicit std::string length keeps the embedded NUL, which building from the bare literal
  // would stop at. A name holding a line break is shown with each control byte written as \x and
  // two hex digits.
  const Case cases[] = {
      {"CRLF in value", "X-A: secret\r\nX-Injected: 1",
       "invalid header \"X-A\": value contains a line break (-H)"},
      {"LF alone in value", "X-A: secret\nX-Injected: 1",
       "invalid header \"X-A\": value contains a line break (-H)"},
      {"CR alone at the end", "X-A: secret\r",
       "invalid header \"X-A\": value contains a line break (-H)"},
      {"NUL in value", std::string("X-A: sec\0ret", 13),
       "invalid header \"X-A\": value contains a NUL byte (-H)"},
      {"space in name", "X A: secret",
       "invalid header \"X A\": name contains a character not allowed in header names (-H)"},
      {"space before colon", "X-Token : secret",
       "invalid header \"X-Token \": name contains a character not allowed in header names (-H)"},
      {"line break in name", "X\r\nY: secret",
       "invalid header \"X\\x0d\\x0aY\": name contains a line break (-H)"},
      {"empty name", ": secret", "invalid header: empty name (-H)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid header before the bad one does not let it through.
    const auto r = cli::ParseHeaders({"X-Ok: 1", c.in});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), c.want);
    // The value in every case holds "secret", so this checks that no message echoes a value.
    EXPECT_EQ(r.error().what().find("secret"), std::string::npos);
  }
}

TEST(ParseByteSize, Table) {
  struct Case {
    const char* text;
    std::int64_t want;  // 0: an error
  };
  // 8589934591 is 2^33 − 1, so 8589934591GiB is 2^63 − 2^30 bytes and still fits in int64. One
  // more GiB reaches 2^63 and is refused. Zero is refused in any unit. Units are case-sensitive
  // and binary only, with no space and no fraction.
  const Case cases[] = {
      {"1000", 1000},
      {"1000B", 1000},
      {"512KiB", 512 << 10},
      {"64MiB", std::int64_t{64} << 20},
      {"1GiB", std::int64_t{1} << 30},
      {"8589934591GiB", std::int64_t{8589934591} << 30},
      {"8589934592GiB", 0},  // past 2^63
      {"0", 0},
      {"0MiB", 0},
      {"-1", 0},
      {"", 0},
      {"MiB", 0},
      {"1.5MiB", 0},
      {"64 MiB", 0},
      {"64MB", 0},
      {"64mib", 0},
      {"1KiBB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = cli::ParseByteSize(c.text);
    if (c.want == 0) {
      ASSERT_FALSE(r);
      // The refusal quotes the input back inside a fixed explanation of the accepted forms.
      EXPECT_EQ(r.error().what(), std::string("invalid size \"") + c.text +
                                      "\" (a byte count, or a number with B, KiB, MiB or GiB)");
    } else {
      ASSERT_TRUE(r) << r.error().what();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(ParseDuration, Valid) {
  struct Case {
    const char* text;
    cli::Duration want;
  };
  // Units can be chained (1h30m), and each part may carry a fraction, so 1.5h is 90 minutes and
  // .5s is 500ms. A sign may only lead the whole text, and a bare number parses only as 0.
  const Case cases[] = {
      {"10s", 10s},
      {"300ms", 300ms},
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {"0", 0s},
      {"-2m", -2min},
      {"250us", 250us},
      {"250µs", 250us},
      {"250μs", 250us},  // Greek mu, as some keyboards type it
      {"7ns", 7ns},
      {"1m30.5s", 90500ms},
      {"2h45m10s", 2h + 45min + 10s},
      {"1.5h", 90min},
      {"+5s", 5s},
      {".5s", 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = cli::ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().what();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseDuration, Invalid) {
  struct Case {
    const char* text;
    const char* contains;  // empty: any message
  };
  // "1h-5m" is refused because a sign may only lead the text, and "10" because a nonzero number
  // needs a unit.
  const Case cases[] = {
      {"10x", "unknown unit \"x\""}, {"5 sec", ""}, {"", ""}, {"10", ""}, {"s", ""}, {"1h-5m", ""},
      {"99999999999h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = cli::ParseDuration(c.text);
    ASSERT_FALSE(got.has_value());
    // find on an empty string returns 0, never npos, so an empty "contains" accepts any message.
    EXPECT_NE(got.error().what().find(c.contains), std::string::npos) << got.error().what();
  }
}

TEST(FormatDuration, Table) {
  struct Case {
    cli::Duration in;
    const char* want;
  };
  // From an hour up, every smaller unit down to seconds is printed even at zero (2h0m0s), and 61s
  // becomes 1m1s. Below a second, the largest fitting unit is used with a fraction, so 1500us
  // prints as 1.5ms.
  const Case cases[] = {
      {10s, "10s"},  {333ms, "333ms"}, {0s, "0s"},        {90min, "1h30m0s"}, {1500ms, "1.5s"},
      {61s, "1m1s"}, {2h, "2h0m0s"},   {1500us, "1.5ms"}, {1500ns, "1.5µs"},  {999ns, "999ns"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(cli::FormatDuration(c.in), c.want);
  }
}

TEST(Flags, Defaults) {
  auto a = cli::DefaultAnalyzeFlags();
  EXPECT_EQ(a.Duration, 30s);
  EXPECT_EQ(a.Segments, 10);
  EXPECT_EQ(a.Variant, -1);
  EXPECT_TRUE(a.DetectCDN);
  EXPECT_EQ(a.Output, "console");
  EXPECT_EQ(a.LogLevel, "info");
  EXPECT_FALSE(a.Live);

  auto m = cli::DefaultMonitorFlags();
  // Monitor's defaults are analyze's with Duration 0 and Live on; its help describes a zero
  // duration as running until SIGINT.
  EXPECT_EQ(m.Analyze.Duration, 0s);
  EXPECT_TRUE(m.Analyze.Live);

  auto f = cli::DefaultManifestFlags();
  EXPECT_EQ(f.Output, "console");
  EXPECT_EQ(f.Timeout, 10s);
}

}  // namespace

// --label: the probe's own labels, refused with the label's name when Prometheus would
// refuse it or when it would shadow a label every series has.
TEST(ParseLabels, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::map<std::string, std::string> want;
    const char* error;
  };
  // Results form a map ordered by key, so "pop" comes before "region". A value is everything after
  // the first "=", so "q=a=b" keeps "a=b".
  const Case cases[] = {
      {"two", {"region=eu-west", "pop=fra1"}, {{"pop", "fra1"}, {"region", "eu-west"}}, ""},
      {"value may hold =", {"q=a=b"}, {{"q", "a=b"}}, ""},
      {"empty value", {"team="}, {{"team", ""}}, ""},
      {"later replaces", {"a=1", "a=2"}, {{"a", "2"}}, ""},
      {"no =", {"region"}, {}, "invalid label \"region\": want key=value (--label)"},
      {"leading digit",
       {"1pop=x"},
       {},
       "invalid label \"1pop\": not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, not "
       "starting with __) (--label)"},
      {"reserved prefix",
       {"__name__=x"},
       {},
       "invalid label \"__name__\": not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, not "
       "starting with __) (--label)"},
      {"dash",
       {"edge-pop=x"},
       {},
       "invalid label \"edge-pop\": not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, not "
       "starting with __) (--label)"},
      {"built in",
       {"ok=1", "variant=720p"},
       {},
       "invalid label \"variant\": the name of a label every series has (--label)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = cli::ParseLabels(c.in);
    // An empty error text marks a case that must parse.
    if (*c.error == '\0') {
      ASSERT_TRUE(got) << got.error().what();
      EXPECT_EQ(*got, c.want);
    } else {
      // One refused label fails the whole call even after a valid one, as in "built in", so no
      // partial map comes back.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().what(), c.error);
      // Every label refusal is classed as a parse error.
      EXPECT_EQ(got.error().Kind(), core::ErrorKind::kParse);
    }
  }
}
