/*
 * Checks the two renderings of a fetched playlist that the manifest command prints.
 * FormatManifestConsole builds a text report from either a master or a media playlist, with the
 * other pointer null, and flags for colour and verbosity. FormatManifestJSON returns an
 * expected-style result holding indented JSON. Sample builders make small playlists by hand, while
 * LowLatencyMedia parses a low-latency playlist text so that resolved URLs and parser warnings
 * reach both renderings. Outputs are compared exactly or by key order, so field order and omitted
 * fields are part of what is checked.
 */
#include "cli/manifest.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hls/manifest.hpp"

namespace {

using nlohmann::ordered_json;

hls::Variant MakeVariant(std::int64_t height, std::int64_t bandwidth, std::string resolution,
                         std::string codecs, std::string url) {
  hls::Variant v;
  v.Height = height;
  v.Bandwidth = bandwidth;
  v.Resolution = std::move(resolution);
  v.Codecs = std::move(codecs);
  v.URL = std::move(url);
  return v;
}

hls::Rendition MakeRendition(std::string type, std::string name, std::string lang,
                             std::string group) {
  hls::Rendition r;
  r.Type = std::move(type);
  r.Name = std::move(name);
  r.Language = std::move(lang);
  r.GroupID = std::move(group);
  return r;
}

// The two variants are out of bandwidth order (1080p first), with one audio and one subtitle
// rendition. The console lists variants as stored, not sorted, as the 4K entry added last
// confirms.
hls::MasterPlaylist SampleMaster() {
  hls::MasterPlaylist m;
  m.URL = "http://h/master.m3u8";
  m.Variants = {
      MakeVariant(1080, 5000000, "1920x1080", "avc1.640028,mp4a.40.2", "http://h/hi.m3u8"),
      MakeVariant(360, 800000, "640x360", "avc1.42e01e", "http://h/lo.m3u8"),
  };
  m.Audio = {MakeRendition("AUDIO", "English", "en", "aud")};
  m.Subtitle = {MakeRendition("SUBTITLES", "Deutsch", "de", "subs")};
  return m;
}

hls::Segment MakeSegment(std::int64_t seq, double dur, std::string url, bool disc = false) {
  hls::Segment s;
  s.Sequence = seq;
  s.Duration = dur;
  s.URL = std::move(url);
  s.Discontinuity = disc;
  return s;
}

// A finished VOD playlist: two segments summing to 4 + 6.5 = 10.5 s, the second after a
// discontinuity. The init segment is held by shared_ptr so a case can null it.
hls::MediaPlaylist SampleMedia() {
  hls::MediaPlaylist p;
  p.URL = "http://h/v/index.m3u8";
  p.Type = "VOD";
  p.TargetDuration = 6;
  p.MediaSequence = 100;
  p.Discontinuities = 1;
  p.EndList = true;
  p.Segments = {MakeSegment(100, 4, "http://h/v/a.ts"),
                MakeSegment(101, 6.5, "http://h/v/b.ts", true)};
  auto init = std::make_shared<hls::InitSegment>();
  init->URI = "http://h/v/init.mp4";
  p.InitSegment = init;
  return p;
}

cli::ManifestFlags Flags(bool noAnsi, bool verbose) {
  cli::ManifestFlags f;
  f.NoANSI = noAnsi;
  f.Verbose = verbose;
  return f;
}

TEST(ManifestConsole, MasterWithColours) {
  auto m = SampleMaster();
  // Section titles are wrapped in bold (ESC[1m … ESC[0m) and resolution labels in cyan (ESC[36m).
  // The label is the height plus "p", right-aligned. Bandwidth is shown in kbps: 5000000 / 1000 =
  // 5000.
  EXPECT_EQ(cli::FormatManifestConsole(m.URL, &m, nullptr, Flags(false, false), "1.0.0"),
            "Quorvel v1.0.0\n"
            "\x1b[1mURL:\x1b[0m http://h/master.m3u8\n"
            "\n"
            "\x1b[1mVariants:\x1b[0m 2\n"
            "\n"
            "  \x1b[36m 1080p\x1b[0m   5000 kbps  avc1.640028,mp4a.40.2\n"
            "  \x1b[36m  360p\x1b[0m    800 kbps  avc1.42e01e\n"
            "\n"
            "\x1b[1mAudio Tracks:\x1b[0m 1\n"
            "  English (en) - aud\n"
            "\n"
            "\x1b[1mSubtitle Tracks:\x1b[0m 1\n"
            "  Deutsch (de) - subs\n");
}

TEST(ManifestConsole, MasterWithoutColoursOrRenditions) {
  auto m = SampleMaster();
  m.Audio.clear();
  m.Subtitle.clear();
  // A 2160-line variant is labelled 4K rather than 2160p. With both rendition lists empty, their
  // sections are left out entirely.
  m.Variants.push_back(MakeVariant(2160, 15000000, "3840x2160", "hvc1", "http://h/uhd.m3u8"));
  EXPECT_EQ(cli::FormatManifestConsole(m.URL, &m, nullptr, Flags(true, false), "1.0.0"),
            "Quorvel v1.0.0\n"
            "URL: http://h/master.m3u8\n"
            "\n"
            "Variants: 3\n"
            "\n"
            "   1080p   5000 kbps  avc1.640028,mp4a.40.2\n"
            "    360p    800 kbps  avc1.42e01e\n"
            "      4K  15000 kbps  hvc1\n");
}

TEST(ManifestConsole, MasterWithoutVariants) {
  hls::MasterPlaylist m;
  // A master with no variants prints only the header and URL, with no "Variants: 0" line.
  EXPECT_EQ(cli::FormatManifestConsole("http://h/m.m3u8", &m, nullptr, Flags(true, false), "1.0.0"),
            "Quorvel v1.0.0\n"
            "URL: http://h/m.m3u8\n"
            "\n");
}

TEST(ManifestConsole, MediaVerbose) {
  auto p = SampleMedia();
  // A media playlist gets an extra blank line before its block. Target duration prints as whole
  // seconds, total duration with one decimal, each segment's duration with two decimals, and a
  // discontinuity as [DISC].
  EXPECT_EQ(cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(false, true), "1.0.0"),
            "Quorvel v1.0.0\n"
            "\x1b[1mURL:\x1b[0m http://h/v/index.m3u8\n"
            "\n"
            "\n"
            "\x1b[1mMedia Playlist:\x1b[0m\n"
            "  Type:             VOD\n"
            "  Target Duration:  6s\n"
            "  Media Sequence:   100\n"
            "  Segments:         2\n"
            "  Discontinuities:  1\n"
            "  Total Duration:   10.5s\n"
            "  Init Segment:     http://h/v/init.mp4\n"
            "\n"
            "\x1b[1mSegments:\x1b[0m\n"
            "  #100: 4.00s - http://h/v/a.ts\n"
            "  #101: 6.50s [DISC] - http://h/v/b.ts\n");
}

