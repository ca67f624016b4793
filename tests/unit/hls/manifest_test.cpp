/*
 * Exercises the playlist parser through its entry points: Parser::Parse on caller-owned text,
 * Parser::ParseBody and ParseMediaBody on a body handed over to the parser, and PlaylistReader fed
 * in chunks and closed with Finish. Small helpers parse a text and unwrap the master or media
 * result, recording a gtest failure when an error or the wrong kind comes back. Most tests pin one
 * parsing rule: which tags attach to the next segment, how sequence numbers count, how keys, maps
 * and URLs are shared, and how variants and renditions are read. The later tests compare whole
 * record lists between entry points with ExpectSameRecords, so a change to one path must keep it
 * in step with Parse.
 */
#include "hls/manifest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "hls/readers.hpp"
#include "hls/storage.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kMasterUrl = "http://h/live/master.m3u8?token=1";
constexpr const char* kMediaUrl = "http://h/v/index.m3u8?token=1";

// A fresh Parser is built per call. On an error the EXPECT logs the message and an empty Playlists
// is returned, so the calling test goes on and fails on its later checks instead of dereferencing
// an empty result.
hls::Playlists MustParse(const std::string& url, std::string_view text) {
  hls::Parser p(std::chrono::seconds(10), {});
  auto r = p.Parse(url, text);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  return r.has_value() ? *r : hls::Playlists{};
}

// Expects only media to be set. A default MediaPlaylist comes back when it is not, so later
// assertions fail cleanly.
hls::MediaPlaylist MustParseMedia(std::string_view text) {
  auto r = MustParse(kMediaUrl, text);
  EXPECT_FALSE(r.master);
  EXPECT_TRUE(r.media);
  return r.media ? *r.media : hls::MediaPlaylist{};
}

// Expects only master to be set. A default MasterPlaylist comes back when it is not.
hls::MasterPlaylist MustParseMaster(std::string_view text) {
  auto r = MustParse(kMasterUrl, text);
  EXPECT_FALSE(r.media);
  EXPECT_TRUE(r.master);
  return r.master ? *r.master : hls::MasterPlaylist{};
}

// Builds the expected UTC time point on the fixed day that the date-time tags below use, as
// sys_days plus hours, minutes and seconds.
hls::TimePoint At(int h, int m, int s) {
  return std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::hours(h) +
         std::chrono::minutes(m) + std::chrono::seconds(s);
}

// No case contains "#EXTM3U": empty text, media or master content without a header, and a header
// one letter short. All must fail with one message whatever kind the rest of the text looks like.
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

// The header need not be on the first line. Master or media is decided by a variant tag anywhere
// in the text, so a tag name inside a segment URI still makes a master. Either kind keeps the URL
// it was given.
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
    // Exactly one of master and media is set for every case.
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

// The variant section is built so that two variants survive. A URI line before any STREAM-INF and
// a second URI after a variant's URI are dropped. Blank and comment lines between a tag and its
// URI are skipped. The BANDWIDTH=1 tag is replaced by the next STREAM-INF before it gets a URI.
// The last tag reaches the end with no URI. I-FRAME-STREAM-INF adds no variant.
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
  // The BANDWIDTH=1 STREAM-INF got no URI before the next STREAM-INF arrived.
  EXPECT_EQ(lo.Bandwidth, 800000);  // the second tag replaced the pending first one
  EXPECT_EQ(lo.Height, 360);

  // Only the two TYPE=AUDIO renditions count here. The VIDEO and CLOSED-CAPTIONS entries appear in
  // neither Audio nor Subtitle.
  ASSERT_EQ(m.Audio.size(), 2u);
  EXPECT_EQ(m.Audio[0].Type, "AUDIO");
  EXPECT_EQ(m.Audio[0].GroupID, "aud");
  EXPECT_EQ(m.Audio[0].Name, "English");
  EXPECT_EQ(m.Audio[0].Language, "en");
  EXPECT_TRUE(m.Audio[0].Default);
  EXPECT_FALSE(m.Audio[0].Autoselect);  // "yes" is not "YES"
  EXPECT_EQ(m.Audio[0].URI, "http://h/live/audio/en.m3u8");
  EXPECT_EQ(m.Audio[1].Name, "Muxed");
  // A quoted "YES" counts as yes, just like the bare YES on the first rendition.
  EXPECT_TRUE(m.Audio[1].Default);
  EXPECT_EQ(m.Audio[1].URI, "");  // no URI must not become the playlist directory

  ASSERT_EQ(m.Subtitle.size(), 1u);
  EXPECT_EQ(m.Subtitle[0].Name, "Deutsch");
  EXPECT_EQ(m.Subtitle[0].GroupID, "subs");
  EXPECT_FALSE(m.Subtitle[0].Default);
  EXPECT_TRUE(m.Subtitle[0].Autoselect);
  // "../subs/de.m3u8" leaves the live directory, giving a URL directly under the host.
  EXPECT_EQ(m.Subtitle[0].URI, "http://h/subs/de.m3u8");
}

