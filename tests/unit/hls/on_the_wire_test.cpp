/*
 * Tests that hls::OnTheWire turns a fetch::Request and the run's carried settings into the
 * net::Request that is actually sent: its URL, headers, Range, body limit, TLS check and body
 * sink. The request() helper builds the inputs, and headerOf reads back a single header while
 * failing the test if that name appears more than once. The first test primes a CMCD reporter with
 * a parsed ladder and media playlist, so segment rows can report bitrate. The other tests cover a
 * run with neither CMCD nor insecure set, and CMCD in query mode with a body sink.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hls/cmcd_reporter.hpp"
#include "hls/loader.hpp"
#include "hls/request.hpp"

namespace {

using fetch::Kind;

// Compares names exactly, so the case must match. It returns nullopt when the header is absent. A
// second match is recorded as a test failure, and the later value is the one returned.
std::optional<std::string> headerOf(const net::Request& req, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : req.headers) {
    if (key == name) {
      EXPECT_FALSE(found) << name << " sent twice";
      found = value;
    }
  }
  return found;
}

// The defaults give no range, a limit of 0, sequence 0 and zero duration. The playlist, reload and
// key rows rely on these defaults.
fetch::Request request(Kind kind, std::string url, std::optional<fetch::Range> range = {},
                       std::int64_t limit = 0, std::int64_t sequence = 0, double durationSec = 0) {
  fetch::Request r;
  r.url = std::move(url);
  r.kind = kind;
  r.range = range;
  r.limit = limit;
  r.sequence = sequence;
  r.durationSec = durationSec;
  return r;
}

// Every kind through the one function, on a run that has loaded a ladder and one of its
// media playlists, sends CMCD as headers and was told not to verify certificates.
TEST(OnTheWire, EachKindCarriesItsObjectTypeHeadersLimitRangeAndTls) {
  hls::cmcd::Reporter cmcd({.mode = hls::cmcd::Mode::kHeader, .sessionID = "S", .contentID = ""},
                           true);
  const hls::Parser parser(std::chrono::seconds(1), {});
  auto master = parser.Parse("http://h/master.m3u8",
                             "#EXTM3U\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=194016,CODECS=\"avc1.64001e,mp4a.40.2\"\n"
                             "240p/index.m3u8\n");
  auto media = parser.Parse("http://h/240p/index.m3u8",
                            "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
                            "#EXTINF:4,\ns7.mp4\n#EXTINF:4,\ns8.mp4\n");
  ASSERT_TRUE(master && media);
  // Both playlists must be loaded before the table runs. The segment, part and hint rows expect
  // br=194 and tb=194, which come from the ladder's BANDWIDTH=194016, about 194 kbps.
  cmcd.Loaded("http://h/master.m3u8", *master);
  cmcd.Loaded("http://h/240p/index.m3u8", *media);
  const std::map<std::string, std::string> headers{{"X-Run", "r1"}};
  // The headers and cmcd fields hold pointers, so the map and the reporter must outlive every
  // OnTheWire call below. With insecure set, verification is off only for the rows whose verifyTls
  // is false.
  const hls::Carried carried{.headers = &headers, .cmcd = &cmcd, .insecure = true};

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string s7 = "http://h/240p/s7.mp4";
  struct Case {
    const char* name;
    fetch::Request asked;
    std::string object;  // CMCD-Object
    std::optional<std::string> range;
    bool verifyTls;
  };
  // Ranges are {length, offset}. Segment {1000, 2000} becomes the inclusive bytes=2000-2999, since
  // 2000+1000-1 = 2999. Part {500, 0} becomes bytes=0-499. The durations show as milliseconds: 4 s
  // gives d=4000 and 0.5 s gives d=500.
  const std::vector<Case> cases = {
      {"playlist", request(Kind::kPlaylist, "http://h/master.m3u8", {}, 64), "ot=m", {}, true},
      {"reload", request(Kind::kReload, "http://h/240p/index.m3u8", {}, 64), "ot=m", {}, true},
      // Sent on the segments' connections, which do not verify: the playlist still does.
      {"blocking reload",
       request(Kind::kBlockingReload, "http://h/240p/index.m3u8?_HLS_msn=9", {}, 64),
       "ot=m",
       {},
       true},
      {"segment", request(Kind::kSegment, s7, fetch::Range{1000, 2000}, 0, 7, 4),
       "br=194,d=4000,ot=av,tb=194", "bytes=2000-2999", false},
      {"part", request(Kind::kPart, s7, fetch::Range{500, 0}, 0, 7, 0.5),
       "br=194,d=500,ot=av,tb=194", "bytes=0-499", false},
      // A hint with no length reads to the end: the last byte is held to the int64 limit.
      {"hint", request(Kind::kHint, s7, fetch::Range{kMax - 10, 20}, 0, 7, 0.5),
       "br=194,d=500,ot=av,tb=194", "bytes=20-9223372036854775807", false},
      {"init",
       request(Kind::kInit, "http://h/240p/init.mp4", fetch::Range{720, 0}, hls::kMaxInitBytes),
       "ot=i", "bytes=0-719", false},
      {"key",
       request(Kind::kKey, "http://h/k.key", {}, hls::kMaxKeyBytes),
       "d=0,tb=194",
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const net::Request got = hls::OnTheWire(c.asked, carried);
    // Header mode: the URL goes out as asked.
    EXPECT_EQ(got.url, c.asked.url);
    EXPECT_EQ(headerOf(got, "X-Run"), "r1");
    EXPECT_EQ(headerOf(got, "CMCD-Object"), c.object);
    EXPECT_EQ(headerOf(got, "Range"), c.range);
    // The body cap is copied unchanged from the request's limit: 64 for the playlist rows and 0
    // for segments.
    EXPECT_EQ(got.maxBodyBytes, c.asked.limit);
    EXPECT_EQ(got.verifyTls, c.verifyTls);
  }
}

// With no reporter and insecure left unset, every kind gets only the run's headers and keeps
// certificate checks on.
TEST(OnTheWire, WithoutCmcdOrInsecureOnlyTheRunsHeaders) {
  const std::map<std::string, std::string> headers{{"X-Run", "r1"}};
  for (Kind kind : {Kind::kPlaylist, Kind::kSegment, Kind::kInit, Kind::kKey}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const net::Request got =
        hls::OnTheWire(request(kind, "http://h/x", {}, 0, 7, 4), {.headers = &headers});
    EXPECT_EQ(got.url, "http://h/x");
    // Comparing the whole header list shows that no CMCD or Range header was added.
    EXPECT_EQ(got.headers, (std::vector<std::pair<std::string, std::string>>{{"X-Run", "r1"}}));
    EXPECT_EQ(got.verifyTls, true);
  }
}

// In query mode CMCD rides on the URL, and a body sink and kept body pass through.
TEST(OnTheWire, QueryModeMarksTheUrlAndTheBodyGoesWhereAsked) {
  hls::cmcd::Reporter cmcd({.mode = hls::cmcd::Mode::kQuery, .sessionID = "S", .contentID = ""},
                           false);
  std::size_t fed = 0;
  fetch::Request asked = request(Kind::kInit, "http://h/init.mp4");
  asked.keepBody = true;
  auto feed = [&fed](net::Chunk chunk) { fed += chunk.size(); };
  asked.sink = feed;
  const net::Request got = hls::OnTheWire(asked, {.cmcd = &cmcd});
  EXPECT_TRUE(got.url.starts_with("http://h/init.mp4?CMCD=")) << got.url;
  // ot=i sits inside the CMCD query value, so its '=' is percent-encoded as %3D.
  EXPECT_NE(got.url.find("ot%3Di"), std::string::npos) << got.url;
  EXPECT_TRUE(got.headers.empty());
  EXPECT_TRUE(got.keepBody);
  ASSERT_TRUE(got.onChunk);
  const std::uint8_t bytes[3] = {1, 2, 3};
  // Feeding three bytes through onChunk must reach the test's lambda, which shows the request's
  // sink was forwarded.
  got.onChunk(net::Chunk(bytes));
  EXPECT_EQ(fed, 3u);
}

}  // namespace
