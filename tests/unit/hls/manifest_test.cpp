#include "hls/manifest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kMasterUrl = "http://h/live/master.m3u8?token=1";
constexpr const char* kMediaUrl = "http://h/v/index.m3u8?token=1";

hls::Playlists MustParse(const std::string& url, std::string_view text) {
  hls::Parser p(std::chrono::seconds(10), {});
  auto r = p.Parse(url, text);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  return r.has_value() ? *r : hls::Playlists{};
}

hls::MediaPlaylist MustParseMedia(std::string_view text) {
  auto r = MustParse(kMediaUrl, text);
  EXPECT_FALSE(r.master);
  EXPECT_TRUE(r.media);
  return r.media ? *r.media : hls::MediaPlaylist{};
}

hls::MasterPlaylist MustParseMaster(std::string_view text) {
  auto r = MustParse(kMasterUrl, text);
  EXPECT_FALSE(r.media);
  EXPECT_TRUE(r.master);
  return r.master ? *r.master : hls::MasterPlaylist{};
}

hls::TimePoint At(int h, int m, int s) {
  return std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours(h) +
         std::chrono::minutes(m) + std::chrono::seconds(s);
}

TEST(Parse, MissingHeader) {
  const char* cases[] = {
      "",
      "#EXTINF:1,\nseg.ts\n",
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
      "#EXTM3\n#EXTINF:1,\nseg.ts\n",
  };
  hls::Parser p(std::chrono::seconds(10), {});
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto r = p.Parse(kMediaUrl, text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), "invalid M3U8: missing #EXTM3U header");
  }
}

