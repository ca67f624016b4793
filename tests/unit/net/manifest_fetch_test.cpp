/*
 * Checks analyze::LoadPlaylists and analyze::LoadMedia against a local TestServer. A playlist
 * fetch succeeds only on status 200 and resolves relative URIs against the URL it was finally
 * served from. It fails with a typed error on a redirect loop, a truncated body, a timeout or a
 * body over the size limit. Each test builds an hls::Parser from a timeout, a header list and, in
 * one test, a size limit in bytes, and passes it with the fixture's background context.
 * LoadPlaylists fills a master or a media pointer, while LoadMedia returns only a media playlist
 * and refuses a master.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "analyze/step.hpp"
#include "core/context.hpp"
#include "hls/manifest.hpp"
#include "net/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

// Two variants with relative URIs, to check that they resolve against the served URL.
constexpr const char* kMaster =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
    "low/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\n"
    "high/index.m3u8\n";

// The segments cover each URI form: relative, relative into a subdirectory, absolute path and full
// URL, plus a relative init segment.
constexpr const char* kMedia =
    "#EXTM3U\n"
    "#EXT-X-TARGETDURATION:4\n"
    "#EXT-X-MAP:URI=\"init.mp4\"\n"
    "#EXTINF:4.0,\n"
    "seg-0.m4s\n"
    "#EXTINF:4.0,\n"
    "sub/seg-1.m4s\n"
    "#EXTINF:4.0,\n"
    "/abs/seg-2.m4s\n"
    "#EXTINF:4.0,\n"
    "https://cdn.example/seg-3.m4s\n"
    "#EXT-X-ENDLIST\n";

class ManifestFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BypassProxyForLoopback(); }
  // Background context: no deadline and no cancel, so only the parser's own timeout applies.
  core::Context::Ptr ctx_ = core::Context::Background();
};

// Any status other than 200 is a kHttp error worded HTTP <code>: <status line>, even 206. The 304
// carries no body, and only the prefix of its message is checked.
TEST_F(ManifestFetchTest, StatusOtherThan200IsAnError) {
  struct Case {
    int status;
    std::string want;
    bool exact;
  };
  const std::vector<Case> cases = {
      {404, "HTTP 404: 404 Not Found", true},
      {206, "HTTP 206: 206 Partial Content", true},
      {500, "HTTP 500: 500 Internal Server Error", true},
      {304, "HTTP 304", false},
  };
  TestServer server;
  hls::Parser parser(5s, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string path = "/s" + std::to_string(c.status) + ".m3u8";
    // A playlist body must not rescue a bad status.
    server.Status(path, c.status, c.status == 304 ? "" : kMedia);
    auto got = analyze::LoadPlaylists(*ctx_, parser, server.Url(path));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Kind(), core::ErrorKind::kHttp);
    if (c.exact) {
      EXPECT_EQ(got.error().what(), c.want);
    } else {
      EXPECT_TRUE(got.error().what().starts_with(c.want)) << got.error().what();
    }
  }
}

// Relative URIs resolve against where the redirect led, as players do; the playlist keeps
// the URL asked for.
TEST_F(ManifestFetchTest, RedirectedPlaylistResolvesAgainstWhereItWasServed) {
  TestServer server;
  server.Redirect("/live/stream.m3u8", "/elsewhere/deep/media.m3u8");
  server.Serve("/elsewhere/deep/media.m3u8", kMedia);
  server.Redirect("/live/master.m3u8", "/hop.m3u8");
  server.Redirect("/hop.m3u8", "/elsewhere/deep/master.m3u8");  // two hops
  server.Serve("/elsewhere/deep/master.m3u8", kMaster);
  server.Serve("/direct/media.m3u8", kMedia);
  hls::Parser parser(5s, {});

  const std::string mediaUrl = server.Url("/live/stream.m3u8");
  auto media = analyze::LoadPlaylists(*ctx_, parser, mediaUrl);
  ASSERT_TRUE(media.has_value()) << media.error().what();
  ASSERT_NE(media->media, nullptr);
  // The playlist keeps the URL it was asked for, not the redirect target.
  EXPECT_EQ(media->media->URL, mediaUrl);
  std::vector<std::string> urls;
  for (const auto& s : media->media->Segments) urls.push_back(s.URL);
  // seg-0 and sub/seg-1 resolve under /elsewhere/deep/, /abs/seg-2 keeps its path on the same
  // host, and the full URL is kept as it is.
  EXPECT_EQ(urls, (std::vector<std::string>{
                      server.Url("/elsewhere/deep/seg-0.m4s"),
                      server.Url("/elsewhere/deep/sub/seg-1.m4s"),
                      server.Url("/abs/seg-2.m4s"),
                      "https://cdn.example/seg-3.m4s",
                  }));
  ASSERT_NE(media->media->InitSegment, nullptr);
  EXPECT_EQ(media->media->InitSegment->URI, server.Url("/elsewhere/deep/init.mp4"));

  // The master arrives after two redirects, and its variants resolve against the directory of the
  // last hop.
  auto master = analyze::LoadPlaylists(*ctx_, parser, server.Url("/live/master.m3u8"));
  ASSERT_TRUE(master.has_value()) << master.error().what();
  ASSERT_NE(master->master, nullptr);
  EXPECT_EQ(master->master->URL, server.Url("/live/master.m3u8"));
  ASSERT_EQ(master->master->Variants.size(), 2u);
  EXPECT_EQ(master->master->Variants[0].URL, server.Url("/elsewhere/deep/low/index.m3u8"));
  EXPECT_EQ(master->master->Variants[1].URL, server.Url("/elsewhere/deep/high/index.m3u8"));

  // Without a redirect the base is the URL itself.
  auto direct = analyze::LoadPlaylists(*ctx_, parser, server.Url("/direct/media.m3u8"));
  ASSERT_TRUE(direct.has_value()) << direct.error().what();
  EXPECT_EQ(direct->media->Segments[0].URL, server.Url("/direct/seg-0.m4s"));
}

// Two playlists redirect to each other; the error reports too many redirects and names the last
// URL reached.
TEST_F(ManifestFetchTest, RedirectLoopNamesTheLastUrl) {
  TestServer server;
  server.Redirect("/a.m3u8", "/b.m3u8");
  server.Redirect("/b.m3u8", "/a.m3u8");
  hls::Parser parser(5s, {});
  auto got = analyze::LoadPlaylists(*ctx_, parser, server.Url("/a.m3u8"));
  ASSERT_FALSE(got.has_value());
  const std::string what = got.error().what();
  EXPECT_NE(what.find("too many redirects"), std::string::npos) << what;
  // The chain of eleven answers from a.m3u8 ends on b.m3u8.
  EXPECT_NE(what.find("last at " + server.Url("/b.m3u8") + ": "), std::string::npos) << what;
}

// The head announces 1000 bytes, but only a fragment follows: the error gets the reading manifest:
// prefix and keeps the kEof kind.
TEST_F(ManifestFetchTest, TruncatedBodyIsAReadError) {
  TestServer server;
  server.Truncated("/short.m3u8", 1000, "#EXTM3U\n#EXT");
  hls::Parser parser(5s, {});
  auto got = analyze::LoadPlaylists(*ctx_, parser, server.Url("/short.m3u8"));
  ASSERT_FALSE(got.has_value());
  const std::string text = got.error().what();
  EXPECT_TRUE(text.starts_with("reading manifest: ")) << text;
  EXPECT_NE(text.find("unexpected EOF"), std::string::npos) << text;
  EXPECT_EQ(got.error().Kind(), core::ErrorKind::kEof);
}

// The master is refused with a fixed message, and the media playlist loads with its four segments.
TEST_F(ManifestFetchTest, FetchMediaRefusesAMaster) {
  TestServer server;
  server.Serve("/master.m3u8", kMaster);
  server.Serve("/media.m3u8", kMedia);
  hls::Parser parser(5s, {});
  auto master = analyze::LoadMedia(*ctx_, parser, server.Url("/master.m3u8"));
  ASSERT_FALSE(master.has_value());
  EXPECT_EQ(master.error().what(), "URL is a master playlist, not a media playlist");

  auto media = analyze::LoadMedia(*ctx_, parser, server.Url("/media.m3u8"));
  ASSERT_TRUE(media.has_value()) << media.error().what();
  EXPECT_EQ((*media)->Segments.size(), 4u);
}

// Headers given to the parser go out on the playlist request: x-token is sent as X-Token, and the
// given User-Agent replaces the client's default.
TEST_F(ManifestFetchTest, CustomHeadersReachTheServer) {
  TestServer server;
  server.Serve("/media.m3u8", kMedia);
  hls::Parser parser(5s, {{"x-token", "abc"}, {"User-Agent", "probe/2"}});
  auto got = analyze::LoadPlaylists(*ctx_, parser, server.Url("/media.m3u8"));
  ASSERT_TRUE(got.has_value()) << got.error().what();
  const auto req = server.LastRequest("/media.m3u8");
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->Names("X-Token"), std::vector<std::string>{"X-Token"});
  EXPECT_EQ(req->Values("X-Token"), std::vector<std::string>{"abc"});
  EXPECT_EQ(req->Values("User-Agent"), std::vector<std::string>{"probe/2"});
}

// The parser's 300 ms timeout, not the 30 s server delay, bounds the call and ends it as kTimeout.
TEST_F(ManifestFetchTest, TimeoutAppliesToThePlaylistRequest) {
  TestServer server;
  server.DelayHeaders("/slow.m3u8", 30s, kMedia);
  hls::Parser parser(300ms, {});
  const auto start = std::chrono::steady_clock::now();
  auto got = analyze::LoadPlaylists(*ctx_, parser, server.Url("/slow.m3u8"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind(), core::ErrorKind::kTimeout) << got.error().what();
}

// A body past the limit is refused as soon as it is announced or counted, never read to
// its end; one at the limit is read. The status still comes first.
TEST_F(ManifestFetchTest, PlaylistOverTheLimitIsRefused) {
  TestServer server;
  // 25 bytes of playlist text plus 998 c's and a newline make 25 + 998 + 1 = 1024 bytes, exactly
  // the limit; one-over adds a newline, making 1025.
  std::string atLimit = "#EXTM3U\n#EXTINF:4,\na.ts\n#";
  atLimit += std::string(1023 - atLimit.size(), 'c') + "\n";
  server.Serve("/at-limit.m3u8", atLimit);
  server.Serve("/one-over.m3u8", atLimit + "\n");
  server.EndlessPlaylist("/endless.m3u8");
  server.EndlessPlaylist("/announced.m3u8", std::size_t{1} << 30);
  server.Handle("/missing.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(std::string(4096, 'x'), "text/html");
  });
  // The third argument is the size limit in bytes, and the error states it as 1 KiB.
  hls::Parser parser(10s, {}, 1024);
  auto ok = analyze::LoadPlaylists(*ctx_, parser, server.Url("/at-limit.m3u8"));
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  EXPECT_TRUE(ok->media);
  for (const char* path : {"/one-over.m3u8", "/endless.m3u8", "/announced.m3u8"}) {
    SCOPED_TRACE(path);
    auto r = analyze::LoadPlaylists(*ctx_, parser, server.Url(path));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), "playlist larger than 1 KiB (--max-playlist-size)");
    EXPECT_EQ(r.error().Kind(), core::ErrorKind::kTooLarge);
  }
  // The 404 with a 4096-byte body is reported by its status, not its size, since the status is
  // checked first.
  auto missing = analyze::LoadPlaylists(*ctx_, parser, server.Url("/missing.m3u8"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().what(), "HTTP 404: 404 Not Found");
  // The default limit is the one the flag documents.
  hls::Parser defaults(10s, {});
  // Without a limit argument the default is 64 MiB, and the 1<<30-byte announcement still exceeds
  // it.
  auto big = analyze::LoadPlaylists(*ctx_, defaults, server.Url("/announced.m3u8"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().what(), "playlist larger than 64 MiB (--max-playlist-size)");
}

}  // namespace
