/*
 * Tests how low-latency HLS tags are read into hls::MediaPlaylist: server control, part target,
 * parts, skips, preload hints and rendition reports. It also tests the chunked PlaylistReader and
 * MergeDelta. Each parse case is rendered by Describe into one line per record, and the whole text
 * is compared. That pins the order, the segment number each part belongs to, the resolved URLs and
 * the warnings. The MergeDelta tests merge a delta onto a full playlist and then use the merged
 * result as the base of a further delta.
 */
#include "hls/lowlatency.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "hls/manifest.hpp"
#include "hls/storage.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUrl = "http://h/v/index.m3u8";

std::shared_ptr<hls::MediaPlaylist> ParseMedia(std::string_view text) {
  hls::Parser p(10s, {});
  auto r = p.Parse(kUrl, text);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  if (!r || !r->media) {
    ADD_FAILURE() << "not a media playlist";
    return std::make_shared<hls::MediaPlaylist>();
  }
  return r->media;
}

// Shows an absent value as "-", so an absent value and a present one read differently in
// Describe's output.
std::string Opt(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "-"; }
std::string Opt(const std::optional<std::int64_t>& v) { return v ? fmt::format("{}", *v) : "-"; }

// Every record the low-latency tags leave, one line each, so that a case reads as the
// playlist it came from.
std::string Describe(const hls::MediaPlaylist& m) {
  std::string out;
  if (const auto& sc = m.ServerControl) {
    out +=
        fmt::format("control block={} skip-until={} dateranges={} hold-back={} part-hold-back={}\n",
                    sc->CanBlockReload, Opt(sc->CanSkipUntil), sc->CanSkipDateRanges,
                    Opt(sc->HoldBack), Opt(sc->PartHoldBack));
  }
  if (m.PartTarget) out += fmt::format("part-target {}\n", *m.PartTarget);
  if (m.Skip) {
    out += fmt::format("skip {} removed=\"{}\"\n", m.Skip->SkippedSegments,
                       m.Skip->RecentlyRemovedDateRanges);
  }
  for (const auto& s : m.Segments) out += fmt::format("segment {} {}\n", s.Sequence, s.URL);
  for (const auto& p : m.Parts) {
    // A part is shown as [segment sequence.index within that segment].
    out += fmt::format("part[{}.{}] {} {}", p.Sequence, p.Index, p.Duration, p.URL);
    if (p.Independent) out += " independent";
    if (p.Gap) out += " gap";
    if (p.ByteRange) out += fmt::format(" {}@{}", p.ByteRange->Length, p.ByteRange->Offset);
    out += "\n";
  }
  for (const auto& h : m.PreloadHints) {
    // ByteRangeStart is printed as it is, 0 when the tag had none, while the length goes through
    // Opt.
    out += fmt::format("hint {} for [{}.{}] {} start={} length={}\n",
                       h.Type == hls::HintType::kMap ? "MAP" : "PART", h.Sequence, h.Index, h.URL,
                       h.ByteRangeStart, Opt(h.ByteRangeLength));
  }
  for (const auto& r : m.RenditionReports) {
    out += fmt::format("report {} msn={} part={}\n", r.URL, Opt(r.LastMsn), Opt(r.LastPart));
  }
  // Warnings come last, in the order they were raised.
  for (const auto& w : m.Warnings) out += "warning: " + w + "\n";
  return out;
}