// The raw RESOLUTION text is always kept. Width and height come from a split on lower-case 'x'
// into exactly two parts, each parsed on its own with 0 on failure. "1920X1080", "1080p" and three
// parts give 0 and 0, while "x720" gives an empty width of 0 and a height of 720.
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

// Uses every media tag at once. TARGETDURATION takes a fraction, 6.5. "orphan.ts" comes before any
// EXTINF and makes no segment. Numbering starts at MEDIA-SEQUENCE 100 and rises in list order.
// Discontinuities counts the two DISCONTINUITY tags and does not depend on DISCONTINUITY-SEQUENCE
// 3.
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
  // InitSegment is the first EXT-X-MAP, "init.mp4", resolved against the media URL's directory.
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
  // Titles are trimmed of surrounding spaces. "/abs/d.ts" resolves against the host root, and a
  // full URL is kept as written.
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
  // d shows the date-time tag may also sit between EXTINF and the URI and still attach to that
  // segment.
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
  // The 10@0 range written after c's URI and before d's EXTINF is discarded, not carried forward,
  // so d has none.
  EXPECT_FALSE(d.ByteRange.has_value());

  // Keys: shared until replaced; NONE is kept as a key; URIs resolve like segments.
  ASSERT_TRUE(a.Key);
  EXPECT_EQ(a.Key->Method, "AES-128");
  EXPECT_EQ(a.Key->URI, "http://h/v/keys/k1.bin");  // resolved like a segment
  EXPECT_EQ(a.Key->IV, "0x01");
  // Pointer equality shows segments share one key record rather than each holding its own copy.
  EXPECT_EQ(b.Key.get(), a.Key.get());
  ASSERT_TRUE(c.Key);
  // METHOD=NONE becomes a key record with Method "NONE" instead of clearing Key.
  EXPECT_EQ(c.Key->Method, "NONE");
  EXPECT_EQ(d.Key.get(), c.Key.get());
  EXPECT_EQ(e.Key.get(), c.Key.get());

  // Maps: the playlist keeps the first, segments point at the latest.
  ASSERT_TRUE(a.Map);
  // The first segment's map is the very object stored as InitSegment.
  EXPECT_EQ(a.Map.get(), p.InitSegment.get());
  EXPECT_EQ(b.Map.get(), a.Map.get());
  ASSERT_TRUE(c.Map);
  EXPECT_EQ(c.Map->URI, "http://h/v/init2.mp4");
  ASSERT_TRUE(c.Map->ByteRange.has_value());
  // BYTERANGE="500@0" on the map gives a length of 500.
  EXPECT_EQ(c.Map->ByteRange->Length, 500);
  EXPECT_EQ(d.Map.get(), c.Map.get());
  EXPECT_EQ(e.Map.get(), c.Map.get());

  // The right side adds in the same order as the segments, so both sides round alike and exact
  // equality holds.
  EXPECT_EQ(p.TotalDuration(), 9.009 + 4.0 + 5.0 + 6.0 + 1.5);
}

