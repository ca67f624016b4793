/*
 * Checks how the sample origin's command line becomes an origin::Launch. parse() registers the
 * flags on a fresh CLI::App with origin::AddFlags, lets CLI11 parse the arguments, then hands the
 * result to origin::Settle, which judges flags together and fills implied values. Errors found by
 * CLI11 arrive as a thrown CLI::ParseError, while combinations Settle refuses come back as a
 * message in Parsed::conflict. The tests cover the defaults, one run with every flag moved off its
 * default, pairings Settle accepts or refuses, and values refused at parse time with their exact
 * error text.
 */
#include "sample_origin/flags.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// Parses `args` as the sample origin's command line; throws what CLI11 throws.
struct Parsed {
  // Written by the flags during app.parse and then adjusted by Settle, so the tests read it only
  // after both have run.
  origin::Launch launch;
  // Set only when Settle refuses the combination; the tests compare its message word for word.
  std::optional<std::string> conflict;
};

Parsed parse(std::vector<std::string> args) {
  Parsed p;
  // The root is preset before AddFlags so a run with no positional folder still names an existing
  // directory; a positional argument, as in EveryFlagReachesItsField, replaces it.
  p.launch.options.root = QUORVEL_SOURCE_DIR "/examples/sample-stream";
  CLI::App app("test", "sample_origin");
  origin::AddFlags(app, p.launch);
  // CLI11's vector overload of parse consumes arguments from the back, so reversing lets the tests
  // write them in command-line order.
  std::reverse(args.begin(), args.end());  // CLI11 takes the vector last-first
  app.parse(args);
  // Settle runs only after parsing because it judges flags together, such as --low-latency turning
  // on live; nullopt means the combination was accepted.
  p.conflict = origin::Settle(app, p.launch);
  return p;
}

TEST(SampleOriginFlags, Defaults) {
  const auto p = parse({});
  const origin::Options& o = p.launch.options;
  EXPECT_FALSE(p.conflict);
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.port, 0);
  EXPECT_FALSE(o.live);
  EXPECT_EQ(o.liveWindow, 6);
  EXPECT_EQ(o.faults.failStatus, 503);
  EXPECT_EQ(o.faults.stall, 30000ms);
  EXPECT_EQ(o.lowLatency.part, 500ms);
  // The key is compared as 16 raw bytes; the explicit length keeps the embedded zero byte from
  // ending the string early.
  EXPECT_EQ(o.aesKey,
            std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
}

// Every flag set away from its default at once, so a row that writes into another row's
// field, or into none, shows here.
TEST(SampleOriginFlags, EveryFlagReachesItsField) {
  const auto p = parse({QUORVEL_SOURCE_DIR "/examples/sample-stream/ts",
                        "--host=127.0.0.2",
                        "--port=8123",
                        "--port-file=/tmp/port",
                        "--cache",
                        "--latency-ms=7",
                        "--rate-kbps=900",
                        "--rate-schedule=0:2000,20:300",
                        "--fail-every=3",
                        "--fail-status=502",
                        "--truncate-every=4",
                        "--stall-every=5",
                        "--stall-ms=250",
                        "--access-log",
                        "--request-log=/tmp/requests",
                        "--gzip",
                        "--cookie-gate",
                        "--redirect-playlists",
                        "--redirect-segments",
                        "--aes-key=ffeeddccbbaa99887766554433221100",
                        "--key-404",
                        "--low-latency",
                        "--live-window=12",
                        "--part-ms=333",
                        "--ll-ignore-block",
                        "--ll-slow-hold",
                        "--ll-hint-404",
                        "--ll-late-ms=40"});
  // ASSERT rather than EXPECT, because the streamed message dereferences conflict, which is valid
  // only when the check fails and conflict holds a value.
  ASSERT_FALSE(p.conflict) << *p.conflict;
  const origin::Options& o = p.launch.options;
  EXPECT_EQ(o.root, QUORVEL_SOURCE_DIR "/examples/sample-stream/ts");
  EXPECT_EQ(o.host, "127.0.0.2");
  EXPECT_EQ(o.port, 8123);
  EXPECT_EQ(p.launch.portFile, "/tmp/port");
  EXPECT_TRUE(o.live);  // implied by --low-latency
  EXPECT_EQ(o.liveWindow, 12);
  EXPECT_TRUE(o.cache);
  EXPECT_EQ(o.faults.latency, 7ms);
  EXPECT_EQ(o.faults.rateKbps, 900);
  // The schedule "0:2000,20:300" yields two entries; only the second is checked, at 20 seconds and
  // 300 kbps.
  ASSERT_EQ(o.faults.rateSchedule.size(), 2u);
  EXPECT_EQ(o.faults.rateSchedule[1].at, 20s);
  EXPECT_EQ(o.faults.rateSchedule[1].kbps, 300);
  EXPECT_EQ(o.faults.failEvery, 3);
  EXPECT_EQ(o.faults.failStatus, 502);
  EXPECT_EQ(o.faults.truncateEvery, 4);
  EXPECT_EQ(o.faults.stallEvery, 5);
  EXPECT_EQ(o.faults.stall, 250ms);
  EXPECT_TRUE(o.accessLog);
  EXPECT_EQ(o.requestLog, "/tmp/requests");
  EXPECT_TRUE(o.gzip);
  EXPECT_TRUE(o.cookieGate);
  EXPECT_TRUE(o.redirectPlaylists);
  EXPECT_TRUE(o.redirectSegments);
  // --aes-key sets the key without turning on AES-128 serving; --aes-128 was not passed, and with
  // --low-latency implying live, Settle would refuse it here.
  EXPECT_FALSE(o.aes128);
  // The 32 hex digits of --aes-key become 16 bytes, one byte per pair of digits.
  EXPECT_EQ(o.aesKey,
            std::string("\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00", 16));
  EXPECT_TRUE(o.key404);
  EXPECT_TRUE(o.lowLatency.enabled);
  EXPECT_EQ(o.lowLatency.part, 333ms);
  EXPECT_TRUE(o.lowLatency.ignoreBlock);
  EXPECT_TRUE(o.lowLatency.slowHold);
  EXPECT_TRUE(o.lowLatency.hint404);
  EXPECT_EQ(o.lowLatency.late, 40ms);
}

