/*
 * Tests a playlist load whose request is sent by a different client. Parser::Load builds a
 * PlaylistLoad holding the request: the URL with the extra query, the parser's headers, the CMCD
 * data and the TLS setting. The caller sends that request with another net::HttpClient and hands
 * the answer back to Finish. Finish judges the answer as the parser's own loads are judged and
 * parses it. For a delta update it merges the result onto the previous playlist it was given. The
 * CMCD reporter attached to the parser learns the playlist under the variant URL.
 */
#include "hls/loader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyze/step.hpp"
#include "core/context.hpp"
#include "hls/cmcd_reporter.hpp"
#include "net/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

constexpr const char* kMaster =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=194016,CODECS=\"avc1.64001e,mp4a.40.2\"\n"
    "240p/index.m3u8\n";

constexpr const char* kVariant =
    "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
    "#EXTINF:4,\ns7.ts\n#EXTINF:4,\ns8.ts\n";

class LoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::BypassProxyForLoopback(); }
  core::Context::Ptr ctx_ = core::Context::Background();
};

// The segments' transport: another client, one that does not verify TLS. Made after the
// test's server, so that its connections close before the server stops.
net::ClientOptions otherClient() { return net::ClientOptions{.timeout = 5s, .verifyTls = false}; }

// Returns the first header with that name, or "" when there is none, so a missing header and an
// empty one read the same.
std::string headerValue(const net::Request& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// A blocking reload is sent by the segments' client, yet carries what every playlist load
// does, and the run's CMCD learns the variant under its own URL, not the reload's.
TEST_F(LoaderTest, ReloadSentByAnotherClientIsAPlaylistLoad) {
  TestServer server;
  net::HttpClient other(otherClient());
  server.Serve("/master.m3u8", kMaster);
  std::mutex mu;
  std::multimap<std::string, std::string> asked;
  // The handler runs while the test is blocked in Get, and the test reads its record afterwards,
  // so the copy is guarded by a mutex.
  server.Handle("/240p/index.m3u8", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      asked = req.params;
    }
    res.set_content(kVariant, "application/vnd.apple.mpegurl");
  });
  auto cmcd = std::make_shared<hls::cmcd::Reporter>(
      hls::cmcd::Settings{.mode = hls::cmcd::Mode::kHeader, .sessionID = "S", .contentID = ""},
      true);
  hls::Parser parser(5s, {{"X-Run", "r1"}});
  parser.SetCmcd(cmcd);
  // Loading the master through the same parser first lets the reporter learn the variant's bitrate
  // and codecs before the reload.
  ASSERT_TRUE(analyze::LoadPlaylists(*ctx_, parser, server.Url("/master.m3u8")));

  const std::string variant = server.Url("/240p/index.m3u8");
  hls::PlaylistLoad load =
      parser.Load(variant, {.query = "_HLS_msn=8&_HLS_part=0", .previous = nullptr});
  EXPECT_EQ(load.Url(), variant + "?_HLS_msn=8&_HLS_part=0");
  // The request itself asks for TLS verification, though the client that sends it was built
  // without it.
  EXPECT_EQ(load.Request().verifyTls, std::optional<bool>(true));
  auto loaded = load.Finish(other.Get(*ctx_, load.Request()));
  ASSERT_TRUE(loaded) << loaded.error().what();
  ASSERT_TRUE(loaded->media);

  {
    std::lock_guard lock(mu);
    // The server sees only the two low-latency parameters, because in header mode the CMCD data
    // goes in headers, not in a CMCD= argument.
    EXPECT_EQ(asked,
              (std::multimap<std::string, std::string>{{"_HLS_msn", "8"}, {"_HLS_part", "0"}}));
  }
  const auto seen = server.LastRequest("/240p/index.m3u8");
  ASSERT_TRUE(seen);
  // Both the parser's configured header and the playlist object type reach the server on a request
  // sent by the other client.
  EXPECT_EQ(seen->Values("X-Run"), std::vector<std::string>{"r1"});
  EXPECT_EQ(seen->Values("CMCD-Object"), std::vector<std::string>{"ot=m"});

  const hls::MediaPlaylist& m = *loaded->media;
  // The playlist keeps the reload URL with its query, yet segment URIs still resolve against the
  // variant's directory.
  EXPECT_EQ(m.URL, load.Url());
  ASSERT_EQ(m.Segments.size(), 2u);
  EXPECT_EQ(m.Segments[0].URL, server.Url("/240p/s7.ts"));
  EXPECT_EQ(m.BodyBytes, static_cast<std::int64_t>(std::string_view(kVariant).size()));
  // No merge took place, so the bytes received equal the parsed body.
  EXPECT_EQ(m.WireBytes, m.BodyBytes);
  EXPECT_FALSE(load.IsDelta());

  // The variant's bitrate and object type reach its segments only when the reload was
  // filed under the variant's URL.
  net::Request segment;
  cmcd->Segment(m.Segments[0], segment);
  // tb=194 because the master lists only this one variant, and d=4000 comes from the #EXTINF:4 of
  // s7.
  EXPECT_EQ(headerValue(segment, "CMCD-Object"), "br=194,d=4000,ot=av,tb=194");
}