// A low-latency playlist as packagers write it: parts of the last segments before their
// URIs, the segment being written after the last URI, then the hints and reports.
constexpr const char* kLowLatency =
    "#EXTM3U\n"
    "#EXT-X-TARGETDURATION:4\n"
    "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,CAN-SKIP-UNTIL=24.0,PART-HOLD-BACK=1.5\n"
    "#EXT-X-PART-INF:PART-TARGET=0.5\n"
    "#EXT-X-MEDIA-SEQUENCE:100\n"
    "#EXTINF:4.0,\n"
    "seg100.mp4\n"
    "#EXT-X-PART:DURATION=0.5,URI=\"seg101.0.mp4\",INDEPENDENT=YES\n"
    "#EXT-X-PART:DURATION=0.5,URI=\"seg101.1.mp4\"\n"
    "#EXTINF:1.0,\n"
    "seg101.mp4\n"
    "#EXT-X-PART:DURATION=0.5,URI=\"seg102.mp4\",BYTERANGE=\"1000@0\",INDEPENDENT=YES\n"
    "#EXT-X-PART:DURATION=0.5,URI=\"seg102.mp4\",BYTERANGE=\"1200\"\n"
    "#EXT-X-PART:DURATION=0.5,URI=\"gap.mp4\",GAP=YES\n"
    "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"seg102.mp4\",BYTERANGE-START=2200\n"
    "#EXT-X-PRELOAD-HINT:TYPE=MAP,URI=\"init2.mp4\",BYTERANGE-LENGTH=800\n"
    "#EXT-X-RENDITION-REPORT:URI=\"../720p/index.m3u8\",LAST-MSN=101,LAST-PART=2\n"
    "#EXT-X-RENDITION-REPORT:URI=\"../360p/index.m3u8\",LAST-MSN=101\n";

TEST(LowLatencyParse, EveryTag) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"the whole playlist", kLowLatency,
       "control block=true skip-until=24 dateranges=false hold-back=- part-hold-back=1.5\n"
       "part-target 0.5\n"
       "segment 100 http://h/v/seg100.mp4\n"
       "segment 101 http://h/v/seg101.mp4\n"
       "part[101.0] 0.5 http://h/v/seg101.0.mp4 independent\n"
       "part[101.1] 0.5 http://h/v/seg101.1.mp4\n"
       // The second range has no offset: it continues the first in the same file.
       "part[102.0] 0.5 http://h/v/seg102.mp4 independent 1000@0\n"
       "part[102.1] 0.5 http://h/v/seg102.mp4 1200@1000\n"
       "part[102.2] 0.5 http://h/v/gap.mp4 gap\n"
       "hint PART for [102.3] http://h/v/seg102.mp4 start=2200 length=-\n"
       "hint MAP for [102.3] http://h/v/init2.mp4 start=0 length=800\n"
       "report http://h/720p/index.m3u8 msn=101 part=2\n"
       "report http://h/360p/index.m3u8 msn=101 part=-\n"},
      {"server control, every attribute",
       "#EXTM3U\n#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=36,CAN-SKIP-DATERANGES=YES,HOLD-BACK=12.5,"
       "PART-HOLD-BACK=3.0,CAN-BLOCK-RELOAD=NO\n",
       "control block=false skip-until=36 dateranges=true hold-back=12.5 part-hold-back=3\n"},
      {"delta update: numbering resumes after the skipped segments",
       "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:50\n#EXT-X-SKIP:SKIPPED-SEGMENTS=7,"
       "RECENTLY-REMOVED-DATERANGES=\"ad1\tad2\"\n#EXTINF:4,\na.ts\n"
       "#EXT-X-PART:DURATION=1,URI=\"b.0.ts\"\n",
       "skip 7 removed=\"ad1\tad2\"\nsegment 57 http://h/v/a.ts\npart[58.0] 1 http://h/v/b.0.ts\n"
       "warning: #EXT-X-PART before #EXT-X-PART-INF (part 0 of segment 58)\n"},
      {"a part between #EXTINF and its URI belongs to that segment",
       "#EXTM3U\n#EXT-X-PART-INF:PART-TARGET=1\n#EXTINF:4,\n"
       "#EXT-X-PART:DURATION=1,URI=\"a.0.ts\"\na.ts\n",
       "part-target 1\nsegment 0 http://h/v/a.ts\npart[0.0] 1 http://h/v/a.0.ts\n"},
      {"parts of an #EXTINF whose URI never came: the segment being written",
       "#EXTM3U\n#EXT-X-PART-INF:PART-TARGET=1\n#EXTINF:4,\na.ts\n#EXTINF:4,\n"
       "#EXT-X-PART:DURATION=1,URI=\"b.0.ts\"\n",
       "part-target 1\nsegment 0 http://h/v/a.ts\npart[1.0] 1 http://h/v/b.0.ts\n"},
      {"a range continued past the largest offset starts over at 0",
       "#EXTM3U\n#EXT-X-PART-INF:PART-TARGET=1\n"
       "#EXT-X-PART:DURATION=1,URI=\"a.ts\",BYTERANGE=\"10@9223372036854775800\"\n"
       "#EXT-X-PART:DURATION=1,URI=\"a.ts\",BYTERANGE=\"5\"\n",
       "part-target 1\npart[0.0] 1 http://h/v/a.ts 10@9223372036854775800\n"
       "part[0.1] 1 http://h/v/a.ts 5@0\n"},
      {"a range without an offset continues only a range of the same resource",
       "#EXTM3U\n#EXT-X-PART-INF:PART-TARGET=1\n"
       "#EXT-X-PART:DURATION=1,URI=\"a.ts\",BYTERANGE=\"10@100\"\n"
       "#EXT-X-PART:DURATION=1,URI=\"b.ts\",BYTERANGE=\"5\"\n"
       "#EXT-X-PART:DURATION=1,URI=\"b.ts\",BYTERANGE=\"7\"\n",
       "part-target 1\npart[0.0] 1 http://h/v/a.ts 10@100\npart[0.1] 1 http://h/v/b.ts 5@0\n"
       "part[0.2] 1 http://h/v/b.ts 7@5\n"},
      {"a hint of an unknown type is passed over",
       "#EXTM3U\n#EXT-X-PRELOAD-HINT:TYPE=SEGMENT,URI=\"x.ts\"\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case parses its text and compares the whole rendering.
    EXPECT_EQ(Describe(*ParseMedia(c.text)), c.want);
  }
}

