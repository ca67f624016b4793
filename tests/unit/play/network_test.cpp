// The player over the network: each segment request becomes a row of the run's record,
// with the mark the player gave it.
#include "play/network.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "play/player.hpp"
#include "support/test_server.hpp"

namespace {

using testsupport::TestServer;

TEST(NetworkSource, RowsCarryThePlayersMarks) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  server.Serve("/vod.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
               "#EXTINF:2,\ns0.ts\n#EXTINF:2,\ns1.ts\n#EXTINF:2,\ns2.ts\n#EXT-X-ENDLIST\n");
  server.Serve("/s0.ts", std::string(2000, 'x'), "video/mp2t");
  server.Status("/s1.ts", 404);
  server.Serve("/s2.ts", std::string(2000, 'x'), "video/mp2t");

  analyze::SessionConfig cfg;
  cfg.URL = server.Url("/vod.m3u8");
  auto ctx = core::Context::Background();
  model::Run stats;
  stats.Infrastructure = std::make_shared<infra::InfraStats>();
  play::NetworkSource source(cfg, ctx, stats, nullptr);
  // Waits jump: the title plays out as fast as the loopback serves it.
  core::SimClock clock;
  play::Player player(play::Settings{}, clock, source);
  ASSERT_TRUE(player.Run(*ctx).has_value());

  // The lone variant cannot go lower: s1 is tried twice, and the second failure is the
  // one it is skipped on.
  struct Row {
    std::string uri;
    bool ok;
    bool skipped;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  ASSERT_TRUE(stats.Segments);
  for (std::size_t i = 0; i < stats.Segments->size(); ++i) {
    const auto& row = (*stats.Segments)[i];
    const model::PlaybackMark* mark = stats.PlayMarkOf(i);
    ASSERT_NE(mark, nullptr);
    const std::string url = row.URL.str();
    rows.push_back({url.substr(url.rfind('/') + 1), row.IsSuccess(), mark->Skipped});
  }
  const std::vector<Row> want = {{"s0.ts", true, false},
                                 {"s1.ts", false, false},
                                 {"s1.ts", false, true},
                                 {"s2.ts", true, false}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(player.Stats().Skips, 1);
}

}  // namespace