// With no KEY, MAP or DATE-TIME tags the pointers stay null. Without PLAYLIST-TYPE or ENDLIST the
// type is "LIVE". Without MEDIA-SEQUENCE numbering starts at 0.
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

// Only exact upper-case VOD or EVENT is taken from the tag; anything else leaves LIVE. ENDLIST
// turns LIVE into VOD but leaves EVENT alone, whichever tag comes first, so Type is settled only
// after the whole text is read. For example, "vod" plus ENDLIST keeps raw "vod" and gives Type
// "VOD". IsLive follows EndList alone.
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

// The duration is the trimmed text before the first comma, parsed as a number, or 0 when it does
// not parse. The title is everything after that comma, trimmed, so "7,a,b" gives "a,b". With no
// comma the title is empty, and a negative duration passes through unchanged.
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

// "early.ts" has no EXTINF and takes no number. A comment line is not a URI. The second EXTINF
// replaces the first's duration and title. The trailing EXTINF never gets a URI. So x.ts is 7 with
// duration 2, y.ts is 8, and the total is 2 + 3 = 5.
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

// 03:04:05.500+01:00 is 02:04:05.500 UTC, hence At(2, 4, 5) + 500ms. Both marks land on A and are
// cleared before B.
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
  // Discontinuities still counts the tag whose mark was dropped with the abandoned entry, so the
  // playlist count is kept as tags are read, not taken from the segments kept.
  EXPECT_EQ(p.Discontinuities, 1);
}

TEST(ParseMedia, BadDateTimeIsIgnored) {
  // An unparseable date-time leaves the segment without one and raises no error. A MAP carrying
  // only BYTERANGE still makes a map record for the next segment.
  auto p = MustParseMedia(
      "#EXTM3U\n#EXTINF:1,\n#EXT-X-PROGRAM-DATE-TIME:yesterday\na.ts\n"
      "#EXT-X-MAP:BYTERANGE=\"10@0\"\n#EXTINF:1,\nb.ts\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_FALSE(p.Segments[0].ProgramDateTime.has_value());
  // A map without a URI stays empty rather than pointing at the playlist directory.
  ASSERT_TRUE(p.Segments[1].Map);
  EXPECT_EQ(p.Segments[1].Map->URI, "");
}

// 0.1 + 0.1 + 0.1 summed left to right in double precision is 0.30000000000000004, not 0.3. The
// exact comparison holds TotalDuration to adding in list order.
TEST(ParseMedia, TotalDurationKeepsListOrderRounding) {
  auto p = MustParseMedia("#EXTM3U\n#EXTINF:0.1,\na.ts\n#EXTINF:0.1,\nb.ts\n#EXTINF:0.1,\nc.ts\n");
  EXPECT_EQ(p.TotalDuration(), 0.30000000000000004);
}

// Spaces and tabs around a line, CR before LF, and spaces around a tag value are all trimmed,
// including on the header line.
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
  // The first segment takes the largest int64. The second is one past it and must come out as the
  // smallest int64, a two's-complement wrap rather than signed overflow.
  auto p = MustParseMedia(
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n");
  ASSERT_EQ(p.Segments.size(), 2u);
  EXPECT_EQ(p.Segments[0].Sequence, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.Segments[1].Sequence, std::numeric_limits<std::int64_t>::min());
}

namespace {

// The variant-tag search reads sixteen positions at a time: a tag must be found wherever it
// falls against those blocks, up to the very end of the text, and near misses must not be.
TEST(Parse, VariantTagFoundAtEveryOffset) {
  // Padding of 0 to 39 'S' bytes after the header line moves the tag across every position of two
  // and a half sixteen-byte blocks. With an empty tail the tag ends the text. The padding also
  // shows a tag need not start a line. Near misses cover a tag one letter short, a changed letter,
  // a missing "I-" and a missing "#EXT-X-" prefix. The header is present, so every text parses.
  struct Case {
    const char* tag;
    bool master;
  };
  const Case cases[] = {
      {"#EXT-X-STREAM-INF:BANDWIDTH=1", true},
      {"#EXT-X-I-FRAME-STREAM-INF:URI=\"i.m3u8\"", true},
      {"#EXT-X-STREAM-INF", true},
      {"#EXT-X-STREAM-IN", false},
      {"#EXT-Y-STREAM-INF", false},
      {"#EXT-X-FRAME-STREAM-INF", false},
      {"STREAM-INF", false},
      {"#EXT-X-STREAM-INX", false},
  };
  hls::Parser p(std::chrono::seconds(10), {});
  for (const auto& c : cases) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
      for (const char* after : {"", "\nv.m3u8\n"}) {
        const std::string text = "#EXTM3U\n" + std::string(pad, 'S') + c.tag + after;
        SCOPED_TRACE(text);
        auto r = p.Parse(kMediaUrl, text);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(static_cast<bool>(r->master), c.master);
      }
    }
  }
}