TEST(ManifestConsole, MediaQuietWithoutMap) {
  auto p = SampleMedia();
  p.InitSegment = nullptr;
  const std::string head =
      "Quorvel v1.0.0\n"
      "URL: http://h/v/index.m3u8\n"
      "\n"
      "\n"
      "Media Playlist:\n"
      "  Type:             VOD\n"
      "  Target Duration:  6s\n"
      "  Media Sequence:   100\n"
      "  Segments:         2\n"
      "  Discontinuities:  1\n"
      "  Total Duration:   10.5s\n";
  // Without verbose, output stops after the summary, and a null map adds no init line.
  EXPECT_EQ(cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, false), "1.0.0"), head);

  // A map tag without a URI is not worth a line either.
  auto emptyMap = std::make_shared<hls::InitSegment>();
  p.InitSegment = emptyMap;
  EXPECT_EQ(cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, false), "1.0.0"), head);

  // Verbose with no segments has no segment block.
  p.Segments.clear();
  auto verbose = cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, true), "1.0.0");
  EXPECT_EQ(verbose.find("Segments:\n"), std::string::npos) << verbose;
}

TEST(ManifestConsole, NumbersRoundHalfToEven) {
  struct Case {
    double target;
    double segment;
    const char* targetLine;
    const char* totalLine;
  };
  // 0.25 and 0.75 are exact in binary, so these are true ties. 2.5 rounds to 2 and 3.5 to 4, while
  // 0.25 rounds to 0.2 and 0.75 to 0.8, each to the even digit. 9.96 keeps its decimal as 10.0.
  const Case cases[] = {
      {2.5, 0.25, "  Target Duration:  2s\n", "  Total Duration:   0.2s\n"},
      {3.5, 0.75, "  Target Duration:  4s\n", "  Total Duration:   0.8s\n"},
      {5.9, 9.96, "  Target Duration:  6s\n", "  Total Duration:   10.0s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto p = SampleMedia();
    p.TargetDuration = c.target;
    p.Segments = {MakeSegment(0, c.segment, "http://h/s.ts")};
    auto out = cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, true), "1.0.0");
    EXPECT_NE(out.find(c.targetLine), std::string::npos) << out;
    EXPECT_NE(out.find(c.totalLine), std::string::npos) << out;
  }
}

