// analyze on the batch path, run as CI would: the built binary against nginx serving the
// sample stream (a real origin with keep-alive), and against in-process servers for
// failures, thresholds and interruption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/nginx.hpp"
#include "support/process.hpp"
#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::NginxServer;
using testsupport::RunQuorvel;
using testsupport::TestServer;

/// A media playlist of `n` two-second segments named seg<i>.ts, VOD.
std::string mediaPlaylist(int n) {
  // The closing ENDLIST tag makes the playlist VOD; for example, n = 2 lists seg0.ts and seg1.ts,
  // each tagged as 2 s long.
  std::string out = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < n; ++i) out += "#EXTINF:2,\nseg" + std::to_string(i) + ".ts\n";
  return out + "#EXT-X-ENDLIST\n";
}

// Forwards to testsupport::ParseJson so the tests can read as parse(out).
json parse(const std::string& out) { return testsupport::ParseJson(out); }

class AnalyzeE2E : public testsupport::SampleStreamSuite {};

// Runs the built binary against the nginx sample stream, asking for three segments in JSON with
// --trace-ips, and checks the report field by field.
TEST_F(AnalyzeE2E, JsonReportAgainstNginx) {
  const std::string url = nginx_->Url("/master.m3u8");
  const auto r = RunQuorvel({"analyze", url, "--output", "json", "--segments", "3", "--trace-ips"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A JSON run that succeeds writes nothing to stderr.
  EXPECT_EQ(r.err, "");
  const json doc = parse(r.out);
  EXPECT_EQ(doc["url"], url);
  EXPECT_EQ(doc["type"], "VOD");
  EXPECT_EQ(doc["manifest"]["variants"].size(), 3u);
  // The default picks the highest bandwidth.
  EXPECT_EQ(doc["tested_variant"]["resolution"], "854x480");
  ASSERT_EQ(doc["segments"].size(), 3u);
  // This is the address expected in remote_addr: loopback plus the port nginx was started on.
  const std::string addr = "127.0.0.1:" + std::to_string(nginx_->Port());
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& s = doc["segments"][i];
    // Sequence numbers are expected to be 0, 1 and 2, in fetch order.
    EXPECT_EQ(s["sequence"], i);
    EXPECT_EQ(s["http_status"], 200);
    // Sample segments are larger than 1000 bytes, and a positive throughput shows that each body
    // was actually read.
    EXPECT_GT(s["size_bytes"].get<long>(), 1000);
    EXPECT_GT(s["throughput_kbps"].get<double>(), 0);
    EXPECT_FALSE(s.contains("error_type"));
  }
  // The first segment opened the connection; the rest reused it.
  EXPECT_EQ(doc["segments"][0]["remote_addr"], addr);
  // Segment 1 is left unchecked; only the first and last segments pin down where remote_addr
  // appears.
  EXPECT_FALSE(doc["segments"][2].contains("remote_addr"));
  EXPECT_EQ(doc["summary"]["segments_fetched"], 3);
  EXPECT_EQ(doc["summary"]["segments_failed"], 0);
  // A single origin address means no load balancer is inferred.
  EXPECT_EQ(doc["infrastructure"]["unique_ips"], json::array({"127.0.0.1"}));
  EXPECT_EQ(doc["infrastructure"]["load_balancer_detected"], false);
  // Top-level keys in the order written (nlohmann sorts, so read them off the text).
  std::vector<std::string> keys;
  // Top-level keys are the lines indented by exactly two spaces and then a quote, because nested
  // keys start with a third space; substr(3, ...) takes the name up to its closing quote, so a
  // line like "  \"url\": ..." gives url.
  for (const auto& line : testsupport::Lines(r.out)) {
    if (line.starts_with("  \"")) keys.push_back(line.substr(3, line.find('"', 3) - 3));
  }
  const std::vector<std::string> order = {
      "tool",      "version",  "schema_version", "url",      "type",    "duration_s",
      "timestamp", "manifest", "tested_variant", "segments", "summary", "infrastructure",
      "_units"};
  // Comparing whole vectors also catches keys that were added or dropped, not only keys that were
  // reordered.
  EXPECT_EQ(keys, order);
}

// Runs a quiet console report on the fMP4 master with variant 0, checking that --no-ansi leaves no
// escape byte and that the final report lines appear.
TEST_F(AnalyzeE2E, QuietConsoleReport) {
  const std::string url = nginx_->Url("/master-fmp4.m3u8");
  const auto r =
      RunQuorvel({"analyze", url, "--quiet", "--no-ansi", "--segments", "2", "--variant", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // \x1b is ESC, the byte that starts every ANSI escape sequence.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  for (const char* want :
       {"FINAL STATISTICS", "\nURL: ", "  Resolution:  240p (426x240)\n",
        "  Segments Fetched:  2\n", "  Segments Failed:   0\n", "  Error Rate:        0.00%\n",
        "  CDN:               Not detected\n", "ABR Simulation:"}) {
    // Each fragment is searched for anywhere in stdout, so the order of sections is not checked;
    // on failure the message prints the whole output.
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }
}

// A 404 on the only playlist: JSON and quiet modes exit with 5, while the interactive mode exits
// with 1 and prints an error line.
TEST(AnalyzeExit, PlaylistFailureIsFive) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  server.Status("/missing.m3u8", 404);
  const std::string url = server.Url("/missing.m3u8");

  const auto asJson = RunQuorvel({"analyze", url, "--output", "json"});
  EXPECT_EQ(asJson.exitCode, 5);
  // JSON mode prints neither a report nor a message when the playlist cannot be loaded.
  EXPECT_EQ(asJson.out, "");
  EXPECT_EQ(asJson.err, "");

  const auto quiet = RunQuorvel({"analyze", url, "--quiet"});
  EXPECT_EQ(quiet.exitCode, 5);
  EXPECT_EQ(quiet.out, "");
  // Quiet mode gives the reason on a single stderr line that starts with Exit condition.
  EXPECT_EQ(quiet.err, "Exit condition: HTTP 404: 404 Not Found\n");

  const auto interactive = RunQuorvel({"analyze", url});
  EXPECT_EQ(interactive.exitCode, 1);
  // This uses find rather than equality because interactive stderr may hold more than the error
  // line.
  EXPECT_NE(interactive.err.find("Error: HTTP 404: 404 Not Found\n"), std::string::npos)
      << interactive.err;
}

// Checks the exit code for each threshold: error rate gives 2, TTFB 3, throughput 4 and nothing
// fetched 6, first in JSON mode and then in quiet mode.
TEST(AnalyzeExit, ThresholdsAndNoSegments) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  // Ten segments, one of them missing: a 10 % error rate.
  server.Serve("/ten.m3u8", mediaPlaylist(10));
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/seg" + std::to_string(i) + ".ts";
    // Segment 4 is the one missing, so 1 failure out of 10 gives the 10 % error rate.
    if (i == 4) {
      server.Status(path, 404, "gone");
    } else {
      server.Handle(path, [&server](const httplib::Request&, httplib::Response& res) {
        server.Sleep(20ms);  // every first byte waits, so the TTFB threshold has data
        res.set_content(std::string(20000, 'x'), "video/mp2t");
      });
    }
  }
  // Every segment of this playlist answers 500, so nothing is fetched and the run must end with
  // code 6.
  server.Serve("/none.m3u8",
               "#EXTM3U\n#EXTINF:2,\nnope0.ts\n#EXTINF:2,\nnope1.ts\n#EXT-X-ENDLIST\n");
  server.Status("/nope0.ts", 500);
  server.Status("/nope1.ts", 500);

  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string quietErr;  // stderr with --quiet
  };
  const std::string ten = server.Url("/ten.m3u8");
  // A threshold of 10 against a 10 % rate passes, since the rate must exceed the threshold, not
  // just reach it. When both the error-rate and latency thresholds fail, the error-rate code 2 is
  // the one returned.
  const std::vector<Case> cases = {
      {"error rate",
       {ten, "--error-threshold", "5"},
       2,
       "Exit condition: Error rate 10.00% exceeds threshold 5.00%\n"},
      {"error rate at threshold passes", {ten, "--error-threshold", "10"}, 0, ""},
      {"ttfb", {ten, "--latency-threshold", "1"}, 3, ""},
      {"throughput", {ten, "--throughput-threshold", "1e12"}, 4, ""},
      {"error rate first", {ten, "--error-threshold", "5", "--latency-threshold", "1"}, 2, ""},
      {"nothing fetched", {server.Url("/none.m3u8")}, 6, "Exit condition: No segments fetched\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs twice: the JSON form appends --output json, and the quiet form drops those
    // two arguments and adds --quiet.
    auto args = c.args;
    args.insert(args.begin(), "analyze");
    args.insert(args.end(), {"--output", "json"});
    const auto asJson = RunQuorvel(args);
    EXPECT_EQ(asJson.exitCode, c.code) << asJson.err;
    EXPECT_EQ(asJson.err, "");
    // The JSON report is still written when a threshold makes the exit code nonzero.
    EXPECT_FALSE(parse(asJson.out).empty());

    // Removes the two arguments, --output and json, that were appended above.
    args.resize(args.size() - 2);
    args.push_back("--quiet");
    const auto quiet = RunQuorvel(args);
    EXPECT_EQ(quiet.exitCode, c.code);
    // Quiet mode still prints the final statistics, whatever the exit code is.
    EXPECT_NE(quiet.out.find("FINAL STATISTICS"), std::string::npos);
    if (c.code == 0) {
      EXPECT_EQ(quiet.err, "");
    } else {
      EXPECT_TRUE(quiet.err.starts_with("Exit condition: ")) << quiet.err;
    }
    // Cases with an empty quietErr check only the Exit condition prefix, not the full message.
    if (!c.quietErr.empty()) {
      EXPECT_EQ(quiet.err, c.quietErr);
    }
  }
}