// A media playlist for the comparison tests. It has a key with a relative URI, a map with a byte
// range, a fractional-second date, titles with spaces, two segments naming one file with different
// ranges, a path with "..", "." and a space, an absolute URL and a root path with a fragment.
constexpr const char* kRich =
    "#EXTM3U\n"
    "#EXT-X-TARGETDURATION:6\n"
    "#EXT-X-MEDIA-SEQUENCE:7\n"
    "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1.bin\",IV=0x0A\n"
    "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
    "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:05.250Z\n"
    "#EXTINF:5.005,  first title  \n"
    "#EXT-X-BYTERANGE:1000@0\n"
    "media/part-1.ts\n"
    "#EXTINF:5.005,second\n"
    "#EXT-X-BYTERANGE:1000@1000\n"
    "media/part-1.ts\n"
    "#EXT-X-DISCONTINUITY\n"
    "#EXT-X-KEY:METHOD=NONE\n"
    "#EXT-X-MAP:URI=\"https://other.example/init.mp4\"\n"
    "#EXTINF:4,\n"
    "../up/./x y.ts?q=1\n"
    "#EXTINF:4,abs\n"
    "https://cdn.example/abs.ts\n"
    "#EXTINF:4\n"
    "/root.ts#frag\n"
    "#EXT-X-ENDLIST\n";

// Compares every segment field. Key and Map are compared by content, not by pointer, because the
// two playlists come from separate parses. An ASSERT failure here leaves only this helper, not the
// calling test.
void ExpectSameRecords(const hls::MediaPlaylist& a, const hls::MediaPlaylist& b) {
  ASSERT_EQ(a.Segments.size(), b.Segments.size());
  for (std::size_t i = 0; i < a.Segments.size(); ++i) {
    SCOPED_TRACE(i);
    const hls::Segment& x = a.Segments[i];
    const hls::Segment& y = b.Segments[i];
    EXPECT_EQ(x.Sequence, y.Sequence);
    EXPECT_EQ(x.URL, y.URL);
    EXPECT_EQ(x.Duration, y.Duration);
    EXPECT_EQ(x.Title, y.Title);
    EXPECT_EQ(x.ProgramDateTime, y.ProgramDateTime);
    EXPECT_EQ(x.ByteRange, y.ByteRange);
    EXPECT_EQ(x.Discontinuity, y.Discontinuity);
    ASSERT_EQ(static_cast<bool>(x.Key), static_cast<bool>(y.Key));
    if (x.Key) {
      EXPECT_EQ(x.Key->Method, y.Key->Method);
      EXPECT_EQ(x.Key->URI, y.Key->URI);
      EXPECT_EQ(x.Key->IV, y.Key->IV);
    }
    ASSERT_EQ(static_cast<bool>(x.Map), static_cast<bool>(y.Map));
    if (x.Map) {
      EXPECT_EQ(x.Map->URI, y.Map->URI);
      EXPECT_EQ(x.Map->ByteRange, y.Map->ByteRange);
    }
  }
}

