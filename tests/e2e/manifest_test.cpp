// The manifest command run as a user would: the built binary against nginx serving
// tests/fixtures/e2e, and against in-process servers for the failure cases.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/nginx.hpp"
#include "support/quorvel_cli.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::FirstLine;
using testsupport::NginxServer;
using testsupport::RunQuorvel;
using testsupport::TestServer;

/// Replaces every "{base}" with `base`.
std::string fill(std::string text, const std::string& base) {
  const std::string key = "{base}";
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), base);
    at += base.size();
  }
  return text;
}

// Expected master playlist console output under --no-ansi; fill puts nginx's base URL in place of
// {base} before the comparison.
constexpr const char* kMasterConsole = R"(Quorvel v1.0.0
URL: {base}/master.m3u8

Variants: 2

    360p   1280 kbps  avc1.4d401e,mp4a.40.2
    720p   3500 kbps  avc1.640020,mp4a.40.2

Audio Tracks: 1
  English (en) - aud
)";

// The same report with ANSI escapes, as printed when --no-ansi is absent: labels in bold (1m),
// variant names in cyan (36m), each closed by a reset (0m).
constexpr const char* kMasterConsoleAnsi =
    "Quorvel v1.0.0\n"
    "\x1b[1mURL:\x1b[0m {base}/master.m3u8\n"
    "\n"
    "\x1b[1mVariants:\x1b[0m 2\n"
    "\n"
    "  \x1b[36m  360p\x1b[0m   1280 kbps  avc1.4d401e,mp4a.40.2\n"
    "  \x1b[36m  720p\x1b[0m   3500 kbps  avc1.640020,mp4a.40.2\n"
    "\n"
    "\x1b[1mAudio Tracks:\x1b[0m 1\n"
    "  English (en) - aud\n";

// The media playlist's summary: its five segments add up to 28.0 s (6 + 6 + 5.5 + 6 + 4.5), as the
// verbose tail lists them one by one.
constexpr const char* kMediaConsole = R"(Quorvel v1.0.0
URL: {base}/video/720p.m3u8


Media Playlist:
  Type:             VOD
  Target Duration:  6s
  Media Sequence:   100
  Segments:         5
  Discontinuities:  1
  Total Duration:   28.0s
  Init Segment:     {base}/video/init-a.mp4
)";

// Appended after kMediaConsole under --verbose; the [DISC] mark on #103 is the one discontinuity
// counted in the summary.
constexpr const char* kMediaVerboseTail = R"(
Segments:
  #100: 6.00s - {base}/video/seg-100.m4s
  #101: 6.00s - {base}/video/seg-101.m4s
  #102: 5.50s - {base}/video/seg-102.m4s
  #103: 6.00s [DISC] - {base}/video/seg-103.m4s
  #104: 4.50s - {base}/video/seg-104.m4s
)";

constexpr const char* kMediaConsoleAnsi =
    "Quorvel v1.0.0\n"
    "\x1b[1mURL:\x1b[0m {base}/video/720p.m3u8\n"
    "\n"
    "\n"
    "\x1b[1mMedia Playlist:\x1b[0m\n"
    "  Type:             VOD\n"
    "  Target Duration:  6s\n"
    "  Media Sequence:   100\n"
    "  Segments:         5\n"
    "  Discontinuities:  1\n"
    "  Total Duration:   28.0s\n"
    "  Init Segment:     {base}/video/init-a.mp4\n";

// Expected JSON for the master playlist, with variant URLs made absolute against the base; the
// --no-ansi case expects the same text, so that flag changes nothing in JSON.
constexpr const char* kMasterJson = R"({
  "tool": "quorvel",
  "version": "1.0.0",
  "url": "{base}/master.m3u8",
  "variants": [
    {
      "resolution": "640x360",
      "bandwidth_kbps": 1280,
      "codecs": "avc1.4d401e,mp4a.40.2",
      "url": "{base}/video/360p.m3u8"
    },
    {
      "resolution": "1280x720",
      "bandwidth_kbps": 3500,
      "codecs": "avc1.640020,mp4a.40.2",
      "url": "{base}/video/720p.m3u8"
    }
  ]
}
)";

// Expected JSON for the media playlist, where the total duration appears as 28 instead of the
// console's 28.0s.
constexpr const char* kMediaJson = R"({
  "tool": "quorvel",
  "version": "1.0.0",
  "url": "{base}/video/720p.m3u8",
  "type": "VOD",
  "target_duration_s": 6,
  "media_sequence": 100,
  "segment_count": 5,
  "total_duration_s": 28
}
)";

