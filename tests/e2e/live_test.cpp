// Live following as users see it: the interactive dashboard's catch-up and refresh
// accounting, and the batch runner's dashboard for outputs other than the console.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::RunQuorvel;
using testsupport::TestServer;

std::string window(int firstSeq, int count) {
  std::string out =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(firstSeq) + "\n";
  for (int i = 0; i < count; ++i) out += "#EXTINF:1,\ns" + std::to_string(firstSeq + i) + ".ts\n";
  return out;
}

constexpr std::string_view kFrameHead = " Quorvel v1.0.0 \n";

std::size_t countFrames(const std::string& out) {
  std::size_t n = 0;
  for (auto at = out.find(kFrameHead); at != std::string::npos; at = out.find(kFrameHead, at + 1)) {
    ++n;
  }
  return n;
}

/// Sequence numbers in the last frame's segment table.
std::vector<int> lastFrameSequences(const std::string& out) {
  std::vector<int> seqs;
  const auto frame = out.rfind(kFrameHead);
  if (frame == std::string::npos) return seqs;
  const auto end = out.find("FINAL STATISTICS", frame);
  for (const auto& line : testsupport::Lines(out.substr(frame, end - frame))) {
    if (!line.empty() && line[0] >= '1' && line[0] <= '9') seqs.push_back(std::stoi(line));
  }
  return seqs;
}

/// The number after `label` in the final report; -1 when the line is missing.
long reportValue(const std::string& out, const std::string& label) {
  const auto report = out.find("FINAL STATISTICS");
  const auto at = out.find(label, report == std::string::npos ? 0 : report);
  if (at == std::string::npos) return -1;
  return std::stol(out.substr(at + label.size()));
}

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// The interactive runner catches up on the newest three segments, then reloads every
// half target duration (0.5 s here). A failed reload is stale without a frame; an
// unchanged one is stale and redrawn; the refresh mean counts only reloads that
// succeeded.
TEST(InteractiveLiveE2E, CatchUpStaleReloadsAndRefreshMean) {
  testsupport::BypassProxyForLoopback();
  struct Case {
    const char* name;
    std::function<Reply(int load)> script;
    const char* duration;
    std::vector<int> sequences;
    std::size_t frames;  // the first, one per segment or successful reload
    long refreshes, stale;
    long meanMin, meanMax;  // ms
  };
  const Case cases[] = {
      {"catch-up takes the newest three",
       [](int) {
         return Reply{200, window(100, 6)};
       },
       "1250ms",
       {103, 104, 105},
       1 + 3 + 2,
       2,
       2,
       0,
       50},
      {"a short window is taken whole",
       [](int) {
         return Reply{200, window(100, 2)};
       },
       "750ms",
       {100, 101},
       1 + 2 + 1,
       1,
       1,
       0,
       50},
      {"a failed reload is stale without a frame",
       [](int n) {
         return n == 2 ? Reply{404, ""} : Reply{200, window(n == 1 ? 100 : 101, 6)};
       },
       "1250ms",
       {103, 104, 105, 106},
       1 + 3 + 1,
       1,
       1,
       0,
       50},
      // The failed reload's 300 ms stay out: (100 + 200) / 2, not (300 + 100 + 200) / 3.
      {"the mean counts successful reloads only",
       [](int n) {
         if (n == 2) return Reply{404, "", 300ms};
         return Reply{200, window(n == 1 ? 100 : 101, 6), n == 3 ? 100ms : n == 4 ? 200ms : 0ms};
       },
       "1850ms",
       {103, 104, 105, 106},
       1 + 3 + 2,
       2,
       2,
       150,
       170},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    std::atomic<int> loads{0};
    server.Handle("/live.m3u8", [&](const httplib::Request&, httplib::Response& res) {
      const Reply reply = c.script(++loads);
      server.Sleep(reply.delay);
      res.status = reply.status;
      res.set_content(reply.body, "application/vnd.apple.mpegurl");
    });
    for (int seq = 100; seq < 110; ++seq) server.Serve("/s" + std::to_string(seq) + ".ts", "x");

    const auto r =
        RunQuorvel({"analyze", server.Url("/live.m3u8"), "--no-ansi", "--duration", c.duration});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "\n");
    EXPECT_EQ(lastFrameSequences(r.out), c.sequences) << r.out;
    EXPECT_EQ(countFrames(r.out), c.frames) << r.out;
    EXPECT_EQ(reportValue(r.out, "Playlist Refreshes: "), c.refreshes) << r.out;
    EXPECT_EQ(reportValue(r.out, "Stale Playlists:    "), c.stale) << r.out;
    const long mean = reportValue(r.out, "Avg Refresh Time:   ");
    EXPECT_GE(mean, c.meanMin);
    EXPECT_LE(mean, c.meanMax);
  }
}

// Outputs other than the console and JSON follow a live stream on the batch path and
// draw the dashboard after each refresh that brought segments, then the report.
TEST(BatchLiveDashboardE2E, FramePerRefreshThatBroughtSegments) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  std::atomic<int> loads{0};
  server.Handle("/live.m3u8", [&loads](const httplib::Request&, httplib::Response& res) {
    const int n = ++loads;
    // Load 1 is the start; reloads come every 0.5 s: one new segment, an unchanged
    // window, then a window that jumped ahead.
    const std::string body = n == 1 ? window(100, 6) : n <= 3 ? window(101, 6) : window(200, 4);
    res.set_content(body, "application/vnd.apple.mpegurl");
  });
  for (int seq = 100; seq < 210; ++seq) server.Serve("/s" + std::to_string(seq) + ".ts", "x");

  const auto r = RunQuorvel({"monitor", server.Url("/live.m3u8"), "--output", "text", "--no-ansi",
                             "--duration", "2250ms"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "\n") << "only the line break that ends the dashboard";
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(countFrames(r.out), 2u) << r.out;
  EXPECT_EQ(lastFrameSequences(r.out), (std::vector<int>{106, 200, 201, 202, 203})) << r.out;
  const auto report = r.out.find("FINAL STATISTICS");
  ASSERT_NE(report, std::string::npos);
  EXPECT_GT(report, r.out.rfind(kFrameHead));
  EXPECT_EQ(reportValue(r.out, "Segments Fetched:  "), 5);
}

// The same against the sample origin's live replay, as a user would run it.
TEST(BatchLiveDashboardE2E, SampleOriginLiveMode) {
  testsupport::SampleOrigin origin({"--live"});
  const auto r = RunQuorvel({"monitor", origin.Url("/ts/360p/index.m3u8"), "--output", "text",
                             "--no-ansi", "--duration", "7s"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "\n");
  const long fetched = reportValue(r.out, "Segments Fetched:  ");
  // A new segment every 2 s: about three over 7 s, each refresh bringing at most one.
  EXPECT_GE(fetched, 2) << r.out;
  EXPECT_LE(fetched, 4) << r.out;
  EXPECT_EQ(countFrames(r.out), static_cast<std::size_t>(fetched)) << r.out;
  EXPECT_GT(r.out.find("FINAL STATISTICS"), r.out.rfind(kFrameHead));
}

}  // namespace