TEST(ManifestConsole, OutsideTextCannotDriveTheTerminal) {
  auto m = SampleMaster();
  m.Audio[0].Name = "Evil\x1b[2J";
  // The literal is split because a hex escape reads every following hex digit, so "\x9be" would be
  // one escape that swallows the "e".
  m.Subtitle[0].Language =
      "d\x9b"
      "e";
  m.Variants[0].Codecs = "avc1\x1b]0;x\x07";
  const std::string url = "http://h/\x1b[2Jm.m3u8";
  // Colours are off, so any ESC left in the output could only come from the playlist's own text.
  auto out = cli::FormatManifestConsole(url, &m, nullptr, Flags(true, false), "1.0.0");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x9b'), std::string::npos) << out;
  // Control bytes from outside text are written as \x and two lowercase hex digits, so the rest of
  // the text stays readable.
  EXPECT_NE(out.find("URL: http://h/\\x1b[2Jm.m3u8\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Evil\\x1b[2J (en) - aud\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  avc1\\x1b]0;x\\x07\n"), std::string::npos) << out;

  auto p = SampleMedia();
  p.Type = "VOD\x1b[2J";
  p.Segments[0].URL = "http://h/\x1b[2Ja.ts";
  auto media = cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, true), "1.0.0");
  // The media path escapes too, in the type and in the verbose segment URLs.
  EXPECT_EQ(media.find('\x1b'), std::string::npos) << media;
}

// ordered_json keeps keys in insertion order, so Keys returns them in the order the formatter
// wrote them.
std::vector<std::string> Keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(ManifestJSON, MediaGolden) {
  auto p = SampleMedia();
  p.URL = "http://h/v/index.m3u8?a=1&b=2";
  auto out = cli::FormatManifestJSON(p.URL, nullptr, &p, "1.0.0");
  ASSERT_TRUE(out.has_value()) << out.error().what();
  EXPECT_EQ(*out,
            "{\n"
            "  \"tool\": \"quorvel\",\n"
            "  \"version\": \"1.0.0\",\n"
            "  \"url\": \"http://h/v/index.m3u8?a=1\\u0026b=2\",\n"
            "  \"type\": \"VOD\",\n"
            "  \"target_duration_s\": 6,\n"
            "  \"media_sequence\": 100,\n"
            "  \"segment_count\": 2,\n"
            "  \"total_duration_s\": 10.5\n"
            "}\n");
}

