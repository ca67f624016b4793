// The batch and interactive runs share one measurement loop; what they do differently is
// their Policy. Each difference is one row here, read off the same scripted servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "analyze/session.hpp"
#include "core/clock.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

std::string window(int firstSeq, int count, bool withMap = false, bool endList = false) {
  std::string out =
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(firstSeq) + "\n";
  if (withMap) out += "#EXT-X-MAP:URI=\"init.mp4\"\n";
  for (int i = 0; i < count; ++i) out += "#EXTINF:1,\ns" + std::to_string(firstSeq + i) + ".ts\n";
  if (endList) out += "#EXT-X-ENDLIST\n";
  return out;
}

void serveSegments(TestServer& server) {
  for (int seq = 100; seq < 110; ++seq) server.Serve("/s" + std::to_string(seq) + ".ts", "x");
  server.Serve("/init.mp4", "init");
}

class CountingObserver : public analyze::Observer {
 public:
  void Update(const model::Run&) override { ++updates; }
  int updates = 0;
};

/// What one policy did on the scripted streams.
struct Observed {
  std::int64_t variantBandwidth = 0;   // --variant 2 on a 3 / 0.8 / 1.5 Mbit/s master
  std::int64_t rowsForCountZero = 0;   // one-shot pass of a 5-segment VOD with a count of 0
  std::int64_t initFetches = 0;        // one-shot pass over a mapped VOD, not inspected
  std::int64_t firstWindowRows = 0;    // live: rows taken from the window seen at the start
  std::int64_t staleCount = 0;         // after a failed, a fresh and an unchanged reload
  std::int64_t slowFailureInMean = 0;  // the failed reload's 300 ms enter the refresh mean
  std::int64_t refreshRowsInspected = 0;
  int updates = 0;
};

Observed observe(const analyze::Policy& policy) {
  Observed o;
  std::vector<hls::Variant> variants(3);
  variants[0].Bandwidth = 3'000'000;
  variants[1].Bandwidth = 800'000;
  variants[2].Bandwidth = 1'500'000;
  analyze::SessionConfig pick;
  pick.VariantIndex = 2;
  o.variantBandwidth = analyze::Session(pick, policy).SelectVariant(variants)->Bandwidth;

  auto bg = core::Context::Background();
  {
    TestServer server;
    serveSegments(server);
    server.Serve("/vod.m3u8", window(100, 5, true, true));
    analyze::SessionConfig cfg;
    cfg.URL = server.Url("/vod.m3u8");
    cfg.SegmentCount = 0;
    analyze::Session session(cfg, policy);
    EXPECT_TRUE(session.Load(*bg));
    session.RunOnce(*bg, nullptr);
    o.rowsForCountZero = static_cast<std::int64_t>(session.Current()->Segments->size());
    for (const auto& r : server.Requests()) o.initFetches += r.path == "/init.mp4";
  }

  // The run ends 1.7 s in on a simulated clock: reloads at 0.5, 1 and 1.5 s.
  core::SimClock clock(1700ms);
  TestServer server;
  serveSegments(server);
  std::atomic<int> loads{0};
  server.Handle("/live.m3u8", [&](const httplib::Request&, httplib::Response& res) {
    // Load 1 starts the run; reloads follow every 0.5 s.
    const int n = ++loads;
    if (n == 2) {
      clock.Advance(300ms);
      res.status = 404;
      return;
    }
    res.set_content(window(n == 1 ? 100 : 101, 6), "application/vnd.apple.mpegurl");
  });
  analyze::SessionConfig cfg;
  cfg.URL = server.Url("/live.m3u8");
  cfg.ParseSegments = true;
  analyze::Session session(cfg, policy, nullptr, &clock);
  CountingObserver observer;
  EXPECT_TRUE(session.Load(*bg));
  session.Follow(*bg, &observer);
  EXPECT_EQ(loads.load(), 4) << "the start and three reloads";
  const auto& stats = *session.Current();
  for (const auto& row : *stats.Segments) {
    if (row.Sequence < 106) ++o.firstWindowRows;
    if (row.Sequence == 106 && row.Inspection) ++o.refreshRowsInspected;
  }
  o.staleCount = stats.Live ? stats.Live->StaleCount : -1;
  o.slowFailureInMean = stats.Live && stats.Live->PlaylistRefreshAvgMs >= 100;
  o.updates = observer.updates;
  return o;
}

TEST(Policy, EachDifferenceBetweenTheRuns) {
  testsupport::BypassProxyForLoopback();
  const Observed batch = observe(analyze::Policy::Batch());
  const Observed interactive = observe(analyze::Policy::Interactive());
  struct Row {
    const char* difference;
    std::int64_t Observed::*field;
    std::int64_t batch;
    std::int64_t interactive;
  };
  const Row rows[] = {
      // Sorted by bandwidth 0.8 / 1.5 / 3 against the master's own order.
      {"variant index above 0", &Observed::variantBandwidth, 3'000'000, 1'500'000},
      {"one-shot count below 1", &Observed::rowsForCountZero, 0, 5},
      {"init section fetched before an uninspected pass", &Observed::initFetches, 1, 0},
      {"catch-up from the first live window", &Observed::firstWindowRows, 0, 3},
      // Batch publishes its stale count with the fresh reload (the failure only);
      // interactive counts the failure and the unchanged reload at once.
      {"stale reload counting", &Observed::staleCount, 1, 2},
      {"refresh-time mean over every attempt", &Observed::slowFailureInMean, 1, 0},
      {"segments found by a refresh are inspected", &Observed::refreshRowsInspected, 0, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.difference);
    EXPECT_EQ(batch.*r.field, r.batch);
    EXPECT_EQ(interactive.*r.field, r.interactive);
  }
  // Updates: batch only for the reload that brought a segment; interactive for each
  // catch-up segment, the fresh reload and the unchanged one.
  EXPECT_EQ(batch.updates, 1);
  EXPECT_EQ(interactive.updates, 5);
}

}  // namespace