// Seven segments, each failing in its own way, are checked against the status and error_type of
// each report row and against the summary's breakdown.
TEST(AnalyzeErrors, EachFailureHasItsClass) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  // A free port with nothing bound to it, so connecting to it is refused.
  const int closedPort = testsupport::FreePort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/refused.ts";
  server.Serve("/mixed.m3u8",
               "#EXTM3U\n#EXTINF:2,\nok.ts\n#EXTINF:2,\nslow.ts\n"
               "#EXTINF:2,\nstall.ts\n#EXTINF:2,\ncut.ts\n#EXTINF:2,\n" +
                   refused +
                   "\n#EXTINF:2,\nmissing.ts\n#EXTINF:2,\nbusy.ts\n"
                   "#EXT-X-ENDLIST\n");
  server.Serve("/ok.ts", std::string(1000, 'x'));
  // Headers delayed 5 s, a body that stalls for 5 s and a truncated body all go against the 1 s
  // --timeout given below.
  server.DelayHeaders("/slow.ts", 5s);
  server.StallBody("/stall.ts", "partial", 100000, 5s);
  server.Truncated("/cut.ts", 100000, std::string(10, 'x'));
  server.Status("/missing.ts", 404);
  server.Status("/busy.ts", 503);

  const auto r =
      RunQuorvel({"analyze", server.Url("/mixed.m3u8"), "--output", "json", "--timeout", "1s"});
  // Without a threshold, failing segments do not change the exit code.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = parse(r.out);
  ASSERT_EQ(doc["segments"].size(), 7u);
  struct Want {
    int status;
    std::string errorType;  // "" when the key is absent
  };
  // The order follows the playlist: ok, slow, stall, cut, refused, missing, busy. Delayed headers
  // and a refused connection have no status and count as short_read; a body stalled past the
  // timeout keeps its 200 and counts as timeout; a cut body counts as short_read.
  const std::vector<Want> want = {
      {200, ""},         {0, "short_read"}, {200, "timeout"}, {200, "short_read"},
      {0, "short_read"}, {404, ""},         {503, ""},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(doc["segments"][i]["url"].get<std::string>());
    const json& s = doc["segments"][i];
    EXPECT_EQ(s["http_status"], want[i].status);
    EXPECT_EQ(s.value("error_type", ""), want[i].errorType);
  }
  const json& sum = doc["summary"];
  // Only ok.ts counts as fetched; 404 and 503 carry no error_type but are still counted in the 4xx
  // and 5xx entries of the breakdown.
  EXPECT_EQ(sum["segments_fetched"], 1);
  EXPECT_EQ(sum["segments_failed"], 6);
  const json breakdown = {
      {"http_4xx_errors", 1}, {"http_5xx_errors", 1}, {"timeout_errors", 1}, {"short_reads", 3}};
  EXPECT_EQ(sum["error_breakdown"], breakdown);
}

