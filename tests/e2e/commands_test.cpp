// Command-line behaviour that needs no server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"

namespace {

using testsupport::FirstLine;
using testsupport::Lines;
using testsupport::RunQuorvel;

// Runs version bare and with surplus arguments and flags; both must exit 0 with the same five-line
// stdout, so extra arguments are ignored rather than rejected.
TEST(CommandsE2E, VersionPrintsFiveLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"version"},
      {"version", "extra", "--flag", "more"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const auto r = RunQuorvel(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    // ASSERT, not EXPECT: lines[0] below would read past the end if fewer lines came back.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "quorvel 1.0.0");
    // Checked on the raw text because splitting into lines drops the final newline.
    EXPECT_TRUE(r.out.ends_with("\n"));
  }
}

// Each command rejects a wrong count of positional arguments with exit 1 and nothing on stdout.
TEST(CommandsE2E, ArgumentCountErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"manifest", "http://a/1", "http://a/2"}, "Error: accepts 1 arg(s), received 2"},
      {{"compare", "http://a/1"}, "Error: accepts 2 arg(s), received 1"},
      {{"compare", "http://a/1", "http://a/2", "http://a/3"},
       "Error: accepts 2 arg(s), received 3"},
      {{"analyze"}, "Error: accepts 1 arg(s), received 0"},
      {{"monitor", "http://a/1", "http://a/2"}, "Error: accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " for " + c.args[0]);
    const auto r = RunQuorvel(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Only the first stderr line is compared, so usage text may follow it.
    EXPECT_EQ(FirstLine(r.err), c.want);
  }
}

// Unknown flags, unparsable flag values and unknown commands all fail alike.
TEST(CommandsE2E, BadFlagsFail) {
  struct Case {
    std::vector<std::string> args;
    std::string wantText;
  };
  const std::vector<Case> cases = {
      {{"analyze", "--bogus", "http://a/1"}, "--bogus"},
      {{"analyze", "--timeout", "10x", "http://a/1"}, "10x"},
      {{"monitor", "--duration", "soon", "http://a/1"}, "soon"},
      {{"frobnicate"}, "frobnicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantText);
    const auto r = RunQuorvel(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = FirstLine(r.err);
    EXPECT_TRUE(line.starts_with("Error: ")) << r.err;
    // A substring search, so only the quoted offending token is pinned, not the wording around it.
    EXPECT_NE(line.find(c.wantText), std::string::npos) << line;
  }
}

}  // namespace
