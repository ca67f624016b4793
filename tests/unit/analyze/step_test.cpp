/*
 * Runs analyze::Step's fetches of an init section, a key and a playlist reload against a local
 * test server. Init returns an expected value that fails on a bad status, an oversized body or no
 * URI. Key keeps any status as data and sets Error only for an oversized body. Reload sends what a
 * PlaylistLoad built, and Finish parses the answer.
 */
#include "analyze/step.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "analyze/session.hpp"
#include "core/context.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

// Members are built in declaration order, so config_ and fetcher_ exist before step_ is
// constructed from them.
class StepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BypassProxyForLoopback(); }

  core::Context::Ptr ctx_ = core::Context::Background();
  analyze::SessionConfig config_;
  hls::Fetcher fetcher_{{}};
  analyze::Step step_{config_, fetcher_};
};

// Any success status is accepted (206 here), an empty body succeeds with Size 0, and a 404 fails
// with its status and reason in the message.
TEST_F(StepTest, InitSegment) {
  TestServer server;
  server.Handle("/init206.mp4", [](const httplib::Request&, httplib::Response& res) {
    res.status = 206;
    res.set_content("moov", "video/mp4");
  });
  server.Serve("/empty.mp4", "", "video/mp4");
  server.Status("/missing.mp4", 404);

  hls::InitSegment init;
  init.URI = server.Url("/init206.mp4");
  auto ok = step_.Init(*ctx_, &init);
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  EXPECT_EQ(ok->Response.body, "moov");

  init.URI = server.Url("/empty.mp4");
  auto empty = step_.Init(*ctx_, &init);
  ASSERT_TRUE(empty.has_value()) << empty.error().what();
  EXPECT_EQ(empty->Size, 0);

  init.URI = server.Url("/missing.mp4");
  auto missing = step_.Init(*ctx_, &init);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().what(), "init segment fetch failed: 404 Not Found");

  // Held whole in memory, so bounded: refused on the announcement, or when counted past.
  server.EndlessPlaylist("/huge.mp4", std::size_t{1} << 30);
  server.EndlessPlaylist("/endless.mp4");
  for (const char* path : {"/huge.mp4", "/endless.mp4"}) {
    SCOPED_TRACE(path);
    init.URI = server.Url(path);
    hls::FetchResult partial;
    // The third argument receives what was read before the refusal.
    auto huge = step_.Init(*ctx_, &init, &partial);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().what(), "init segment larger than 16 MiB");
    EXPECT_EQ(huge.error().Kind(), core::ErrorKind::kTooLarge);
    EXPECT_LE(partial.Response.body.size(), std::size_t{16} << 20);
  }

  // A null init segment and one with an empty URI fail alike.
  EXPECT_EQ(step_.Init(*ctx_, nullptr).error().what(), "no init segment URI");
  hls::InitSegment noUri;
  EXPECT_EQ(step_.Init(*ctx_, &noUri).error().what(), "no init segment URI");
}

// A 404 key is no error; only a body over 1024 bytes sets Error, and at most 1024 bytes are kept.
TEST_F(StepTest, KeyIsKeptWholeAndBounded) {
  TestServer server;
  const std::string key(16, 'k');
  server.Serve("/k.key", key, "application/octet-stream");
  server.Status("/gone.key", 404);
  server.Serve("/big.key", std::string(2048, 'x'), "application/octet-stream");

  const hls::FetchResult ok = step_.Key(*ctx_, server.Url("/k.key"));
  ASSERT_FALSE(ok.Error.has_value()) << ok.Error->what();
  EXPECT_EQ(ok.Response.body, key);

  // Any status is data, as for a segment.
  const hls::FetchResult gone = step_.Key(*ctx_, server.Url("/gone.key"));
  EXPECT_FALSE(gone.Error.has_value());
  EXPECT_EQ(gone.Response.status, 404);

  const hls::FetchResult big = step_.Key(*ctx_, server.Url("/big.key"));
  ASSERT_TRUE(big.Error.has_value());
  EXPECT_EQ(big.Error->Kind(), core::ErrorKind::kTooLarge);
  EXPECT_EQ(big.Error->what(), "key larger than 1024 bytes");
  EXPECT_LE(big.Response.body.size(), std::size_t{1024});
}

// The parser supplies the timeout, headers and reload query. The parsed playlist's URL keeps the
// query, while segment URIs resolve against the path without it.
TEST_F(StepTest, ReloadSendsTheLoadAsMadeOnTheFetchersConnections) {
  TestServer server;
  server.Serve("/live.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2,\nseg7.ts\n",
               "application/vnd.apple.mpegurl");
  hls::Parser parser(5s, {{"X-Run", "r1"}});
  // Its own step, gone before the server: an idle kept-alive connection would hold the
  // server's shutdown for its read timeout.
  hls::Fetcher fetcher{{}};
  analyze::Step step{config_, fetcher};
  hls::PlaylistLoad load =
      parser.Load(server.Url("/live.m3u8"), {.query = "_HLS_msn=8", .previous = nullptr});
  auto got = load.Finish(step.Reload(*ctx_, load));
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_TRUE(got->media);
  EXPECT_EQ(got->media->URL, server.Url("/live.m3u8") + "?_HLS_msn=8");
  ASSERT_EQ(got->media->Segments.size(), 1u);
  EXPECT_EQ(got->media->Segments[0].URL, server.Url("/seg7.ts"));
  // The parser's parts of the request (its headers, the reload's query) went out as made.
  const auto seen = server.LastRequest("/live.m3u8");
  ASSERT_TRUE(seen);
  // A single X-Run value shows the header was neither dropped nor sent twice.
  EXPECT_EQ(seen->Values("X-Run"), std::vector<std::string>{"r1"});
}

}  // namespace
