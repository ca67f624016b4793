/*
 * Tests CMCD encoding and the reporter that puts CMCD data on requests. The encoding tests pin the
 * wire text: keys in name order, strings quoted with escapes, true booleans as bare keys, and zero
 * as a value. They also pin the split of that text into three header fields and its form as a
 * query argument. The reporter tests parse real playlists with hls::Parser and feed the reporter
 * Loaded and Fetched calls in order. They then check what Playlist, Segment and Init put on a
 * net::Request, because the reporter's startup flag, stream type, throughput and known variants
 * change with those earlier calls.
 */
#include "hls/cmcd.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hls/cmcd_reporter.hpp"
#include "hls/manifest.hpp"
#include "hls/segment.hpp"

namespace {

using hls::cmcd::Data;

using Fields = std::vector<std::pair<std::string, std::string>>;

/// Every key this tool sends, each with a value.
Data everyKey() {
  // The expected strings in the later tests depend on these exact values, one for each key.
  return Data{.br = 3200,
              .cid = "movie-7",
              .d = 4004,
              .mtp = 25400,
              .nor = "seg_2.ts",
              .ot = "v",
              .sf = "h",
              .sid = "6e2fb550-c457-11e9-bb97-0800200c9a66",
              .st = "l",
              .su = true,
              .tb = 6000,
              .v = 1};
}

TEST(CmcdEncodeTest, KeysSortedQuotedAndBare) {
  struct Case {
    const char* name;
    Data data;
    std::string want;
  };
  // cid holds a quote and a backslash and sid a lone backslash; each of these gains a backslash
  // before it in the output.
  Data escaped;
  escaped.cid = R"(a"b\c)";
  escaped.sid = R"(\)";
  Data nextElsewhere;
  // The slashes, the space, the ? and the = are percent-encoded inside the quotes, so the value
  // cannot break the comma-separated list.
  nextElsewhere.nor = "../720p/seg 1.ts?x=1";
  Data zero;
  // mtp=0 still appears as a key, but su=false drops su entirely; members left unset add nothing.
  zero.mtp = 0;
  zero.su = false;
  const Case cases[] = {
      {"every key, in name order", everyKey(),
       R"(br=3200,cid="movie-7",d=4004,mtp=25400,nor="seg_2.ts",ot=v,sf=h,)"
       R"(sid="6e2fb550-c457-11e9-bb97-0800200c9a66",st=l,su,tb=6000,v=1)"},
      {"quotes and backslashes escaped", escaped, R"(cid="a\"b\\c",sid="\\")"},
      {"next object URL-encoded inside its quotes", nextElsewhere,
       R"(nor="..%2F720p%2Fseg%201.ts%3Fx%3D1")"},
      {"zero is a value, false is no key", zero, "mtp=0"},
      {"nothing set", Data{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole string is compared, so key order and separators are checked along with the values.
    EXPECT_EQ(hls::cmcd::Encode(c.data), c.want);
  }
}

TEST(CmcdEncodeTest, HeaderFieldsByKeyTable) {
  // The key table puts each key under one header. Within a header the keys stay in name order, and
  // the pairs come out as Object, then Request, then Session.
  EXPECT_EQ(
      hls::cmcd::HeaderFields(everyKey()),
      (Fields{{"CMCD-Object", "br=3200,d=4004,ot=v,tb=6000"},
              {"CMCD-Request", R"(mtp=25400,nor="seg_2.ts",su)"},
              {"CMCD-Session",
               R"(cid="movie-7",sf=h,sid="6e2fb550-c457-11e9-bb97-0800200c9a66",st=l,v=1)"}}));
  Data playlist;
  playlist.ot = "m";
  playlist.sf = "h";
  // A header with no keys is left out: ot and sf alone give two pairs, and empty Data gives none.
  EXPECT_EQ(hls::cmcd::HeaderFields(playlist),
            (Fields{{"CMCD-Object", "ot=m"}, {"CMCD-Session", "sf=h"}}));
  EXPECT_TRUE(hls::cmcd::HeaderFields(Data{}).empty());
}

TEST(CmcdEncodeTest, QueryArgumentKeepsTheURL) {
  Data d;
  d.ot = "v";
  d.cid = R"(a"b)";
  // The argument is the Encode text percent-encoded once more. So cid="a\"b",ot=v becomes %22 for
  // each quote, %5C for the backslash, %3D for each = and %2C for the comma.
  const std::string arg = "CMCD=cid%3D%22a%5C%22b%22%2Cot%3Dv";
  struct Case {
    const char* url;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/a.ts", "http://h/a.ts?" + arg},
      {"http://h/a.ts?token=x%2Fy", "http://h/a.ts?token=x%2Fy&" + arg},
      {"http://h/a.ts?", "http://h/a.ts?" + arg},
      {"http://h/a.ts?t=1&", "http://h/a.ts?t=1&" + arg},
      {"http://h/a.ts?t=1#frag", "http://h/a.ts?t=1&" + arg + "#frag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(hls::cmcd::WithQuery(c.url, d), c.want);
  }
  // With nothing to send, the URL comes back unchanged and no CMCD= argument is added.
  EXPECT_EQ(hls::cmcd::WithQuery("http://h/a.ts?t=1", Data{}), "http://h/a.ts?t=1");
}

TEST(CmcdEncodeTest, RelativePath) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;
  };
  // The base's file name is dropped and the target's query is kept. Each base directory not shared
  // adds "../", so /live/480p to /vod/x needs two. A different port or scheme gives "", since no
  // relative path joins them.
  const Case cases[] = {
      {"http://h/live/480p/s1.ts", "http://h/live/480p/s2.ts", "s2.ts"},
      {"http://h/live/480p/s1.ts?t=1", "http://h/live/480p/s2.ts?t=2", "s2.ts?t=2"},
      {"http://h/live/480p/s1.ts", "http://h/live/720p/s2.ts", "../720p/s2.ts"},
      {"http://h/live/480p/s1.ts", "http://h/vod/x/s2.ts", "../../vod/x/s2.ts"},
      // A shared prefix that is not a whole directory name is not shared.
      {"http://h/a/bc/s1.ts", "http://h/a/b/s2.ts", "../b/s2.ts"},
      {"http://h/a/s1.ts", "http://h:8080/a/s2.ts", ""},
      {"http://h/a/s1.ts", "https://h/a/s2.ts", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(hls::cmcd::RelativePath(c.base, c.target), c.want);
  }
}

TEST(CmcdEncodeTest, SessionIDIsARandomUUID) {
  const std::string a = hls::cmcd::NewSessionID();
  ASSERT_EQ(a.size(), 36u) << a;
  // These checks match the layout of a version-4 UUID: 36 characters with hyphens at 8, 13, 18 and
  // 23.
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-') << a;
  // The version digit at 14 is '4', and the variant character at 19 is one of 8, 9, a or b.
  EXPECT_EQ(a[14], '4') << a;
  EXPECT_NE(std::string_view("89ab").find(a[19]), std::string_view::npos) << a;
  // Two calls must differ; an equal pair would suggest a fixed or unseeded value.
  EXPECT_NE(hls::cmcd::NewSessionID(), a);
}

TEST(CmcdReporterTest, ObjectTypeFromTheLadder) {
  // The second argument is the list of extra request headers, empty here.
  const hls::Parser parser(std::chrono::seconds(1), {});
  const auto loaded =
      parser.Parse("http://h/master.m3u8",
                   "#EXTM3U\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"en\",URI=\"a.m3u8\"\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"en\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.64001e,mp4a.40.2\"\n"
                   "muxed.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"hvc1.1,mp4a.40.2\","
                   "AUDIO=\"aac\"\n"
                   "apart.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"avc1.4d,mp4a\",AUDIO=\"in\"\n"
                   "group-without-uri.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"mp4a.40.5\"\n"
                   "audio.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=640x360\n"
                   "no-codecs.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
                   "unknown.m3u8\n");
  ASSERT_TRUE(loaded && loaded->master);
  const auto& m = *loaded->master;
  ASSERT_EQ(m.Variants.size(), 6u);
  // Muxed avc1 with mp4a gives "av". The same pair with an AUDIO group whose rendition has a URI
  // gives "v", because the audio comes from elsewhere. A group without a URI leaves the audio
  // inside the variant, so "av" again. mp4a alone gives "a", a RESOLUTION without CODECS gives
  // "av", and neither gives "".
  const char* want[] = {"av", "v", "av", "a", "av", ""};
  for (std::size_t i = 0; i < m.Variants.size(); ++i) {
    SCOPED_TRACE(m.Variants[i].URL);
    EXPECT_EQ(hls::cmcd::ObjectTypeOf(m, m.Variants[i]), want[i]);
  }
}

// Codecs no analyser reads still tell the object type; a text track adds no kind.
TEST(CmcdReporterTest, ObjectTypeFromCodecsTheAnalysersSkip) {
  const hls::Parser parser(std::chrono::seconds(1), {});
  const auto loaded =
      parser.Parse("http://h/master.m3u8",
                   "#EXTM3U\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"av01.0.08M.08, Opus\"\n"
                   "av1.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"dvh1.05.06,stpp.ttml.im1t\"\n"
                   "dv.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"fLaC\"\n"
                   "flac.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"stpp.ttml.im1t\"\n"
                   "text.m3u8\n");
  ASSERT_TRUE(loaded && loaded->master);
  const auto& m = *loaded->master;
  ASSERT_EQ(m.Variants.size(), 4u);
  // av01 with Opus gives "av". dvh1 with the stpp text track gives "v", since text adds no kind.
  // fLaC gives "a", and stpp alone gives "".
  const char* want[] = {"av", "v", "a", ""};
  for (std::size_t i = 0; i < m.Variants.size(); ++i) {
    SCOPED_TRACE(m.Variants[i].URL);
    EXPECT_EQ(hls::cmcd::ObjectTypeOf(m, m.Variants[i]), want[i]);
  }
}

TEST(CmcdReporterTest, ThroughputRoundedToHundreds) {
  // 1 s: bytes * 8 / 1000 kbps.
  constexpr std::int64_t kSecond = 1'000'000'000;
  // 3,143,750 bytes × 8 / 1000 over one second is 25,150 kbps, and the half rounds up to 25200.
  // 25,100 stays as it is. 48 kbps rounds down to 0. A zero duration yields 0 rather than a
  // division by zero.
  EXPECT_EQ(hls::cmcd::RoundedThroughputKbps(3'143'750, kSecond), 25200);  // 25150 kbps
  EXPECT_EQ(hls::cmcd::RoundedThroughputKbps(3'137'500, kSecond), 25100);  // 25100 kbps
  EXPECT_EQ(hls::cmcd::RoundedThroughputKbps(6'000, kSecond), 0);          // 48 kbps
  EXPECT_EQ(hls::cmcd::RoundedThroughputKbps(1'000, 0), 0);
}

TEST(CmcdReporterTest, UnmarkedServedFrom) {
  using hls::cmcd::Reporter;
  const std::string asked = "http://h/a/index.m3u8";
  const std::string sent = asked + "?CMCD=ot%3Dm";
  // Unmarked(served, sent, asked) works case by case. When the body came from the URL sent with
  // the CMCD argument, the URL asked for, without the argument, is returned. When no argument was
  // added, asked comes back as it is.
  EXPECT_EQ(Reporter::Unmarked(sent, sent, asked), asked);
  // A redirect leads elsewhere: that is where the body came from.
  EXPECT_EQ(Reporter::Unmarked("http://h/r/a/index.m3u8", sent, asked), "http://h/r/a/index.m3u8");
  EXPECT_EQ(Reporter::Unmarked(asked, asked, asked), asked);
}

/// The data a reporter in header mode puts on one request.
Fields headersOf(const std::function<void(net::Request&)>& put) {
  // The URL is set before and checked after, so the header mode must not touch it. The headers are
  // copied in the order req.headers iterates them.
  net::Request req;
  req.url = "http://h/unchanged";
  put(req);
  EXPECT_EQ(req.url, "http://h/unchanged");
  return Fields(req.headers.begin(), req.headers.end());
}

TEST(CmcdReporterTest, SegmentRequestsFollowTheRun) {
  // The second argument is false here, and until a playlist is loaded the session header carries
  // no st. In the query-mode test true gives st=l from the start.
  hls::cmcd::Reporter r({.mode = hls::cmcd::Mode::kHeader, .sessionID = "S", .contentID = "C"},
                        false);
  const hls::Parser parser(std::chrono::seconds(1), {});
  auto master = parser.Parse("http://h/master.m3u8",
                             "#EXTM3U\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=194016,CODECS=\"avc1.64001e,mp4a.40.2\"\n"
                             "240p/index.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=6000400,CODECS=\"avc1.640028\"\n"
                             "1080p/index.m3u8\n");
  auto media = parser.Parse("http://h/240p/index.m3u8",
                            "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
                            "#EXTINF:3.9996,\ns7.ts\n#EXTINF:4,\nsub/s8.ts\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(master && media);

  // Before any playlist: no stream type yet, startup.
  EXPECT_EQ(headersOf([&](net::Request& q) { r.Playlist(q); }),
            (Fields{{"CMCD-Object", "ot=m"},
                    {"CMCD-Request", "su"},
                    {"CMCD-Session", R"(cid="C",sf=h,sid="S",v=1)"}}));
  // Loaded must come before Segment. The master gives the variant bitrates and codecs. The media
  // playlist gives the segment list, and its ENDLIST makes st=v.
  r.Loaded("http://h/master.m3u8", *master);
  r.Loaded("http://h/240p/index.m3u8", *media);
  const auto& segs = media->media->Segments;
  // segs[0] is s7.ts at 3.9996 s, so d=4000 ms after rounding. br=194 is 194016 bps in kbps, and
  // ot=av comes from the variant's codecs. tb=6000 comes from the top variant's 6000400. nor is
  // s8's path relative to s7, with its slash encoded. su is present because nothing has been
  // fetched yet.
  EXPECT_EQ(headersOf([&](net::Request& q) { r.Segment(segs[0], q); }),
            (Fields{{"CMCD-Object", "br=194,d=4000,ot=av,tb=6000"},
                    {"CMCD-Request", R"(nor="sub%2Fs8.ts",su)"},
                    {"CMCD-Session", R"(cid="C",sf=h,sid="S",st=v,v=1)"}}));
  // A failed segment neither ends startup nor counts as throughput.
  hls::FetchResult failed;
  failed.Response.status = 503;
  failed.Size = 100;
  failed.DownloadTime = std::chrono::milliseconds(10);
  // The 503 result is ignored, so the next request still depends on the 200 that follows.
  r.Fetched(failed);
  hls::FetchResult arrived;
  arrived.Response.status = 200;
  arrived.Size = 250'000;  // 2,000 kbit in 0.5 s
  arrived.DownloadTime = std::chrono::milliseconds(500);
  r.Fetched(arrived);
  // After the 200, su is gone. mtp is 2,000 kbit over 0.5 s, which is 4000 kbps and already a
  // multiple of a hundred. segs[1] is the last segment, so no nor is sent.
  EXPECT_EQ(headersOf([&](net::Request& q) { r.Segment(segs[1], q); }),
            (Fields{{"CMCD-Object", "br=194,d=4000,ot=av,tb=6000"},
                    {"CMCD-Request", "mtp=4000"},
                    {"CMCD-Session", R"(cid="C",sf=h,sid="S",st=v,v=1)"}}));
  // A segment no loaded playlist lists: only what the run knows.
  hls::Segment stranger;
  // This URL is in no loaded playlist, so no br, ot or nor can be found for it. d comes from its
  // own 2 s Duration, and tb and mtp come from the run.
  stranger.URL = "http://h/other/s7.ts";
  stranger.Sequence = 7;
  stranger.Duration = 2;
  EXPECT_EQ(headersOf([&](net::Request& q) { r.Segment(stranger, q); }),
            (Fields{{"CMCD-Object", "d=2000,tb=6000"},
                    {"CMCD-Request", "mtp=4000"},
                    {"CMCD-Session", R"(cid="C",sf=h,sid="S",st=v,v=1)"}}));
  // An init request sends ot=i and no d or br.
  EXPECT_EQ(headersOf([&](net::Request& q) { r.Init(q); }),
            (Fields{{"CMCD-Object", "ot=i"},
                    {"CMCD-Request", "mtp=4000"},
                    {"CMCD-Session", R"(cid="C",sf=h,sid="S",st=v,v=1)"}}));
}

TEST(CmcdReporterTest, QueryModeAndLiveFromTheStart) {
  // Query mode with live from the start and an empty content ID. st=l is present before any
  // playlist is loaded, and cid is omitted. The CMCD argument joins the existing k=1 query, and no
  // headers are set.
  hls::cmcd::Reporter r({.mode = hls::cmcd::Mode::kQuery, .sessionID = "S", .contentID = ""}, true);
  net::Request req;
  req.url = "http://h/live.m3u8?k=1";
  r.Playlist(req);
  EXPECT_EQ(req.url,
            "http://h/live.m3u8?k=1&CMCD=ot%3Dm%2Csf%3Dh%2Csid%3D%22S%22%2Cst%3Dl%2Csu%2Cv%3D1");
  EXPECT_TRUE(req.headers.empty());
}

}  // namespace