TEST(ManifestJSON, MediaOmitsZeroFields) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the editing lambdas capture anything.
    void (*edit)(hls::MediaPlaylist&);
    std::vector<std::string> keys;
  };
  // A key is left out when its value is zero or empty: media_sequence 0, a zero target, an empty
  // type, and total_duration_s when durations sum to 0. With no segments, both segment_count and
  // total_duration_s go.
  const Case cases[] = {
      {"all set",
       [](hls::MediaPlaylist&) {},
       {"tool", "version", "url", "type", "target_duration_s", "media_sequence", "segment_count",
        "total_duration_s"}},
      {"sequence zero",
       [](hls::MediaPlaylist& p) { p.MediaSequence = 0; },
       {"tool", "version", "url", "type", "target_duration_s", "segment_count",
        "total_duration_s"}},
      {"no segments",
       [](hls::MediaPlaylist& p) { p.Segments.clear(); },
       {"tool", "version", "url", "type", "target_duration_s", "media_sequence"}},
      {"zero-length segments",
       [](hls::MediaPlaylist& p) {
         for (auto& s : p.Segments) s.Duration = 0;
       },
       {"tool", "version", "url", "type", "target_duration_s", "media_sequence", "segment_count"}},
      {"no target or type",
       [](hls::MediaPlaylist& p) {
         p.TargetDuration = 0;
         p.Type = "";
       },
       {"tool", "version", "url", "media_sequence", "segment_count", "total_duration_s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = SampleMedia();
    c.edit(p);
    auto out = cli::FormatManifestJSON(p.URL, nullptr, &p, "1.0.0");
    ASSERT_TRUE(out.has_value()) << out.error().what();
    auto j = ordered_json::parse(*out);
    EXPECT_EQ(Keys(j), c.keys);
  }
}

TEST(ManifestJSON, Master) {
  auto m = SampleMaster();
  // An audio-only variant: 64000 bps gives 64 kbps, kept as an integer. Its empty resolution and
  // codecs are still written as empty strings, unlike empty media fields.
  m.Variants.push_back(MakeVariant(0, 64000, "", "", "http://h/audio-only.m3u8"));
  auto out = cli::FormatManifestJSON(m.URL, &m, nullptr, "1.0.0");
  ASSERT_TRUE(out.has_value()) << out.error().what();
  auto j = ordered_json::parse(*out);
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"tool", "version", "url", "variants"}));
  EXPECT_EQ(j["tool"], "quorvel");
  EXPECT_EQ(j["url"], "http://h/master.m3u8");
  ASSERT_EQ(j["variants"].size(), 3u);
  const std::vector<std::string> variantKeys = {"resolution", "bandwidth_kbps", "codecs", "url"};
  for (const auto& v : j["variants"]) EXPECT_EQ(Keys(v), variantKeys);
  EXPECT_EQ(j["variants"][0]["resolution"], "1920x1080");
  EXPECT_EQ(j["variants"][0]["bandwidth_kbps"], 5000);
  EXPECT_TRUE(j["variants"][0]["bandwidth_kbps"].is_number_integer());
  EXPECT_EQ(j["variants"][0]["codecs"], "avc1.640028,mp4a.40.2");
  EXPECT_EQ(j["variants"][0]["url"], "http://h/hi.m3u8");
  EXPECT_EQ(j["variants"][2]["resolution"], "");
  EXPECT_EQ(j["variants"][2]["bandwidth_kbps"], 64);
  EXPECT_EQ(j["variants"][2]["codecs"], "");

  // With no variants, the "variants" key is left out rather than written as an empty array.
  hls::MasterPlaylist empty;
  auto none = cli::FormatManifestJSON("http://h/m.m3u8", &empty, nullptr, "1.0.0");
  ASSERT_TRUE(none.has_value()) << none.error().what();
  EXPECT_EQ(Keys(ordered_json::parse(*none)), (std::vector<std::string>{"tool", "version", "url"}));
}