// One nginx instance serving the fixtures directory is shared by every test in the suite; it is
// started once and released after the last test.
class ManifestE2E : public ::testing::Test {
 protected:
  // Loopback requests bypass any proxy before nginx starts; a failed start is kept as a message
  // instead of being thrown, so each test fails with the reason.
  static void SetUpTestSuite() {
    testsupport::BypassProxyForLoopback();
    try {
      nginx_ = std::make_unique<NginxServer>(QUORVEL_FIXTURES "/e2e");
    } catch (const std::exception& e) {
      startError_ = e.what();
    }
  }
  static void TearDownTestSuite() { nginx_.reset(); }

  // Runs before every test, so with no nginx each test fails at once with the stored start error.
  void SetUp() override { ASSERT_NE(nginx_, nullptr) << startError_; }

  // nginx's URL for an empty path; tests append their playlist paths to it.
  static std::string Base() { return nginx_->Url(""); }

  static std::unique_ptr<NginxServer> nginx_;
  static std::string startError_;
};

// Out-of-class definitions of the static members, which begin empty until SetUpTestSuite runs.
std::unique_ptr<NginxServer> ManifestE2E::nginx_;
std::string ManifestE2E::startError_;

TEST_F(ManifestE2E, GoldenOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  };
  // In each case the first argument is a path under the base and the rest are flags; the last case
  // shows that a -H header leaves the output unchanged.
  const std::vector<Case> cases = {
      {"master console", {"/master.m3u8", "--no-ansi"}, kMasterConsole},
      {"master console ansi", {"/master.m3u8"}, kMasterConsoleAnsi},
      {"master json", {"/master.m3u8", "--output", "json"}, kMasterJson},
      {"master json ignores --no-ansi",
       {"/master.m3u8", "--output", "json", "--no-ansi"},
       kMasterJson},
      {"media console", {"/video/720p.m3u8", "--no-ansi"}, kMediaConsole},
      {"media console ansi", {"/video/720p.m3u8"}, kMediaConsoleAnsi},
      {"media verbose",
       {"/video/720p.m3u8", "--no-ansi", "--verbose"},
       std::string(kMediaConsole) + kMediaVerboseTail},
      {"media json", {"/video/720p.m3u8", "--output", "json"}, kMediaJson},
      {"header accepted", {"/master.m3u8", "--no-ansi", "-H", "X-Test: 1"}, kMasterConsole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The command line is manifest, the full URL, then the case's flags in their given order.
    std::vector<std::string> args = {"manifest", Base() + c.args[0]};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const auto r = RunQuorvel(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Standard output must match byte for byte and standard error must stay empty.
    EXPECT_EQ(r.out, fill(c.want, Base()));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ManifestE2E, JsonIsAValidDocument) {
  // Parsing the output as JSON shows it is a valid document, beyond matching the golden text.
  const auto r = RunQuorvel({"manifest", Base() + "/master.m3u8", "--output", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["variants"].size(), 2u);
  EXPECT_EQ(doc["variants"][1]["url"], Base() + "/video/720p.m3u8");
}

TEST_F(ManifestE2E, HeadersReachTheServer) {
  struct Case {
    std::string flag;
    std::string lookup;
    std::vector<std::string> wantNames;
    std::vector<std::string> wantValues;
  };
  // Each header flag should reach the server as one header under the name given in wantNames: the
  // lower-case name is expected as X-Lower-Name, and a User-Agent given with -H is expected as the
  // only User-Agent value.
  const std::vector<Case> cases = {
      {"X-Test: 1", "X-Test", {"X-Test"}, {"1"}},
      {"x-lower-name: v", "X-Lower-Name", {"X-Lower-Name"}, {"v"}},
      {"User-Agent: probe/9", "User-Agent", {"User-Agent"}, {"probe/9"}},
  };
  TestServer server;
  // The smallest playlist the tests need: a header and one segment.
  server.Serve("/m.m3u8", "#EXTM3U\n#EXTINF:2,\na.ts\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const auto r = RunQuorvel({"manifest", server.Url("/m.m3u8"), "-H", c.flag});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto req = server.LastRequest("/m.m3u8");
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->Names(c.lookup), c.wantNames);
    EXPECT_EQ(req->Values(c.lookup), c.wantValues);
  }
}

// Every failure: exit status 1, nothing on stdout, an "Error: " line first on stderr,
// and an end well inside the time a hung run would take.
TEST_F(ManifestE2E, FailuresExitOneWithAnErrorLine) {
  TestServer server;
  // A segment line of 70 KiB, which the run must reject with a "too long" error.
  server.Serve("/long.m3u8", "#EXTM3U\n#EXTINF:2,\n" + std::string(70 * 1024, 'a') + "\n");
  std::string garbage;
  // 4096 bytes from a fixed formula, served as octet-stream; without the #EXTM3U header the run
  // must fail with the missing-header error.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  server.Serve("/garbage.m3u8", garbage, "application/octet-stream");
  // The headers are held for 60 s, far past the 1 s --timeout the silent-server case gives.
  server.DelayHeaders("/silent.m3u8", 60s);
  // A server with a self-signed certificate; the run fails with a tls: error with or without
  // --insecure.
  TestServer tls(TestServer::Tls::kSelfSigned);
  tls.Serve("/m.m3u8", "#EXTM3U\n");
  // A port from FreePort with nothing listening on it, for the connection-refused case.
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/m.m3u8";

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string wantLine;  // exact first stderr line, or empty
    std::string wantText;  // somewhere in that line, or empty
  };
  const std::vector<Case> cases = {
      {"two urls",
       {"manifest", Base() + "/master.m3u8", Base() + "/master.m3u8"},
       "Error: accepts 1 arg(s), received 2",
       ""},
      {"no url", {"manifest"}, "Error: accepts 1 arg(s), received 0", ""},
      {"unknown flag", {"manifest", "--bogus", Base() + "/master.m3u8"}, "", "--bogus"},
      {"bad duration",
       {"manifest", "--timeout", "10x", Base() + "/master.m3u8"},
       "",
       "invalid argument \"10x\" for \"--timeout\" flag"},
      {"not a url", {"manifest", "not a url"}, "", "failed to fetch manifest"},
      {"refused", {"manifest", refused}, "", "connection refused"},
      {"404",
       {"manifest", Base() + "/missing.m3u8"},
       "Error: failed to fetch manifest: HTTP 404: 404 Not Found",
       ""},
      {"no header",
       {"manifest", Base() + "/no_header.m3u8"},
       "",
       "invalid M3U8: missing #EXTM3U header"},
      {"long line", {"manifest", server.Url("/long.m3u8")}, "", "too long"},
      {"garbage",
       {"manifest", server.Url("/garbage.m3u8")},
       "",
       "invalid M3U8: missing #EXTM3U header"},
      {"silent server", {"manifest", "--timeout", "1s", server.Url("/silent.m3u8")}, "", "timeout"},
      {"self-signed tls", {"manifest", tls.Url("/m.m3u8")}, "", "tls:"},
      {"tls with --insecure still verified",
       {"manifest", "--insecure", tls.Url("/m.m3u8")},
       "",
       "tls:"},
  };
  // RunQuorvel allows each run 20 s, but each must end on its own in under 10 s without timing
  // out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunQuorvel(c.args, 20s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsed, 10s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = FirstLine(r.err);
    // Every case checks the "Error: " prefix; an empty wantLine or wantText skips that check only.
    EXPECT_TRUE(line.starts_with("Error: ")) << r.err;
    if (!c.wantLine.empty()) {
      EXPECT_EQ(line, c.wantLine);
    }
    if (!c.wantText.empty()) {
      EXPECT_NE(line.find(c.wantText), std::string::npos) << line;
    }
  }
}