// SIGTERM (and the --duration deadline) end the run in order: the segments measured so
// far are reported and the process exits normally.
TEST(AnalyzeStop, SignalAndDeadlineKeepTheReport) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  // Ten segments at 400 ms each make a full run last about 4 s, so it can be cut short partway.
  server.Serve("/slow.m3u8", mediaPlaylist(10));
  for (int i = 0; i < 10; ++i) {
    server.Handle("/seg" + std::to_string(i) + ".ts",
                  [&server](const httplib::Request&, httplib::Response& res) {
                    server.Sleep(400ms);
                    res.set_content("payload", "video/mp2t");
                  });
  }
  const std::string url = server.Url("/slow.m3u8");

  // A 1 s duration ends the run after a few segments; an elapsed time under 5 s shows the run did
  // not wait for all ten.
  const auto bounded = RunQuorvel({"analyze", url, "--output", "json", "--duration", "1s"});
  EXPECT_EQ(bounded.exitCode, 0) << bounded.err;
  const json doc = parse(bounded.out);
  EXPECT_GE(doc["summary"]["segments_fetched"].get<int>(), 1);
  EXPECT_LT(doc["segments"].size(), 10u);
  EXPECT_LT(bounded.elapsed, 5s);

  testsupport::TempDir dir;
  const auto log = dir.Path() / "out.json";
  {
    // The child's output goes to the log file, so the report written at exit can be read after the
    // process is gone.
    testsupport::ChildProcess child(QUORVEL_BINARY, {"analyze", url, "--output", "json"}, log);
    // At 400 ms per segment, some segments are done after 1 s while the run is still going.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(child.Running());
    const auto t0 = std::chrono::steady_clock::now();
    const int status = child.Stop();  // SIGTERM
    // Stopping must take under 2 s, so the run cannot have fetched the remaining segments before
    // exiting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // WIFEXITED is false when the process was killed by the signal instead of returning normally.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of in order";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const json report = parse(text.str());
  EXPECT_GE(report["summary"]["segments_fetched"].get<int>(), 1);
  // Fewer than ten rows means the report holds only what was measured before the signal.
  EXPECT_LT(report["segments"].size(), 10u);
}

}  // namespace