// Parts on the last segment and on the one being written, a hint, two reports (one of
// them bad) and a part longer than the part target.
hls::MediaPlaylist LowLatencyMedia() {
  hls::Parser parser(std::chrono::seconds(10), {});
  auto r =
      parser.Parse("http://h/v/index.m3u8",
                   "#EXTM3U\n"
                   "#EXT-X-TARGETDURATION:4\n"
                   "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,CAN-SKIP-UNTIL=24,"
                   "CAN-SKIP-DATERANGES=YES,HOLD-BACK=12,PART-HOLD-BACK=1.5\n"
                   "#EXT-X-PART-INF:PART-TARGET=0.5\n"
                   "#EXT-X-MEDIA-SEQUENCE:100\n"
                   "#EXTINF:4,\n"
                   "a.mp4\n"
                   "#EXT-X-PART:DURATION=0.5,URI=\"b.0.mp4\",INDEPENDENT=YES\n"
                   "#EXT-X-PART:DURATION=0.7,URI=\"b.1.mp4\"\n"
                   "#EXTINF:1.2,\n"
                   "b.mp4\n"
                   "#EXT-X-PART:DURATION=0.5,URI=\"c.mp4\",BYTERANGE=\"1000@0\",GAP=YES\n"
                   "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"c.mp4\",BYTERANGE-START=1000\n"
                   "#EXT-X-RENDITION-REPORT:URI=\"../lo/index.m3u8\",LAST-MSN=101,LAST-PART=1\n"
                   "#EXT-X-RENDITION-REPORT:URI=\"../hi/index.m3u8\",LAST-PART=1\n");
  // On a failed parse, the EXPECT records the failure and an empty playlist is returned. Callers
  // then fail on their comparisons instead of dereferencing an empty result.
  EXPECT_TRUE(r && r->media);
  return r && r->media ? *r->media : hls::MediaPlaylist{};
}

TEST(ManifestConsole, LowLatencyVerbose) {
  const auto p = LowLatencyMedia();
  // With no ENDLIST the type is LIVE, and the two EXTINF segments give 4 + 1.2 = 5.2 s. The part
  // after the last EXTINF belongs to #102, which follows 100 and 101, has no URI yet, and so shows
  // as being written. Parts total 3 across both segments. The report without LAST-MSN shows "no
  // position", and part 1's 0.7 s exceeds the 0.5 s target; each of these adds one warning.
  EXPECT_EQ(cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, true), "1.0.0"),
            "Quorvel v1.0.0\n"
            "URL: http://h/v/index.m3u8\n"
            "\n"
            "\n"
            "Media Playlist:\n"
            "  Type:             LIVE\n"
            "  Target Duration:  4s\n"
            "  Media Sequence:   100\n"
            "  Segments:         2\n"
            "  Discontinuities:  0\n"
            "  Total Duration:   5.2s\n"
            "\n"
            "Low-Latency:\n"
            "  Blocking Reload:  yes\n"
            "  Delta Updates:    skip until 24s, date ranges too\n"
            "  Hold Back:        12s\n"
            "  Part Hold Back:   1.5s\n"
            "  Part Target:      0.5s\n"
            "  Parts:            3\n"
            "  Being Written:    #102 with 1 part\n"
            "  Preload Hint:     PART http://h/v/c.mp4 [from 1000]\n"
            "\n"
            "Rendition Reports: 2\n"
            "  http://h/lo/index.m3u8  last #101 part 1\n"
            "  http://h/hi/index.m3u8  no position\n"
            "\n"
            "Segments:\n"
            "  #100: 4.00s - http://h/v/a.mp4\n"
            "  #101: 1.20s - http://h/v/b.mp4\n"
            "    part 0: 0.50s [INDEPENDENT] - http://h/v/b.0.mp4\n"
            "    part 1: 0.70s - http://h/v/b.1.mp4\n"
            "  #102: being written\n"
            "    part 0: 0.50s [GAP] [1000@0] - http://h/v/c.mp4\n"
            "\n"
            "Warnings:\n"
            "  ! rendition report \"../hi/index.m3u8\" names a part without its segment "
            "(_HLS_part without _HLS_msn): its LAST-PART is left out\n"
            "  ! part 1 of segment 101 lasts 0.700s, longer than the part target of 0.500s\n");
}