// True when part's characters lie within whole's buffer by address. It proves a record does not
// point into the caller's text.
bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Parse copies what it keeps of the caller's text; ParseBody reads a body of its own and
// gives its pages back as it goes. Both give the same records, and neither depends on the
// text afterwards.
TEST(ParseBody, SameRecordsAsParseWithoutTheText) {
  hls::Parser parser(std::chrono::seconds(10), {});
  std::string text = kRich;
  auto copied = parser.Parse(kMediaUrl, text);
  auto kept = parser.ParseBody(kMediaUrl, std::string(kRich));
  ASSERT_TRUE(copied && copied->media);
  ASSERT_TRUE(kept && kept->media);
  for (const auto& s : copied->media->Segments) {
    EXPECT_FALSE(Inside(s.Title, text));
    EXPECT_FALSE(Inside(s.URL, text));
  }
  // Overwriting the caller's text after parsing means the checks below pass only if no record
  // still reads from it.
  text.assign(text.size(), '#');

  const hls::MediaPlaylist& m = *copied->media;
  ASSERT_EQ(m.Segments.size(), 5u);
  EXPECT_EQ(m.Segments[0].Title, "first title");
  EXPECT_EQ(m.Segments[0].URL, "http://h/v/media/part-1.ts");
  EXPECT_EQ(m.Segments[1].URL, "http://h/v/media/part-1.ts");
  // ".." leaves the v directory, "." is dropped, the space becomes %20 and the query stays.
  EXPECT_EQ(m.Segments[2].URL, "http://h/up/x%20y.ts?q=1");
  EXPECT_EQ(m.Segments[3].URL, "https://cdn.example/abs.ts");
  // A root-relative path replaces the whole path, and the fragment is kept.
  EXPECT_EQ(m.Segments[4].URL, "http://h/root.ts#frag");
  EXPECT_EQ(m.Segments[0].Key->URI, "http://h/v/keys/k1.bin");  // resolved like a segment
  EXPECT_EQ(m.Segments[0].Key->IV, "0x0A");
  EXPECT_EQ(m.Segments[2].Key->Method, "NONE");
  EXPECT_EQ(m.Segments[0].Map->URI, "http://h/v/init.mp4");
  EXPECT_EQ(m.Segments[3].Map->URI, "https://other.example/init.mp4");
  EXPECT_EQ(m.InitSegment.get(), m.Segments[0].Map.get());
  ExpectSameRecords(m, *kept->media);
}

// A body large enough for its read pages to be given back mid-parse: what the records
// keep, and the URI line a repeat is compared with, must not live in those pages.
TEST(ParseBody, LargeBodyReadsLikeParse) {
  // 60000 segments, each with a title and byte range. An identical KEY tag is repeated every 9000
  // segments, starting right after the first, so repeats are compared against text that may
  // already sit in released pages.
  std::string text = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n";
  for (int i = 0; i < 60000; ++i) {
    const std::string n = std::to_string(i);
    // Each file is named for five segments in a row, so repeats span released pages.
    text += "#EXTINF:4.004,title " + n + "\n#EXT-X-BYTERANGE:100@" + n + "\nf" +
            std::to_string(i / 5) + ".ts\n";
    if (i % 9000 == 0) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n";
  }
  hls::Parser parser(std::chrono::seconds(10), {});
  auto copied = parser.Parse(kMediaUrl, text);
  auto kept = parser.ParseBody(kMediaUrl, std::string(text));
  ASSERT_TRUE(copied && copied->media);
  ASSERT_TRUE(kept && kept->media);
  ExpectSameRecords(*copied->media, *kept->media);
  // Pages given back every few lines, against every few hundred.
  auto often = hls::ParseMediaBody(kMediaUrl, std::string(text), 4096);
  ASSERT_FALSE(often.error);
  ExpectSameRecords(*copied->media, often.playlist);
  const auto& last = kept->media->Segments.back();
  EXPECT_EQ(last.Title, "title 59999");
  // The last index is 59999, and 59999 / 5 = 11999 names its file.
  EXPECT_EQ(last.URL, "http://h/v/f11999.ts");
  EXPECT_EQ(last.Key->URI, "http://h/v/k.bin");
  // Every repeat of the word-for-word KEY tag reused the first record, even across released pages.
  EXPECT_EQ(last.Key.get(), kept->media->Segments.front().Key.get());
}