// Each bad tag gets its warning, and the records around it read as if it were not there.
TEST(LowLatencyParse, BadInputWarnsAndReadsOn) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The media sequence 10 in head is the number the first segment of each case takes.
  const std::string head = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:10\n";
  const std::string tail = "#EXTINF:2,\nb.ts\n";
  // In the first case the part target comes after the parts. Both parts are still kept and the
  // target is still read, but only part 0 is warned about.
  const Case cases[] = {
      {"a part before the part target (and a part target that comes late)",
       head + "#EXT-X-PART:DURATION=0.5,URI=\"a.0.ts\"\n#EXT-X-PART:DURATION=0.5,URI=\"a.1.ts\"\n" +
           "#EXTINF:1,\na.ts\n#EXT-X-PART-INF:PART-TARGET=0.5\n" + tail,
       "part-target 0.5\nsegment 10 http://h/v/a.ts\nsegment 11 http://h/v/b.ts\n"
       "part[10.0] 0.5 http://h/v/a.0.ts\npart[10.1] 0.5 http://h/v/a.1.ts\n"
       "warning: #EXT-X-PART before #EXT-X-PART-INF (part 0 of segment 10)\n"},
      {"a part longer than the part target, checked against a late part target",
       head + "#EXT-X-PART-INF:PART-TARGET=0.5\n#EXT-X-PART:DURATION=0.5,URI=\"a.0.ts\"\n" +
           "#EXT-X-PART:DURATION=0.7,URI=\"a.1.ts\"\n#EXTINF:1.2,\na.ts\n" + tail,
       "part-target 0.5\nsegment 10 http://h/v/a.ts\nsegment 11 http://h/v/b.ts\n"
       "part[10.0] 0.5 http://h/v/a.0.ts\npart[10.1] 0.7 http://h/v/a.1.ts\n"
       "warning: part 1 of segment 10 lasts 0.700s, longer than the part target of 0.500s\n"},
      {"a hint without a URI",
       head + "#EXTINF:1,\na.ts\n#EXT-X-PRELOAD-HINT:TYPE=PART,BYTERANGE-START=10\n" + tail,
       "segment 10 http://h/v/a.ts\nsegment 11 http://h/v/b.ts\n"
       "warning: #EXT-X-PRELOAD-HINT without URI (TYPE=PART): left out\n"},
      {"a rendition report with LAST-PART but no LAST-MSN",
       head + "#EXTINF:1,\na.ts\n#EXT-X-RENDITION-REPORT:URI=\"../lo.m3u8\",LAST-PART=3\n" + tail,
       "segment 10 http://h/v/a.ts\nsegment 11 http://h/v/b.ts\n"
       "report http://h/lo.m3u8 msn=- part=-\n"
       "warning: rendition report \"../lo.m3u8\" names a part without its segment (_HLS_part "
       "without _HLS_msn): its LAST-PART is left out\n"},
      {"a rendition report whose URI asks for a part but no segment",
       head + "#EXT-X-RENDITION-REPORT:URI=\"lo.m3u8?_HLS_part=2\"\n" + tail,
       "segment 10 http://h/v/b.ts\nreport http://h/v/lo.m3u8?_HLS_part=2 msn=- part=-\n"
       "warning: rendition report \"lo.m3u8?_HLS_part=2\" names a part without its segment "
       "(_HLS_part without _HLS_msn): its LAST-PART is left out\n"},
      {"a part without a URI",
       head + "#EXT-X-PART-INF:PART-TARGET=1\n#EXT-X-PART:DURATION=1\n" + tail,
       "part-target 1\nsegment 10 http://h/v/b.ts\n"
       "warning: #EXT-X-PART without URI (part 0 of segment 10): left out\n"},
      {"a skip after the first segment",
       head + "#EXTINF:1,\na.ts\n#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n" + tail,
       "segment 10 http://h/v/a.ts\nsegment 11 http://h/v/b.ts\n"
       "warning: #EXT-X-SKIP after the first segment or a second one: left out\n"},
      {"a skip without a count", head + "#EXT-X-SKIP:SKIPPED-SEGMENTS=-2\n" + tail,
       "segment 10 http://h/v/b.ts\n"
       "warning: #EXT-X-SKIP without a valid SKIPPED-SEGMENTS: left out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(*ParseMedia(c.text)), c.want);
  }
}

