/*
 * Checks the shared flag table that binds command-line flags into each command's flags struct.
 * Values of every kind must parse into their typed fields, and refusals must carry a fixed
 * message. The table and each command's usage list must agree. parseAnalyze drives a CLI11 app
 * built by BindFlags with the analyze usage list.
 */
#include "cli/flag_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/usage.hpp"

namespace {

using namespace std::chrono_literals;

/// Parses `args` as `analyze` would; the error text, or "" when they parse.
std::string parseAnalyze(const std::vector<std::string>& args, cli::AnalyzeFlags& f) {
  CLI::App app("test", "quorvel");
  cli::BindFlags(&app, f, cli::AnalyzeUsage());
  // argv[0] is the program name, which CLI11 skips. The pointers stay valid only while args lives,
  // which covers the parse call.
  std::vector<const char*> argv = {"quorvel"};
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // The ParseError text is returned as it is, so the refusal cases compare whole messages.
    return e.what();
  }
  return "";
}

TEST(FlagTable, EachKindStoresWhatWasTyped) {
  cli::AnalyzeFlags f;
  ASSERT_EQ(parseAnalyze({"--timeout", "1500ms", "--max-playlist-size", "2KiB", "--segments", "3",
                          "--latency-threshold", "2.5", "--output", "jsonl", "--no-ansi", "-H",
                          "Accept: a, b", "--header", "X-Y: 1", "--cmcd", "header", "--label",
                          "region=eu,west"},
                         f),
            "");
  EXPECT_EQ(f.Timeout, 1500ms);
  // 2KiB is 2 × 1024 = 2048 bytes.
  EXPECT_EQ(f.MaxPlaylistSize, 2048);
  EXPECT_EQ(f.Segments, 3);
  EXPECT_EQ(f.LatencyThreshold, 2.5);
  EXPECT_EQ(f.Output, "jsonl");
  EXPECT_TRUE(f.NoANSI);
  // A list flag never splits at commas: header values and labels hold them.
  EXPECT_EQ(f.Headers, (std::vector<std::string>{"Accept: a, b", "X-Y: 1"}));
  EXPECT_EQ(f.Cmcd, "header");
  EXPECT_EQ(f.Labels, std::vector<std::string>{"region=eu,west"});
  // What was not given keeps its default.
  EXPECT_EQ(f.Duration, 30s);
  EXPECT_TRUE(f.DetectCDN);
}

TEST(FlagTable, RefusedTextNamesFlagAndWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  // Duration refusals share the "time: ..." wording, the size refusal lists the accepted units,
  // and a choice flag names its allowed set.
  const Case cases[] = {
      {{"--timeout", "10x"},
       "invalid argument \"10x\" for \"--timeout\" flag: time: unknown unit \"x\" in duration "
       "\"10x\""},
      {{"--metrics-linger", "soon"},
       "invalid argument \"soon\" for \"--metrics-linger\" flag: time: invalid duration "
       "\"soon\""},
      {{"--max-playlist-size", "0"},
       "invalid argument \"0\" for \"--max-playlist-size\" flag: invalid size \"0\" (a byte "
       "count, or a number with B, KiB, MiB or GiB)"},
      {{"--cmcd", "both"}, "--cmcd: both not in {query,header}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    cli::AnalyzeFlags f;
    EXPECT_EQ(parseAnalyze(c.args, f), c.want);
  }
}

TEST(FlagTable, SecondsTakeNumbersOrDurations) {
  struct Case {
    const char* text;
    double want;
  };
  // A bare number is taken as seconds and a duration is converted, so "1500ms" stores 1.5 and "1m"
  // stores 60.
  const Case cases[] = {{"30", 30}, {"2.5", 2.5}, {"1500ms", 1.5}, {"1m", 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    cli::PlayFlags f;
    CLI::App app("test", "quorvel");
    cli::BindFlags(&app, f, cli::PlayUsage());
    const char* argv[] = {"quorvel", "--buffer-target", c.text, "--rebuffer-resume", c.text};
    ASSERT_NO_THROW(app.parse(5, argv));
    EXPECT_EQ(f.BufferTargetS, c.want);
    EXPECT_EQ(f.RebufferResumeS, c.want);
  }
  cli::PlayFlags untouched;
  CLI::App app("test", "quorvel");
  cli::BindFlags(&app, untouched, cli::PlayUsage());
  const char* argv[] = {"quorvel"};
  app.parse(1, argv);
  // --rebuffer-resume is optional: when left out it stays empty rather than taking a number.
  EXPECT_EQ(untouched.RebufferResumeS, std::nullopt);
}

// Every row is taken by some command and every command's flag exists; a row nobody binds
// would be help text no user can see.
TEST(FlagTable, RowsAndCommandListsAgree) {
  std::set<std::string_view> used;
  // note accepts any usage list. Each entry must name a table row, and its flag is recorded as
  // used.
  auto note = [&](auto uses) {
    for (const auto& u : uses) {
      EXPECT_NE(cli::FindFlag(u.flag), nullptr) << u.flag;
      used.insert(u.flag);
    }
  };
  note(cli::AnalyzeUsage());
  note(cli::MonitorUsage());
  note(cli::CompareUsage());
  note(cli::ManifestUsage());
  note(cli::PlayUsage());
  std::set<std::string_view> rows;
  for (const auto& flag : cli::AllFlags()) {
    // insert's second member is false for a name already seen, so a duplicated row fails here.
    EXPECT_TRUE(rows.insert(flag.name).second) << "twice: " << flag.name;
    EXPECT_TRUE(used.contains(flag.name)) << "no command takes " << flag.name;
  }
}

TEST(FlagTable, TargetOfTheWrongTypeIsRefused) {
  CLI::App app("test", "quorvel");
  bool on = false;
  cli::Duration d{};
  // BindFlag checks the target's type against the row's kind: a duration row refuses a bool, and a
  // switch refuses a duration, each with std::logic_error. An unknown name throws from FlagNamed
  // itself.
  EXPECT_THROW(cli::BindFlag(&app, cli::FlagNamed("--timeout"), "", on), std::logic_error);
  EXPECT_THROW(cli::BindFlag(&app, cli::FlagNamed("--quiet"), "", d), std::logic_error);
  EXPECT_THROW((void)cli::FlagNamed("--no-such-flag"), std::logic_error);
}

}  // namespace