namespace {

// With --parse-segments, each segment's first timestamp, keyframes and actual duration are read
// from the media, for both TS and fMP4.
TEST_F(AnalyzeE2E, ParseSegmentsReadsTimestampsFromTsAndFmp4) {
  struct Case {
    std::string playlist;
    std::vector<std::int64_t> ptsStart;  // "pts_start" per segment (0 is left out)
    bool startsWithKeyframe;
  };
  // Readings of the sample stream's 480p renditions: TS starts at 1.4833 s (133500
  // ticks) and every segment 2 s (180000 ticks) later; fMP4 decode times start at 0.
  const std::vector<Case> cases = {
      {"/ts/480p/index.m3u8", {133500, 313500, 493500}, true},
      {"/fmp4/480p/index.m3u8", {0, 180000, 360000}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playlist);
    const auto r = RunQuorvel({"analyze", nginx_->Url(c.playlist), "--output", "json", "--segments",
                               "3", "--parse-segments"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json doc = parse(r.out);
    ASSERT_EQ(doc["segments"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const json& s = doc["segments"][i];
      // This uses value with a default of 0 because the key is left out when the start is 0, as it
      // is for the first fMP4 segment.
      EXPECT_EQ(s.value("pts_start", std::int64_t{0}), c.ptsStart[i]);
      // pts_end above the start shows that each segment spans some time.
      EXPECT_GT(s["pts_end"].get<std::int64_t>(), c.ptsStart[i]);
      EXPECT_GE(s["keyframes"].get<int>(), 1);
      EXPECT_EQ(s.value("starts_with_keyframe", false), c.startsWithKeyframe);
      // The segments are 2 s long, and 1.5 leaves some margin for how the actual duration is
      // measured.
      EXPECT_GT(s["actual_duration_s"].get<double>(), 1.5);
      EXPECT_FALSE(s.contains("cc_errors"));
      EXPECT_FALSE(s.contains("error_type"));
    }
    // Back-to-back segments of one encode are continuous.
    EXPECT_EQ(doc["summary"]["pts_continuity"], "OK");
  }
}

// A TS stub too short to inspect is delivered with 200 but classified as a parse error.
TEST(AnalyzeInspect, SegmentThatFailsInspectionIsAParseError) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  server.Serve("/p.m3u8", "#EXTM3U\n#EXTINF:2,\nstub.ts\n#EXT-X-ENDLIST\n");
  // A sync byte, then far less than one 188-byte packet.
  server.Serve("/stub.ts", std::string("\x47\x40\x00\x10", 4) + std::string(20, '\xff'),
               "video/mp2t");
  const auto r =
      RunQuorvel({"analyze", server.Url("/p.m3u8"), "--output", "json", "--parse-segments"});
  // The delivery itself succeeded: the segment counts as fetched, and its class tells
  // what was wrong with the content.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const json doc = parse(r.out);
  ASSERT_EQ(doc["segments"].size(), 1u);
  EXPECT_EQ(doc["segments"][0]["http_status"], 200);
  EXPECT_EQ(doc["segments"][0]["error_type"], "parse");
  EXPECT_EQ(doc["summary"]["segments_fetched"], 1);
}

}  // namespace

namespace {

// Compares the TS and fMP4 masters side by side, then checks that a failing second stream stops
// before the comparison table is printed.
TEST_F(AnalyzeE2E, CompareTwoStreams) {
  const std::string ts = nginx_->Url("/master.m3u8");
  const std::string fmp4 = nginx_->Url("/master-fmp4.m3u8");
  const auto ok = RunQuorvel({"compare", ts, fmp4, "--segments", "2", "--no-ansi"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_TRUE(ok.out.starts_with("Quorvel v1.0.0\nComparing streams...\n\nAnalyzing stream 1: " +
                                 ts + "\nAnalyzing stream 2: " + fmp4 + "\n"))
      << ok.out;
  EXPECT_EQ(ok.out.find('\x1b'), std::string::npos);
  EXPECT_NE(ok.out.find("STREAM COMPARISON"), std::string::npos);
  // The columns have fixed widths, so the exact spacing between the label and the two counts is
  // asserted.
  EXPECT_NE(ok.out.find("Segments Fetched                                            2"
                        "                              2\n"),
            std::string::npos)
      << ok.out;

  const std::string missing = nginx_->Url("/missing.m3u8");
  const auto bad = RunQuorvel({"compare", ts, missing, "--segments", "1"});
  // A stream that fails gives exit code 1, and the message names the failing stream by its number.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(testsupport::FirstLine(bad.err),
            "Error: stream 2 analysis failed: HTTP 404: 404 Not Found");
  // The line announcing stream 2 is printed before its analysis fails.
  EXPECT_NE(bad.out.find("Analyzing stream 2: " + missing), std::string::npos);
  EXPECT_EQ(bad.out.find("STREAM COMPARISON"), std::string::npos);
}

}  // namespace

namespace {

// Builds a live window with no ENDLIST, a 1 s target, media sequence firstSeq and count one-second
// segments; for example, (100, 6) lists s100.ts to s105.ts.
std::string liveWindow(int firstSeq, int count) {
  std::string out =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(firstSeq) + "\n";
  for (int i = 0; i < count; ++i) {
    out += "#EXTINF:1,\ns" + std::to_string(firstSeq + i) + ".ts\n";
  }
  return out;
}

// monitor follows the playlist: only segments that appear after the start are fetched, a
// window that jumped ahead is fetched whole, and unchanged reloads fetch nothing.
TEST(MonitorE2E, FetchesOnlyNewSegments) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  std::atomic<int> loads{0};
  server.Handle("/live.m3u8", [&loads](const httplib::Request&, httplib::Response& res) {
    // The load count drives the window: load 1 lists 100 to 105, loads 2 and 3 slide to 101 to
    // 106, and later loads jump to 200 to 209.
    const int n = ++loads;
    // Load 1 is the start; reloads come every half target duration (0.5 s).
    const std::string body = n == 1   ? liveWindow(100, 6)
                             : n <= 3 ? liveWindow(101, 6)
                                      : liveWindow(200, 10);
    res.set_content(body, "application/vnd.apple.mpegurl");
  });
  // Every sequence that any of the windows lists is served with a one-byte body.
  for (int seq = 100; seq < 210; ++seq) server.Serve("/s" + std::to_string(seq) + ".ts", "x");

  const auto r =
      RunQuorvel({"monitor", server.Url("/live.m3u8"), "--output", "json", "--duration", "2600ms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json doc = parse(r.out);
  EXPECT_EQ(doc["type"], "LIVE");
  std::vector<int> sequences;
  for (const auto& s : doc["segments"]) sequences.push_back(s["sequence"].get<int>());
  // 100 to 105 were in the starting window and are not fetched, 106 is the only new entry from
  // loads 2 and 3, and all of 200 to 209 are new after the jump.
  std::vector<int> want = {106};
  for (int seq = 200; seq < 210; ++seq) want.push_back(seq);
  EXPECT_EQ(sequences, want);
  ASSERT_TRUE(doc.contains("live")) << r.out;
  EXPECT_FALSE(doc["live"].contains("program_date_time")) << "the playlist has no date-times";
  // At least five loads: the start plus enough reloads to pass the jump.
  EXPECT_GE(loads.load(), 5);
}

}  // namespace

namespace {

// The default console path draws the dashboard segment by segment and ends with the
// report; thresholds never change its exit status.
TEST_F(AnalyzeE2E, InteractiveDashboardThenReport) {
  // Thresholds that would fail are passed on purpose, with three segments to draw.
  const auto r = RunQuorvel({"analyze", nginx_->Url("/master.m3u8"), "--no-ansi", "--segments", "3",
                             "--error-threshold", "0.001", "--throughput-threshold", "1e12"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "\n") << "only the line break that ends the dashboard";
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // A first frame before any segment, then one per segment.
  std::size_t frames = 0;
  // Each frame is counted by its title line; searching from at + 1 moves past the previous match.
  for (auto at = r.out.find(" Quorvel v1.0.0 \n"); at != std::string::npos;
       at = r.out.find(" Quorvel v1.0.0 \n", at + 1)) {
    ++frames;
  }
  // Three segments plus the opening frame gives 4.
  EXPECT_EQ(frames, 4u) << r.out;
  const auto report = r.out.find("FINAL STATISTICS");
  ASSERT_NE(report, std::string::npos);
  // The report must come after the last frame's Segment Fetches section.
  EXPECT_GT(report, r.out.rfind("Segment Fetches:"));
  // Searching from the report's offset makes sure the count comes from the report and not from a
  // dashboard line.
  EXPECT_NE(r.out.find("  Segments Fetched:  3\n", report), std::string::npos);
}

}  // namespace