TEST(Parse, KindDetection) {
  struct Case {
    const char* name;
    const char* text;
    bool master;
  };
  const Case cases[] = {
      {"header on a later line", "\n# packager v2\n#EXTM3U\n#EXTINF:1,\nseg.ts\n", false},
      {"stream inf", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", true},
      {"i-frame stream inf only", "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n",
       true},
      // The check is a plain substring, wherever it appears.
      {"tag name inside a segment query", "#EXTM3U\n#EXTINF:1,\nseg.ts?x=#EXT-X-STREAM-INF\n",
       true},
      {"media", "#EXTM3U\n#EXTINF:1,\nseg.ts\n", false},
  };
  hls::Parser p(std::chrono::seconds(10), {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = p.Parse(kMediaUrl, c.text);
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(static_cast<bool>(r->master), c.master);
    EXPECT_EQ(static_cast<bool>(r->media), !c.master);
    if (r->media) {
      EXPECT_EQ(r->media->URL, kMediaUrl);
    }
    if (r->master) {
      EXPECT_EQ(r->master->URL, kMediaUrl);
    }
  }
}

TEST(ParseMaster, VariantsAndRenditions) {
  auto m = MustParseMaster(
      "#EXTM3U\n"
      "#EXT-X-VERSION:6\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
      "AUTOSELECT=yes,URI=\"audio/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Muxed\",DEFAULT=\"YES\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\","
      "DEFAULT=NO,AUTOSELECT=YES,URI=\"../subs/de.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"vid\",NAME=\"Angle\",URI=\"angle.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC1\",INSTREAM-ID=\"CC1\"\n"
      "stray-before-any-variant.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,AVERAGE-BANDWIDTH=4500000,RESOLUTION=1920x1080,"
      "CODECS=\"avc1.640028,mp4a.40.2\",FRAME-RATE=29.970,AUDIO=\"aud\"\n"
      "\n"
      "# a comment between the tag and its URI\n"
      "hi/index.m3u8\n"
      "stray-after-variant.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
      "https://cdn.example/lo.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=64000\n");
  EXPECT_EQ(m.URL, kMasterUrl);

  ASSERT_EQ(m.Variants.size(), 2u);
  const auto& hi = m.Variants[0];
  EXPECT_EQ(hi.URL, "http://h/live/hi/index.m3u8");
  EXPECT_EQ(hi.Bandwidth, 5000000);
  EXPECT_EQ(hi.AvgBandwidth, 4500000);
  EXPECT_EQ(hi.Resolution, "1920x1080");
  EXPECT_EQ(hi.Width, 1920);
  EXPECT_EQ(hi.Height, 1080);
  EXPECT_EQ(hi.Codecs, "avc1.640028,mp4a.40.2");
  EXPECT_DOUBLE_EQ(hi.FrameRate, 29.97);
  const auto& lo = m.Variants[1];
  EXPECT_EQ(lo.URL, "https://cdn.example/lo.m3u8");
  EXPECT_EQ(lo.Bandwidth, 800000);  // the second tag replaced the pending first one
  EXPECT_EQ(lo.Height, 360);

  ASSERT_EQ(m.Audio.size(), 2u);
  EXPECT_EQ(m.Audio[0].Type, "AUDIO");
  EXPECT_EQ(m.Audio[0].GroupID, "aud");
  EXPECT_EQ(m.Audio[0].Name, "English");
  EXPECT_EQ(m.Audio[0].Language, "en");
  EXPECT_TRUE(m.Audio[0].Default);
  EXPECT_FALSE(m.Audio[0].Autoselect);  // "yes" is not "YES"
  EXPECT_EQ(m.Audio[0].URI, "http://h/live/audio/en.m3u8");
  EXPECT_EQ(m.Audio[1].Name, "Muxed");
  EXPECT_TRUE(m.Audio[1].Default);
  EXPECT_EQ(m.Audio[1].URI, "");  // no URI must not become the playlist directory

  ASSERT_EQ(m.Subtitle.size(), 1u);
  EXPECT_EQ(m.Subtitle[0].Name, "Deutsch");
  EXPECT_EQ(m.Subtitle[0].GroupID, "subs");
  EXPECT_FALSE(m.Subtitle[0].Default);
  EXPECT_TRUE(m.Subtitle[0].Autoselect);
  EXPECT_EQ(m.Subtitle[0].URI, "http://h/subs/de.m3u8");
}

TEST(ParseMaster, Resolution) {
  struct Case {
    const char* resolution;
    std::int64_t width;
    std::int64_t height;
  };
  const Case cases[] = {
      {"1920x1080", 1920, 1080}, {"1920X1080", 0, 0}, {"1920x1080x2", 0, 0},
      {"1080p", 0, 0},           {"x720", 0, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    auto m = MustParseMaster(std::string("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=") +
                             c.resolution + "\nv.m3u8\n");
    ASSERT_EQ(m.Variants.size(), 1u);
    EXPECT_EQ(m.Variants[0].Resolution, c.resolution);
    EXPECT_EQ(m.Variants[0].Width, c.width);
    EXPECT_EQ(m.Variants[0].Height, c.height);
  }
}

TEST(ParseMedia, FullPlaylist) {
  auto p = MustParseMedia(
      "#EXTM3U\n"
      "#EXT-X-VERSION:7\n"
      "#EXT-X-TARGETDURATION:6.5\n"
      "#EXT-X-MEDIA-SEQUENCE:100\n"
      "#EXT-X-DISCONTINUITY-SEQUENCE:3\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n"
      "orphan.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.bin\",IV=0x01\n"
      "#EXT-X-MAP:URI=\"init.mp4\"\n"
      "#EXTINF:9.009,\n"
      "a.ts\n"
      "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:05Z\n"
      "#EXTINF:4,  Title here  \n"
      "#EXT-X-BYTERANGE:1000@2000\n"
      "b.ts\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXT-X-MAP:URI=\"init2.mp4\",BYTERANGE=\"500@0\"\n"
      "#EXTINF:5\n"
      "c.ts\n"
      "#EXT-X-BYTERANGE:10@0\n"
      "#EXTINF:6,\n"
      "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:05:00Z\n"
      "/abs/d.ts\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXTINF:1.5,\n"
      "https://cdn.example/e.ts\n"
      "#EXT-X-ENDLIST\n");

  EXPECT_EQ(p.URL, kMediaUrl);
  EXPECT_EQ(p.Type, "VOD");
  EXPECT_EQ(p.PlaylistTypeRaw, "VOD");
  EXPECT_TRUE(p.EndList);
  EXPECT_EQ(p.TargetDuration, 6.5);
  EXPECT_EQ(p.MediaSequence, 100);
  EXPECT_EQ(p.DiscontinuitySeq, 3);
  EXPECT_EQ(p.Discontinuities, 2);
  ASSERT_TRUE(p.InitSegment);
  EXPECT_EQ(p.InitSegment->URI, "http://h/v/init.mp4");

  ASSERT_EQ(p.Segments.size(), 5u);
  const auto& a = p.Segments[0];
  const auto& b = p.Segments[1];
  const auto& c = p.Segments[2];
  const auto& d = p.Segments[3];
  const auto& e = p.Segments[4];

  struct Want {
    std::int64_t sequence;
    std::string url;
    double duration;
    std::string title;
    bool discontinuity;
  };
  const Want want[] = {
      {100, "http://h/v/a.ts", 9.009, "", false},
      {101, "http://h/v/b.ts", 4, "Title here", false},
      {102, "http://h/v/c.ts", 5, "", true},
      {103, "http://h/abs/d.ts", 6, "", false},
      {104, "https://cdn.example/e.ts", 1.5, "", true},
  };
  for (std::size_t i = 0; i < p.Segments.size(); ++i) {
    SCOPED_TRACE(want[i].url);
    const auto& s = p.Segments[i];
    EXPECT_EQ(s.Sequence, want[i].sequence);
    EXPECT_EQ(s.URL, want[i].url);
    EXPECT_EQ(s.Duration, want[i].duration);
    EXPECT_EQ(s.Title, want[i].title);
    EXPECT_EQ(s.Discontinuity, want[i].discontinuity);
  }

  // Date-time: written before EXTINF applies to the next segment, and only to it.
  EXPECT_FALSE(a.ProgramDateTime.has_value());
  EXPECT_EQ(b.ProgramDateTime, At(3, 4, 5));
  EXPECT_FALSE(c.ProgramDateTime.has_value());
  EXPECT_EQ(d.ProgramDateTime, At(3, 5, 0));
  EXPECT_FALSE(e.ProgramDateTime.has_value());

  // Byte range: only between EXTINF and its URI.
  EXPECT_FALSE(a.ByteRange.has_value());
  ASSERT_TRUE(b.ByteRange.has_value());
  EXPECT_EQ(b.ByteRange->Length, 1000);
  EXPECT_EQ(b.ByteRange->Offset, 2000);
  EXPECT_FALSE(c.ByteRange.has_value());
  EXPECT_FALSE(d.ByteRange.has_value());

  // Keys: shared until replaced; NONE is kept as a key; URIs are not resolved.
  ASSERT_TRUE(a.Key);
  EXPECT_EQ(a.Key->Method, "AES-128");
  EXPECT_EQ(a.Key->URI, "keys/k1.bin");
  EXPECT_EQ(a.Key->IV, "0x01");
  EXPECT_EQ(b.Key.get(), a.Key.get());
  ASSERT_TRUE(c.Key);
  EXPECT_EQ(c.Key->Method, "NONE");
  EXPECT_EQ(d.Key.get(), c.Key.get());
  EXPECT_EQ(e.Key.get(), c.Key.get());

  // Maps: the playlist keeps the first, segments point at the latest.
  ASSERT_TRUE(a.Map);
  EXPECT_EQ(a.Map.get(), p.InitSegment.get());
  EXPECT_EQ(b.Map.get(), a.Map.get());
  ASSERT_TRUE(c.Map);
  EXPECT_EQ(c.Map->URI, "http://h/v/init2.mp4");
  ASSERT_TRUE(c.Map->ByteRange.has_value());
  EXPECT_EQ(c.Map->ByteRange->Length, 500);
  EXPECT_EQ(d.Map.get(), c.Map.get());
  EXPECT_EQ(e.Map.get(), c.Map.get());

  EXPECT_EQ(p.TotalDuration(), 9.009 + 4.0 + 5.0 + 6.0 + 1.5);
}

TEST(ParseMedia, NoTagsMeansNoKeyMapOrDate) {
  auto p = MustParseMedia("#EXTM3U\n#EXTINF:2,\na.ts\n");
  ASSERT_EQ(p.Segments.size(), 1u);
  EXPECT_FALSE(p.Segments[0].Key);
  EXPECT_FALSE(p.Segments[0].Map);
  EXPECT_FALSE(p.InitSegment);
  EXPECT_FALSE(p.Segments[0].ProgramDateTime.has_value());
  EXPECT_EQ(p.Type, "LIVE");
  EXPECT_FALSE(p.EndList);
  EXPECT_EQ(p.Discontinuities, 0);
  EXPECT_EQ(p.Segments[0].Sequence, 0);
}

TEST(ParseMedia, PlaylistType) {
  struct Case {
    const char* name;
    const char* tags;
    const char* type;
    const char* raw;
    bool endList;
  };
  const Case cases[] = {
      {"nothing", "", "LIVE", "", false},
      {"vod", "#EXT-X-PLAYLIST-TYPE:VOD\n", "VOD", "VOD", false},
      {"event", "#EXT-X-PLAYLIST-TYPE:EVENT\n", "EVENT", "EVENT", false},
      {"lower-case vod", "#EXT-X-PLAYLIST-TYPE:vod\n", "LIVE", "vod", false},
      {"unknown", "#EXT-X-PLAYLIST-TYPE:LIVE-ISH\n", "LIVE", "LIVE-ISH", false},
      {"endlist", "#EXT-X-ENDLIST\n", "VOD", "", true},
      {"event then endlist", "#EXT-X-PLAYLIST-TYPE:EVENT\n#EXT-X-ENDLIST\n", "EVENT", "EVENT",
       true},
      {"endlist then event", "#EXT-X-ENDLIST\n#EXT-X-PLAYLIST-TYPE:EVENT\n", "EVENT", "EVENT",
       true},
      {"lower-case vod then endlist", "#EXT-X-PLAYLIST-TYPE:vod\n#EXT-X-ENDLIST\n", "VOD", "vod",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MustParseMedia(std::string("#EXTM3U\n") + c.tags + "#EXTINF:1,\na.ts\n");
    EXPECT_EQ(p.Type, c.type);
    EXPECT_EQ(p.PlaylistTypeRaw, c.raw);
    EXPECT_EQ(p.EndList, c.endList);
    EXPECT_EQ(p.IsLive(), !c.endList);
  }
}

TEST(ParseMedia, Extinf) {
  struct Case {
    const char* value;
    double duration;
    const char* title;
  };
  const Case cases[] = {
      {"9.009,", 9.009, ""}, {"10", 10, ""},    {"5.5,  Hello World  ", 5.5, "Hello World"},
      {"7,a,b", 7, "a,b"},   {"abc,x", 0, "x"}, {" 3 ,", 3, ""},
      {"-1,", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto p = MustParseMedia(std::string("#EXTM3U\n#EXTINF:") + c.value + "\na.ts\n");
    ASSERT_EQ(p.Segments.size(), 1u);
    EXPECT_EQ(p.Segments[0].Duration, c.duration);
    EXPECT_EQ(p.Segments[0].Title, c.title);
  }
}

TEST(ParseMedia, Numbering) {
  auto p = MustParseMedia(
      "#EXTM3U\n"
      "#EXT-X-MEDIA-SEQUENCE:7\n"
      "early.ts\n"
      "#EXTINF:1,first\n"
      "#EXTINF:2,second\n"
      "# a comment is not a URI\n"
      "x.ts\n"
      "#EXTINF:3,\n"
      "y.ts\n"
      "#EXTINF:4,\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_EQ(p.Segments[0].URL, "http://h/v/x.ts");
  EXPECT_EQ(p.Segments[0].Sequence, 7);
  EXPECT_EQ(p.Segments[0].Duration, 2);
  EXPECT_EQ(p.Segments[0].Title, "second");
  EXPECT_EQ(p.Segments[1].URL, "http://h/v/y.ts");
  EXPECT_EQ(p.Segments[1].Sequence, 8);
  EXPECT_EQ(p.TotalDuration(), 5);
}

TEST(ParseMedia, DiscontinuityAndDateOnlyMarkTheNextSegment) {
  auto p = MustParseMedia(
      "#EXTM3U\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:05.500+01:00\n"
      "#EXTINF:1,\nA.ts\n"
      "#EXTINF:1,\nB.ts\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_TRUE(p.Segments[0].Discontinuity);
  EXPECT_EQ(p.Segments[0].ProgramDateTime, At(2, 4, 5) + 500ms);
  EXPECT_FALSE(p.Segments[1].Discontinuity);
  EXPECT_FALSE(p.Segments[1].ProgramDateTime.has_value());
  EXPECT_EQ(p.Discontinuities, 1);
}

// A repeated EXTINF replaces the pending values, but marks written before the first one
// still belong to the segment that finally gets a URI.
// A second #EXTINF starts the segment afresh: marks taken by the abandoned one are gone,
// as players that drop the first entry would also see it.
TEST(ParseMedia, RepeatedExtinfStartsAfresh) {
  auto p = MustParseMedia(
      "#EXTM3U\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:05Z\n"
      "#EXTINF:1,first\n"
      "#EXTINF:2,second\n"
      "x.ts\n"
      "#EXTINF:3,\n"
      "y.ts\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_EQ(p.Segments[0].Duration, 2);
  EXPECT_EQ(p.Segments[0].Title, "second");
  EXPECT_EQ(p.Segments[0].Sequence, 0);
  EXPECT_FALSE(p.Segments[0].Discontinuity);
  EXPECT_FALSE(p.Segments[0].ProgramDateTime.has_value());
  EXPECT_EQ(p.Segments[1].Sequence, 1);
  EXPECT_FALSE(p.Segments[1].Discontinuity);
  EXPECT_EQ(p.Discontinuities, 1);
}

TEST(ParseMedia, BadDateTimeIsIgnored) {
  auto p = MustParseMedia(
      "#EXTM3U\n#EXTINF:1,\n#EXT-X-PROGRAM-DATE-TIME:yesterday\na.ts\n"
      "#EXT-X-MAP:BYTERANGE=\"10@0\"\n#EXTINF:1,\nb.ts\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_FALSE(p.Segments[0].ProgramDateTime.has_value());
  // A map without a URI stays empty rather than pointing at the playlist directory.
  ASSERT_TRUE(p.Segments[1].Map);
  EXPECT_EQ(p.Segments[1].Map->URI, "");
}

TEST(ParseMedia, TotalDurationKeepsListOrderRounding) {
  auto p = MustParseMedia("#EXTM3U\n#EXTINF:0.1,\na.ts\n#EXTINF:0.1,\nb.ts\n#EXTINF:0.1,\nc.ts\n");
  EXPECT_EQ(p.TotalDuration(), 0.30000000000000004);
}

TEST(ParseMedia, LineEndingsAndWhiteSpace) {
  auto p =
      MustParseMedia("  #EXTM3U  \r\n#EXT-X-TARGETDURATION: 4 \r\n\t#EXTINF:2.5,\r\n a.ts \r\n");
  EXPECT_EQ(p.TargetDuration, 4);
  ASSERT_EQ(p.Segments.size(), 1u);
  EXPECT_EQ(p.Segments[0].URL, "http://h/v/a.ts");
  EXPECT_EQ(p.Segments[0].Duration, 2.5);
}

}  // namespace

// Sequence numbers come from outside; counting past the largest one must not overflow.
TEST(ParseMedia, SequenceNumberAtTheLimitWraps) {
  auto p = MustParseMedia(
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_EQ(p.Segments[0].Sequence, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.Segments[1].Sequence, std::numeric_limits<std::int64_t>::min());
}
