// The session following a low-latency edge, in process, against a small origin of the test's
// own: each blocking reload is really held as long as the case says (so these wait on the
// clock and are no unit tests), then answered with the part it asked for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyze/session.hpp"
#include "core/context.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

/// Segment 0 being written, `parts` of its parts out, the next one hinted.
std::string edgePlaylist(double targetSec, int parts) {
  std::string body = fmt::format(
      "#EXTM3U\n#EXT-X-VERSION:9\n#EXT-X-TARGETDURATION:{}\n"
      "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=0.3\n"
      "#EXT-X-PART-INF:PART-TARGET=0.1\n#EXT-X-MEDIA-SEQUENCE:0\n",
      targetSec);
  for (int i = 0; i < parts; ++i) {
    body += fmt::format("#EXT-X-PART:DURATION=0.1,URI=\"part.m4s?n=0.{}\"\n", i);
  }
  body += fmt::format("#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"part.m4s?n=0.{}\"\n", parts);
  return body;
}

/// An origin whose n-th blocking reload is held holds[n] and then lists the part it asked
/// for; the reload after the last hold ends the run. Records each reload's target.
class EdgeOrigin {
 public:
  EdgeOrigin(double targetSec, std::vector<std::chrono::milliseconds> holds, core::Context::Ptr run)
      : holds_(std::move(holds)), run_(std::move(run)) {
    server_.Serve("/part.m4s", "part", "video/mp4");
    server_.Handle(
        "/live.m3u8", [this, targetSec](const httplib::Request& req, httplib::Response& res) {
          if (!req.has_param("_HLS_part")) {
            res.set_content(edgePlaylist(targetSec, 1), "application/vnd.apple.mpegurl");
            return;
          }
          std::size_t n = 0;
          {
            std::lock_guard lock(mu_);
            targets_.push_back(req.target);
            n = targets_.size() - 1;
          }
          if (n >= holds_.size()) {
            // Held past the client's cancel, so this reload is never answered.
            run_->Cancel();
            std::this_thread::sleep_for(300ms);
            return;
          }
          std::this_thread::sleep_for(holds_[n]);
          const int want = std::stoi(req.get_param_value("_HLS_part"));
          res.set_content(edgePlaylist(targetSec, want + 1), "application/vnd.apple.mpegurl");
        });
  }

  std::string Url(std::string_view path) const { return server_.Url(path); }
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  std::vector<std::chrono::milliseconds> holds_;
  core::Context::Ptr run_;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  TestServer server_;  // last: its handlers stop before what they use goes
};

/// Follows `url` under --low-latency until the origin ends the run (or 10 s pass).
std::shared_ptr<model::Run> follow(const std::string& url, const core::Context::Ptr& run) {
  analyze::SessionConfig config;
  config.URL = url;
  config.LowLatency = true;
  config.LiveMode = true;
  analyze::Session session(config);
  EXPECT_TRUE(session.Load(*run).has_value());
  session.Follow(*run, nullptr);
  return session.Finish();
}

TEST(FollowEdge, ReloadHeldPastThreeTargetDurationsIsLate) {
  struct Case {
    const char* name;
    double targetSec;
    std::vector<std::chrono::milliseconds> holds;
    std::int64_t late;
  };
  // Three target durations of 0.2 s are 600 ms: one hold well inside, one well past.
  const std::vector<Case> cases = {
      {"either side of 600 ms", 0.2, {450ms, 750ms}, 1},
      {"no target duration: nothing is late", 0, {50ms}, 0},
  };
  testsupport::BypassProxyForLoopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = core::Context::WithTimeout(core::Context::Background(), 10s);
    EdgeOrigin origin(c.targetSec, c.holds, run);
    const auto stats = follow(origin.Url("/live.m3u8"), run);
    ASSERT_TRUE(stats->LowLatency);
    EXPECT_EQ(stats->LowLatency->BlockingReloads, static_cast<std::int64_t>(c.holds.size()));
    EXPECT_EQ(stats->LowLatency->Late, c.late);
    EXPECT_EQ(stats->LowLatency->NotHonoured, 0);
  }
}

TEST(FollowEdge, BlockingReloadKeepsThePlaylistQueryAndDropsItsFragment) {
  testsupport::BypassProxyForLoopback();
  auto run = core::Context::WithTimeout(core::Context::Background(), 10s);
  EdgeOrigin origin(4, {0ms, 0ms}, run);
  follow(origin.Url("/live.m3u8?token=a%2Fb#start"), run);
  // A fragment left in place would put the directives after it, where they are never sent.
  EXPECT_EQ(origin.Targets(), (std::vector<std::string>{
                                  "/live.m3u8?token=a%2Fb&_HLS_msn=0&_HLS_part=1",
                                  "/live.m3u8?token=a%2Fb&_HLS_msn=0&_HLS_part=2",
                                  "/live.m3u8?token=a%2Fb&_HLS_msn=0&_HLS_part=3",
                              }));
}

}  // namespace