// A master body parses without media storage, and a body with no header fails with the same
// message Parse gives.
TEST(ParseBody, MasterPlaylistsNeedNoStorage) {
  hls::Parser parser(std::chrono::seconds(10), {});
  auto r = parser.ParseBody(kMasterUrl, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  ASSERT_TRUE(r && r->master);
  ASSERT_EQ(r->master->Variants.size(), 1u);
  EXPECT_EQ(r->master->Variants[0].URL, "http://h/live/v.m3u8");
  auto missing = parser.ParseBody(kMasterUrl, "#EXTINF:1,\na.ts\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "invalid M3U8: missing #EXTM3U header");
}

// A body read as it arrives gives what Parse gives for the same text, however the text
// is cut: lines, tags and the two whole-text facts (an #EXTM3U anywhere, a variant tag
// anywhere) straddle the cuts.
TEST(PlaylistReader, ReadsLikeParseAtAnyCut) {
  // longLine is one byte over kMaxLine and almostLong exactly at it. In the "longest line allowed"
  // case "#EXTINF:4," is 10 bytes, and substr(10) adds kMaxLine - 10, so the line is exactly
  // kMaxLine bytes.
  const std::string longLine(hls::kMaxLine + 1, 'x');
  const std::string almostLong(hls::kMaxLine, 'x');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"media", kRich},
      {"CRLF, no final line feed", "#EXTM3U\r\n#EXTINF:4,t\r\n\r\na.ts\r\n#EXTINF:5,\r\nb.ts"},
      {"master",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"x\"\nlow.m3u8\n"
       "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=2,URI=\"if.m3u8\"\n"},
      {"variant tag inside a URI", "#EXTM3U\n#EXTINF:4,\na#EXT-X-I-FRAME-STREAM-INF.ts\n"},
      {"tag word without its prefix", "#EXTM3U\n#EXTINF:4,\nSTREAM-INF.ts\n"},
      {"header late in the text", "#EXTINF:4,\na.ts\n#EXTM3U\n"},
      {"no header", "#EXTINF:4,\na.ts\n"},
      {"longest line allowed", "#EXTM3U\n#EXTINF:4," + almostLong.substr(10) + "\na.ts\n"},
      {"line too long", "#EXTM3U\n#EXTINF:4,\na.ts\n" + longLine + "\nb.ts\n"},
      {"line too long at the end", "#EXTM3U\n" + longLine},
      {"header only after a long line", longLine + "\n#EXTM3U\n"},
      {"empty", ""},
  };
  hls::Parser parser(10s, {});
  for (const auto& c : cases) {
    const auto want = parser.Parse(kMediaUrl, c.text);
    // Cuts of 1, 2, 7, 24 and 25 split tags, CR-LF pairs and sixteen-byte blocks at many points.
    // 4096 gives few pieces, and size + 1 gives the whole text in one piece, or none for the empty
    // case.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{24},
                                  std::size_t{25}, std::size_t{4096}, c.text.size() + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", cut every " + std::to_string(cut));
      hls::PlaylistReader reader(kMediaUrl);
      for (std::size_t at = 0; at < c.text.size(); at += cut) {
        const std::string piece = c.text.substr(at, cut);  // gone before the next one comes
        reader(net::Chunk(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
      }
      const auto got = reader.Finish();
      // On failure the reader must report the same message and kind as Parse.
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!want) {
        EXPECT_EQ(got.error().what(), want.error().what());
        EXPECT_EQ(got.error().Kind(), want.error().Kind());
        continue;
      }
      ASSERT_EQ(static_cast<bool>(got->master), static_cast<bool>(want->master));
      if (want->master) {
        ASSERT_EQ(got->master->Variants.size(), want->master->Variants.size());
        for (std::size_t i = 0; i < want->master->Variants.size(); ++i) {
          EXPECT_EQ(got->master->Variants[i].URL, want->master->Variants[i].URL);
          EXPECT_EQ(got->master->Variants[i].Codecs, want->master->Variants[i].Codecs);
        }
        ASSERT_EQ(got->master->Audio.size(), want->master->Audio.size());
        continue;
      }
      const hls::MediaPlaylist& g = *got->media;
      const hls::MediaPlaylist& w = *want->media;
      EXPECT_EQ(g.TargetDuration, w.TargetDuration);
      EXPECT_EQ(g.MediaSequence, w.MediaSequence);
      EXPECT_EQ(g.EndList, w.EndList);
      EXPECT_EQ(g.Discontinuities, w.Discontinuities);
      ExpectSameRecords(w, g);
    }
  }
}