// Each of the 100 hints lacks a URI and warns. The list stops at 20 entries plus one summary line
// for the other 80, which is 21 in all.
TEST(LowLatencyParse, WarningsStopGrowing) {
  std::string text = "#EXTM3U\n#EXT-X-PART-INF:PART-TARGET=1\n";
  for (int i = 0; i < 100; ++i) text += "#EXT-X-PRELOAD-HINT:TYPE=PART\n";
  const auto m = ParseMedia(text);
  ASSERT_EQ(m->Warnings.size(), 21u);
  EXPECT_EQ(m->Warnings.back(), "80 more problems not listed");
}

TEST(LowLatencyParse, PartsOfEachSegmentAndTheOneBeingWritten) {
  const auto m = ParseMedia(kLowLatency);
  // 102 is the segment being written, the one after the last URI.
  EXPECT_EQ(m->NextSequence(), 102);
  // seg100 has no parts, so its list is empty rather than missing.
  EXPECT_TRUE(m->PartsOf(100).empty());
  ASSERT_EQ(m->PartsOf(101).size(), 2u);
  EXPECT_EQ(m->PartsOf(101)[1].URL, "http://h/v/seg101.1.mp4");
  ASSERT_EQ(m->PartsOf(102).size(), 3u);
  EXPECT_EQ(m->PartsOf(102)[0].Index, 0);
  EXPECT_TRUE(m->HasLowLatency());
  // A playlist with no low-latency tag is not low latency.
  EXPECT_FALSE(ParseMedia("#EXTM3U\n#EXTINF:1,\na.ts\n")->HasLowLatency());
}