// With the playlist last read, a delta update comes back whole; one that the playlist
// cannot fill is refused, and the caller can tell it was a delta (its next reload is full).
TEST_F(LoaderTest, DeltaUpdateIsMergedOntoThePreviousPlaylist) {
  const hls::Parser parser(5s, {});
  // The playlist is parsed under the same URL as the delta, so its segment URLs resolve the same
  // way. It holds four segments, numbered from first to first+3.
  auto lastRead = [&](const std::string& url, int first) {
    std::string text =
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (int n = first; n < first + 4; ++n) text += "#EXTINF:4,\ns" + std::to_string(n) + ".ts\n";
    auto r = parser.Parse(url, text);
    EXPECT_TRUE(r && r->media);
    return r && r->media ? std::shared_ptr<const hls::MediaPlaylist>(r->media) : nullptr;
  };
  // The media sequence is 8 with two segments skipped, so the listed segments are numbered from
  // 10.
  const std::string delta =
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:8\n"
      "#EXT-X-SKIP:SKIPPED-SEGMENTS=2\n"
      "#EXTINF:4,\ns10.ts\n#EXTINF:4,\ns11.ts\n#EXTINF:4,\ns12.ts\n";
  TestServer server;
  net::HttpClient other(otherClient());
  server.Serve("/v/index.m3u8", delta);
  const std::string url = server.Url("/v/index.m3u8");

  struct Case {
    const char* name;
    std::shared_ptr<const hls::MediaPlaylist> previous;
    bool ok;
    bool isDelta;
    std::vector<std::int64_t> sequences;
    bool stillMarked;
  };
  // A previous playlist of 7..10 covers the skipped 8 and 9, giving 8..12 with the skip cleared.
  // 20..23 does not cover them, so the merge is refused. With no previous playlist the body is
  // taken as read: 10..12, with Skip still set.
  const Case cases[] = {
      {"lined up: the skipped two come from the previous playlist",
       lastRead(url, 7),
       true,
       true,
       {8, 9, 10, 11, 12},
       false},
      {"not lined up: refused", lastRead(url, 20), false, true, {}, false},
      {"no previous playlist: the delta as read", nullptr, true, false, {10, 11, 12}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls::PlaylistLoad load = parser.Load(url, {.query = "_HLS_skip=YES", .previous = c.previous});
    auto got = load.Finish(other.Get(*ctx_, load.Request()));
    // IsDelta is true only when a previous playlist was given, and it stays true even when the
    // merge is refused.
    EXPECT_EQ(load.IsDelta(), c.isDelta);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().Kind(), core::ErrorKind::kParse);
      continue;
    }
    ASSERT_TRUE(got->media);
    std::vector<std::int64_t> sequences;
    for (const auto& s : got->media->Segments) sequences.push_back(s.Sequence);
    EXPECT_EQ(sequences, c.sequences);
    EXPECT_EQ(got->media->Skip.has_value(), c.stillMarked);
    // WireBytes counts the delta as received, even when the merged playlist holds more segments
    // than the delta lists.
    EXPECT_EQ(got->media->WireBytes, static_cast<std::int64_t>(delta.size()));
    EXPECT_EQ(got->media->Segments.back().URL, server.Url("/v/s12.ts"));
  }
}

// The answer is judged whichever client sent it, as the parser's own loads are.
TEST_F(LoaderTest, AnswerJudgedAsEveryLoad) {
  TestServer server;
  net::HttpClient other(otherClient());
  server.Status("/gone.m3u8", 404, kVariant);
  server.Serve("/text.m3u8", "#EXTINF:4,\ns7.ts\n");
  // The third argument caps the playlist size in bytes. The 17-byte body of /text.m3u8 goes one
  // byte over it.
  const hls::Parser parser(5s, {}, 16);
  struct Case {
    const char* path;
    core::ErrorKind kind;
    const char* want;
  };
  const Case cases[] = {
      {"/gone.m3u8", core::ErrorKind::kHttp, "HTTP 404: 404 Not Found"},
      {"/text.m3u8", core::ErrorKind::kTooLarge,
       "playlist larger than 16 bytes (--max-playlist-size)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    hls::PlaylistLoad load =
        parser.Load(server.Url(c.path), {.query = "_HLS_msn=1", .previous = nullptr});
    auto got = load.Finish(other.Get(*ctx_, load.Request()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Kind(), c.kind);
    EXPECT_EQ(got.error().what(), c.want);
  }
}

}  // namespace