// The announced length sizes the records up front; a wrong announcement only costs
// growing the list.
TEST(PlaylistReader, AnnouncedLengthOnlySizes) {
  // The announced sizes are -1, 0, a far-too-small 11 and the true length. Each is sent as
  // BodyStart before the single chunk, and every run must yield Parse's records.
  const std::string text = kRich;
  hls::Parser parser(10s, {});
  const auto want = parser.Parse(kMediaUrl, text);
  ASSERT_TRUE(want && want->media);
  for (const std::int64_t announced : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{11},
                                       static_cast<std::int64_t>(text.size())}) {
    SCOPED_TRACE(announced);
    hls::PlaylistReader reader(kMediaUrl);
    net::BodyStart start;
    start.announcedBytes = announced;
    reader(start);
    reader(net::Chunk(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const auto got = reader.Finish();
    ASSERT_TRUE(got && got->media);
    ExpectSameRecords(*want->media, *got->media);
  }
}

// Records can take several times their text, so the reader holds them to its limit too:
// past it, nothing more is read and the playlist is too large.
TEST(PlaylistReader, RecordsPastTheLimitRefuseThePlaylist) {
  std::string dense = "#EXTM3U\n";
  // The text is 8 + 100 × 13 = 1308 bytes, well under 4 KiB, yet its records exceed 4096 bytes and
  // the playlist is refused. 16 KiB is enough, and a limit of 0 refuses nothing.
  for (int i = 0; i < 100; ++i) dense += "#EXTINF:1,\na\n";  // 13 bytes, one record each
  struct Case {
    std::int64_t limit;
    bool refused;
  };
  for (const Case c : {Case{4 << 10, true}, Case{16 << 10, false}, Case{0, false}}) {
    SCOPED_TRACE(c.limit);
    hls::PlaylistReader reader(kMediaUrl, c.limit);
    for (std::size_t at = 0; at < dense.size(); at += 100) {
      const std::string piece = dense.substr(at, 100);
      reader(net::Chunk(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    }
    const auto r = reader.Finish();
    if (c.refused) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Kind(), core::ErrorKind::kTooLarge);
      // The message shows the limit in KiB: 4 << 10 bytes reads as "4 KiB".
      EXPECT_EQ(r.error().what(), "playlist larger than 4 KiB (--max-playlist-size)");
    } else {
      ASSERT_TRUE(r && r->media) << r.error().what();
      EXPECT_EQ(r->media->Segments.size(), 100u);
    }
  }
}

// A copy of a playlist shares its storage, so it stays whole when the original goes.
TEST(ParseBody, PlaylistCopyOutlivesTheOriginal) {
  hls::Parser parser(std::chrono::seconds(10), {});
  std::optional<hls::MediaPlaylist> copy;
  {
    auto r = parser.ParseBody(kMediaUrl, std::string(kRich));
    ASSERT_TRUE(r && r->media);
    // The copy is made inside the scope, so r and its playlist are destroyed before the reads
    // below.
    copy = *r->media;
  }
  ASSERT_EQ(copy->Segments.size(), 5u);
  EXPECT_EQ(copy->Segments[0].Title, "first title");
  EXPECT_EQ(copy->Segments[1].Key->URI, "http://h/v/keys/k1.bin");  // resolved like a segment
  EXPECT_EQ(copy->InitSegment->URI, "http://h/v/init.mp4");
}

// A tag repeated word for word is the same key or map; any change, or a different tag in
// between, makes a new record.
TEST(ParseMedia, RepeatedTagsShareOneRecord) {
  // Sharing covers only an exact repeat of the most recent KEY or MAP tag. Once k2 and i2.mp4 come
  // between, the same k1 and i1.mp4 text makes new records. InitSegment stays the first map.
  auto p = MustParseMedia(
      "#EXTM3U\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n#EXT-X-MAP:URI=\"i1.mp4\"\n#EXTINF:1,\na.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n#EXT-X-MAP:URI=\"i1.mp4\"\n#EXTINF:1,\nb.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n#EXT-X-MAP:URI=\"i2.mp4\"\n#EXTINF:1,\nc.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n#EXT-X-MAP:URI=\"i1.mp4\"\n#EXTINF:1,\nd.ts\n");
  ASSERT_EQ(p.Segments.size(), 4u);
  const auto& s = p.Segments;
  EXPECT_EQ(s[1].Key.get(), s[0].Key.get());
  EXPECT_EQ(s[1].Map.get(), s[0].Map.get());
  // s[1] reuses s[0]'s map, so InitSegment is that same object.
  EXPECT_EQ(p.InitSegment.get(), s[1].Map.get());
  EXPECT_NE(s[2].Key.get(), s[1].Key.get());
  EXPECT_EQ(s[2].Key->URI, "http://h/v/k2");
  EXPECT_EQ(s[2].Map->URI, "http://h/v/i2.mp4");
  EXPECT_NE(s[3].Key.get(), s[0].Key.get());
  EXPECT_EQ(s[3].Key->URI, "http://h/v/k1");
  EXPECT_EQ(s[3].Map->URI, "http://h/v/i1.mp4");
  EXPECT_EQ(p.InitSegment->URI, "http://h/v/i1.mp4");
}

// Byte-range playlists name one file for many segments in a row: each gets the right URL,
// made once for the run.
TEST(ParseMedia, OneFileForManySegments) {
  // Consecutive equal URI lines share one URL buffer, relative or absolute. "f.ts" after "g.ts" is
  // resolved again to equal text.
  auto p = MustParseMedia(
      "#EXTM3U\n#EXTINF:1,\nf.ts\n#EXTINF:1,\nf.ts\n#EXTINF:1,\ng.ts\n#EXTINF:1,\nf.ts\n"
      "#EXTINF:1,\nhttps://x/f.ts\n#EXTINF:1,\nhttps://x/f.ts\n");
  ASSERT_EQ(p.Segments.size(), 6u);
  const char* want[] = {"http://h/v/f.ts", "http://h/v/f.ts", "http://h/v/g.ts",
                        "http://h/v/f.ts", "https://x/f.ts",  "https://x/f.ts"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p.Segments[i].URL, want[i]) << i;
  EXPECT_EQ(p.Segments[1].URL.data(), p.Segments[0].URL.data());
  EXPECT_EQ(p.Segments[5].URL.data(), p.Segments[4].URL.data());
}

}  // namespace