// Pairings decided by Settle after parsing: each case gives the expected conflict message, or
// nullopt when accepted, plus a check that refused cases leave as nullptr.
TEST(SampleOriginFlags, FlagsThatGoTogether) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> conflict;
    std::function<void(const origin::Options&)> check;
  };
  // The second case shows Settle must tell a given --live-window=6 apart from the untouched
  // default of 6, since the given one wins over kLowLatencyWindow.
  const Case cases[] = {
      {"low latency replays live with its own window",
       {"--low-latency"},
       std::nullopt,
       [](const origin::Options& o) {
         EXPECT_TRUE(o.live);
         EXPECT_EQ(o.liveWindow, origin::kLowLatencyWindow);
       }},
      {"a window given keeps its size, even the plain default",
       {"--low-latency", "--live-window=6"},
       std::nullopt,
       [](const origin::Options& o) { EXPECT_EQ(o.liveWindow, 6); }},
      {"plain live keeps the plain window",
       {"--live", "--segment-ms=200"},
       std::nullopt,
       [](const origin::Options& o) {
         EXPECT_EQ(o.liveWindow, 6);
         EXPECT_EQ(o.segmentDuration, 200ms);
       }},
      {"AES over VOD",
       {"--aes-128"},
       std::nullopt,
       [](const origin::Options& o) { EXPECT_TRUE(o.aes128); }},
      {"segment length against parts cut from samples",
       {"--low-latency", "--segment-ms=200"},
       "--segment-ms does not go with --low-latency",
       nullptr},
      {"AES over live", {"--aes-128", "--live"}, "--aes-128 serves VOD only", nullptr},
      {"AES over low latency, live by implication",
       {"--aes-128", "--low-latency"},
       "--aes-128 serves VOD only",
       nullptr},
      {"short key", {"--aes-key=0011"}, "--aes-key takes 32 hexadecimal digits", nullptr},
      {"key that is not hex",
       {"--aes-key=zz112233445566778899aabbccddeeff"},
       "--aes-key takes 32 hexadecimal digits",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = parse(c.args);
    // Comparing the optionals checks both whether a conflict occurred and its exact text.
    EXPECT_EQ(p.conflict, c.conflict);
    // Refused cases carry no check, so the options are inspected only for accepted ones.
    if (c.check) c.check(p.launch.options);
  }
}

// Errors raised inside app.parse, before Settle is reached: flags that need --low-latency, range
// validators, the rate schedule's format and the root folder's existence. Each must throw a
// CLI::ParseError whose what() matches exactly.
TEST(SampleOriginFlags, RefusedAtParse) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  // The schedule "20:1,10:2" has its times falling from 20 s to 10 s, while "0:2000,20:300" is
  // accepted elsewhere. --part-ms=50 is refused by its range even though --low-latency is present.
  const Case cases[] = {
      {{"--part-ms=300"}, "--part-ms requires --low-latency"},
      {{"--ll-late-ms=10"}, "--ll-late-ms requires --low-latency"},
      {{"--ll-hint-404"}, "--ll-hint-404 requires --low-latency"},
      {{"--live-window=0"}, "--live-window: Value 0 not in range 1 to 1000"},
      {{"--fail-status=200"}, "--fail-status: Value 200 not in range 400 to 599"},
      {{"--rate-schedule=20:1,10:2"}, "--rate-schedule takes seconds:kbps,..."},
      {{"--low-latency", "--part-ms=50"}, "--part-ms: Value 50 not in range 100 to 2000"},
      {{"/nonexistent/folder"}, "root: Directory does not exist: /nonexistent/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse(c.args);
      // Reaching this line means parse returned without throwing, which counts as a failure.
      ADD_FAILURE() << "parsed";
    } catch (const CLI::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

}  // namespace