// The reader that takes the body as it arrives carries the part count and the skip across
// chunk boundaries like any other state.
TEST(LowLatencyParse, ReadAsItArrives) {
  const std::string text = kLowLatency;
  const std::string want = Describe(*ParseMedia(text));
  // Cuts of 1, 7 and 64 bytes split lines and tags midway. Each must give the same rendering as
  // parsing the whole text at once.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    SCOPED_TRACE(cut);
    hls::PlaylistReader reader(kUrl);
    for (std::size_t at = 0; at < text.size(); at += cut) {
      const std::string piece = text.substr(at, cut);
      reader(net::Chunk(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    }
    auto got = reader.Finish();
    ASSERT_TRUE(got && got->media);
    EXPECT_EQ(Describe(*got->media), want);
  }
}

// A full playlist of segments 100..109 (keys and maps changing on the way) with parts of the
// segment being written, 110.
std::string FullPlaylist() {
  // Key k1 and map init-a hold from 100. k2 and a discontinuity come at 104, and map init-b at
  // 106.
  std::string t =
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=24\n"
      "#EXT-X-PART-INF:PART-TARGET=1\n#EXT-X-MEDIA-SEQUENCE:100\n"
      "#EXT-X-MAP:URI=\"init-a.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n";
  for (int i = 100; i < 110; ++i) {
    if (i == 104) t += "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n#EXT-X-DISCONTINUITY\n";
    if (i == 106) t += "#EXT-X-MAP:URI=\"init-b.mp4\"\n";
    t += fmt::format("#EXTINF:4,title {}\nseg{}.mp4\n", i, i);
  }
  return t + "#EXT-X-PART:DURATION=1,URI=\"seg110.0.mp4\"\n";
}

std::string SegmentsOf(const hls::MediaPlaylist& m) {
  std::string out;
  for (const auto& s : m.Segments) {
    // A segment with no key or map prints "-" in that place.
    out += fmt::format("{} {} \"{}\" key={} map={}{}\n", s.Sequence, s.URL, s.Title,
                       s.Key ? s.Key->URI.view() : "-", s.Map ? s.Map->URI.view() : "-",
                       s.Discontinuity ? " disc" : "");
  }
  return out;
}

TEST(MergeDelta, SkippedSegmentsComeFromThePreviousPlaylist) {
  // Media sequence 103 with six segments skipped means 103..108 come from the previous playlist
  // and the first listed segment is 109.
  auto previous = ParseMedia(FullPlaylist());
  // Three segments later: the window slid by three, six segments skipped.
  auto delta = ParseMedia(
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=24\n"
      "#EXT-X-PART-INF:PART-TARGET=1\n#EXT-X-MEDIA-SEQUENCE:103\n"
      "#EXT-X-SKIP:SKIPPED-SEGMENTS=6\n"
      "#EXT-X-MAP:URI=\"init-b.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n"
      "#EXTINF:4,title 109\nseg109.mp4\n#EXTINF:4,\nseg110.mp4\n#EXTINF:4,\nseg111.mp4\n"
      "#EXT-X-PART:DURATION=1,URI=\"seg112.0.mp4\"\n"
      "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"seg112.1.mp4\"\n"
      "#EXT-X-RENDITION-REPORT:URI=\"../lo.m3u8\",LAST-MSN=111,LAST-PART=0\n");
  ASSERT_EQ(delta->Segments.front().Sequence, 109);

  auto merged = hls::MergeDelta(*previous, *delta);
  ASSERT_TRUE(merged.has_value()) << merged.error().what();
  // Neither source is needed any more: under the sanitizers a borrowed byte would show.
  previous.reset();
  delta.reset();
  // The skipped segments keep the previous playlist's titles, keys, maps and discontinuity. The
  // delta's own segments take k2 and init-b from the tags in the delta, and 110 and 111 have empty
  // titles.
  EXPECT_EQ(
      SegmentsOf(*merged),
      "103 http://h/v/seg103.mp4 \"title 103\" key=http://h/v/k1 map=http://h/v/init-a.mp4\n"
      "104 http://h/v/seg104.mp4 \"title 104\" key=http://h/v/k2 map=http://h/v/init-a.mp4 disc\n"
      "105 http://h/v/seg105.mp4 \"title 105\" key=http://h/v/k2 map=http://h/v/init-a.mp4\n"
      "106 http://h/v/seg106.mp4 \"title 106\" key=http://h/v/k2 map=http://h/v/init-b.mp4\n"
      "107 http://h/v/seg107.mp4 \"title 107\" key=http://h/v/k2 map=http://h/v/init-b.mp4\n"
      "108 http://h/v/seg108.mp4 \"title 108\" key=http://h/v/k2 map=http://h/v/init-b.mp4\n"
      "109 http://h/v/seg109.mp4 \"title 109\" key=http://h/v/k2 map=http://h/v/init-b.mp4\n"
      "110 http://h/v/seg110.mp4 \"\" key=http://h/v/k2 map=http://h/v/init-b.mp4\n"
      "111 http://h/v/seg111.mp4 \"\" key=http://h/v/k2 map=http://h/v/init-b.mp4\n");
  EXPECT_EQ(merged->MediaSequence, 103);
  // Only 104's discontinuity lies in the merged window. InitSegment matches the map of the first
  // segment, 103.
  EXPECT_EQ(merged->Discontinuities, 1);
  ASSERT_TRUE(merged->InitSegment);
  EXPECT_EQ(merged->InitSegment->URI, "http://h/v/init-a.mp4");
  // The merged playlist is whole, so no skip record remains on it.
  EXPECT_FALSE(merged->Skip);
  // Server control and part target come from the delta. The parts, hint and report are only the
  // delta's: part 112.0 and a hint for 112.1.
  EXPECT_EQ(Describe(*merged),
            "control block=false skip-until=24 dateranges=false hold-back=- part-hold-back=-\n"
            "part-target 1\n"
            "segment 103 http://h/v/seg103.mp4\nsegment 104 http://h/v/seg104.mp4\n"
            "segment 105 http://h/v/seg105.mp4\nsegment 106 http://h/v/seg106.mp4\n"
            "segment 107 http://h/v/seg107.mp4\nsegment 108 http://h/v/seg108.mp4\n"
            "segment 109 http://h/v/seg109.mp4\nsegment 110 http://h/v/seg110.mp4\n"
            "segment 111 http://h/v/seg111.mp4\n"
            "part[112.0] 1 http://h/v/seg112.0.mp4\n"
            "hint PART for [112.1] http://h/v/seg112.1.mp4 start=0 length=-\n"
            "report http://h/lo.m3u8 msn=111 part=0\n");

  // The merged playlist is the base of the next delta.
  auto next = ParseMedia(
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:104\n#EXT-X-SKIP:SKIPPED-SEGMENTS=8\n"
      "#EXTINF:4,\nseg112.mp4\n");
  auto again = hls::MergeDelta(*merged, *next);
  ASSERT_TRUE(again.has_value()) << again.error().what();
  ASSERT_EQ(again->Segments.size(), 9u);
  EXPECT_EQ(again->Segments.front().URL, "http://h/v/seg104.mp4");
  EXPECT_EQ(again->Segments[7].URL, "http://h/v/seg111.mp4");
  EXPECT_EQ(again->Segments.back().Sequence, 112);
}

TEST(MergeDelta, CountThatDoesNotLineUpNamesBothSequences) {
  const auto previous = ParseMedia(FullPlaylist());  // 100..109
  struct Case {
    const char* name;
    std::shared_ptr<const hls::MediaPlaylist> previous;
    std::int64_t mediaSequence;
    int skipped;
    const char* want;
  };
  const auto empty = std::make_shared<hls::MediaPlaylist>();
  // Each message names the skipped span as mediaSequence to mediaSequence + skipped − 1: 98 to
  // 101, 105 to 110, and 100 to 100. The first span starts before 100 and the second ends past
  // 109. The empty playlist holds none at all.
  const Case cases[] = {
      {"skips segments the previous playlist never had", previous, 98, 4,
       "delta update skips segments 98 to 101, but the previous playlist holds 100 to 109"},
      {"skips past the previous playlist's end", previous, 105, 6,
       "delta update skips segments 105 to 110, but the previous playlist holds 100 to 109"},
      {"nothing to take the skipped segments from", empty, 100, 1,
       "delta update skips segments 100 to 100, but the previous playlist holds none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto delta = ParseMedia(fmt::format(
        "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:{}\n#EXT-X-SKIP:SKIPPED-SEGMENTS={}\n#EXTINF:4,\nx.ts\n",
        c.mediaSequence, c.skipped));
    const auto merged = hls::MergeDelta(*c.previous, *delta);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().what(), c.want);
    EXPECT_EQ(merged.error().Kind(), core::ErrorKind::kParse);
  }
}

TEST(MergeDelta, AFullPlaylistReplacesThePrevious) {
  const auto previous = ParseMedia(FullPlaylist());
  // This playlist has no #EXT-X-SKIP, so it is not a delta and MergeDelta returns it alone,
  // whatever the previous playlist held.
  const auto full = ParseMedia("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:200\n#EXTINF:4,\nx.ts\n");
  const auto merged = hls::MergeDelta(*previous, *full);
  ASSERT_TRUE(merged.has_value());
  ASSERT_EQ(merged->Segments.size(), 1u);
  EXPECT_EQ(merged->Segments[0].Sequence, 200);
}

}  // namespace