TEST_F(ManifestE2E, TlsErrorNamesTheRequest) {
  TestServer tls(TestServer::Tls::kSelfSigned);
  tls.Serve("/m.m3u8", "#EXTM3U\n");
  const auto r = RunQuorvel({"manifest", tls.Url("/m.m3u8")}, 20s);
  EXPECT_EQ(r.exitCode, 1);
  // The first line must name the request, as Get "<url>": after the fetch prefix, before the TLS
  // reason.
  EXPECT_TRUE(FirstLine(r.err).starts_with("Error: failed to fetch manifest: Get \"" +
                                           tls.Url("/m.m3u8") + "\": "))
      << r.err;
}

// This suite builds its own playlist in a temporary directory and serves it with a separate nginx,
// so it does not use the fixture's shared server.
TEST(ManifestLargeE2E, TwoHundredThousandSegments) {
  testsupport::BypassProxyForLoopback();
  constexpr int kSegments = 200000;
  testsupport::TempDir dir;
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  // Each entry takes at most 29 bytes (15 for the EXTINF line, then seg-, up to six digits, and
  // .ts with its newline), so 32 bytes per segment avoids growth during the loop.
  text.reserve(static_cast<std::size_t>(kSegments) * 32);
  for (int i = 0; i < kSegments; ++i) {
    text += "#EXTINF:4.000,\nseg-" + std::to_string(i) + ".ts\n";
  }
  text += "#EXT-X-ENDLIST\n";
  dir.Write("big/index.m3u8", text);
  NginxServer nginx(dir.Path());

  const auto r = RunQuorvel({"manifest", nginx.Url("/big/index.m3u8"), "--output", "json"}, 120s);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The raw text is checked for the exact spacing of the segment_count field before the document
  // is parsed.
  EXPECT_NE(r.out.find("\"segment_count\": 200000"), std::string::npos);
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["segment_count"], kSegments);
  // 200000 segments of 4 s each give 800000 s.
  EXPECT_EQ(doc["total_duration_s"], 4.0 * kSegments);
  EXPECT_EQ(doc["type"], "VOD");
}

}  // namespace
