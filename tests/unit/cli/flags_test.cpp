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
  const Case cases[] = {
      {"no space", {"X:a"}, {{"X", "a"}}},
      {"one space", {"X: a"}, {{"X", "a"}}},
      {"only one space dropped", {"X:  a"}, {{"X", " a"}}},
      {"first colon splits", {"Referer: http://h:80/p"}, {{"Referer", "http://h:80/p"}}},
      {"name kept as written", {"X-Token : v"}, {{"X-Token ", "v"}}},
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

TEST(ParseDuration, Valid) {
  struct Case {
    const char* text;
    cli::Duration want;
  };
  const Case cases[] = {
      {"10s", 10s},
      {"300ms", 300ms},
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {"0", 0s},
      {"-2m", -2min},
      {"250us", 250us},
      {"250µs", 250us},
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
  const Case cases[] = {
      {"10x", "unknown unit \"x\""}, {"5 sec", ""}, {"", ""}, {"10", ""}, {"s", ""}, {"1h-5m", ""},
      {"99999999999h", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = cli::ParseDuration(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().what().find(c.contains), std::string::npos) << got.error().what();
  }
}

TEST(FormatDuration, Table) {
  struct Case {
    cli::Duration in;
    const char* want;
  };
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
  EXPECT_EQ(m.Analyze.Duration, 0s);
  EXPECT_TRUE(m.Analyze.Live);

  auto f = cli::DefaultManifestFlags();
  EXPECT_EQ(f.Output, "console");
  EXPECT_EQ(f.Timeout, 10s);
}

}  // namespace