// Without --verbose the summary stays and the parts stay out.
TEST(ManifestConsole, LowLatencyQuiet) {
  const auto p = LowLatencyMedia();
  const std::string out =
      cli::FormatManifestConsole(p.URL, nullptr, &p, Flags(true, false), "1.0.0");
  EXPECT_NE(out.find("  Part Target:      0.5s\n"), std::string::npos);
  EXPECT_NE(out.find("Rendition Reports: 2\n"), std::string::npos);
  EXPECT_NE(out.find("Warnings:\n"), std::string::npos);
  EXPECT_EQ(out.find("Segments:\n"), std::string::npos);
  EXPECT_EQ(out.find("part 0:"), std::string::npos);
}

TEST(ManifestJSON, LowLatency) {
  const auto p = LowLatencyMedia();
  auto out = cli::FormatManifestJSON(p.URL, nullptr, &p, "1.0.0");
  ASSERT_TRUE(out.has_value()) << out.error().what();
  const auto j = ordered_json::parse(*out);
  EXPECT_EQ(Keys(j), (std::vector<std::string>{
                         "tool", "version", "url", "type", "target_duration_s", "media_sequence",
                         "segment_count", "total_duration_s", "server_control", "part_target_s",
                         "segments", "preload_hints", "rendition_reports", "warnings"}));
  // Server-control attributes map one to one onto snake_case keys, with _s on the ones in seconds.
  EXPECT_EQ(j["server_control"], ordered_json::parse(R"({"can_block_reload": true,
      "can_skip_until_s": 24, "can_skip_dateranges": true, "hold_back_s": 12,
      "part_hold_back_s": 1.5})"));
  EXPECT_EQ(j["part_target_s"], 0.5);
  // Segment #102 has only a sequence and parts, with no duration or uri. Each part always carries
  // independent, while gap and the byterange fields appear only when the tag sets them.
  EXPECT_EQ(j["segments"], ordered_json::parse(R"([
      {"sequence": 100, "duration_s": 4, "uri": "http://h/v/a.mp4"},
      {"sequence": 101, "duration_s": 1.2, "uri": "http://h/v/b.mp4", "parts": [
        {"index": 0, "duration_s": 0.5, "uri": "http://h/v/b.0.mp4", "independent": true},
        {"index": 1, "duration_s": 0.7, "uri": "http://h/v/b.1.mp4", "independent": false}]},
      {"sequence": 102, "parts": [
        {"index": 0, "duration_s": 0.5, "uri": "http://h/v/c.mp4", "independent": false,
         "gap": true, "byterange_length": 1000, "byterange_offset": 0}]}])"));
  EXPECT_EQ(j["preload_hints"], ordered_json::parse(R"([
      {"type": "PART", "uri": "http://h/v/c.mp4", "byterange_start": 1000}])"));
  // A report without LAST-MSN keeps only its uri, matching the console's "no position".
  EXPECT_EQ(j["rendition_reports"], ordered_json::parse(R"([
      {"uri": "http://h/lo/index.m3u8", "last_msn": 101, "last_part": 1},
      {"uri": "http://h/hi/index.m3u8"}])"));
  EXPECT_EQ(j["warnings"].size(), 2u);
}

// A delta update says how many segments it left out; its parts-free form has no segment list.
TEST(ManifestJSON, DeltaUpdate) {
  hls::Parser parser(std::chrono::seconds(10), {});
  auto r = parser.Parse("http://h/v/index.m3u8",
                        "#EXTM3U\n#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=24\n"
                        "#EXT-X-MEDIA-SEQUENCE:100\n#EXT-X-SKIP:SKIPPED-SEGMENTS=6\n"
                        "#EXTINF:4,\na.mp4\n");
  ASSERT_TRUE(r && r->media);
  auto out = cli::FormatManifestJSON(r->media->URL, nullptr, r->media.get(), "1.0.0");
  ASSERT_TRUE(out.has_value());
  const auto j = ordered_json::parse(*out);
  // With no TARGETDURATION tag the target is zero, so target_duration_s is left out;
  // skipped_segments comes from the SKIP tag.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"tool", "version", "url", "type", "media_sequence",
                                               "segment_count", "total_duration_s",
                                               "server_control", "skipped_segments"}));
  EXPECT_EQ(j["skipped_segments"], 6);
}

}  // namespace
