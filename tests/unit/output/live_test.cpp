/*
 * Tests the live terminal dashboard by comparing whole frames against golden text, and by probing
 * single lines of frames built from small runs. Goldens use short style tokens that Render turns
 * into escape codes or drops, so one golden serves both the coloured and the plain mode. A
 * simulated clock drives the elapsed time, and the fixture pins the version string. Other tests
 * cover colour thresholds, row and variant limits, escaping of text from the network, the
 * histogram built from new rows only, and which streams Cleanup, WriteInterval and WriteFinal
 * write to.
 */
#include "output/live.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "infra/cdn.hpp"
#include "output/console.hpp"
#include "output/histogram.hpp"
#include "output/stats.hpp"
#include "output/version.hpp"

namespace {

using namespace std::chrono_literals;
using model::SegmentStats;
using output::LiveConsole;

// Goldens mark styles with <b> <d> <v> <r> <g> <y> <c> ... </>, the 95-wide rule with
// {RULE} and the screen clearing plus cursor hiding with {CLS}.
std::string Render(std::string text, bool ansi) {
  // Each token maps to its escape sequence; in plain mode every token becomes empty, so only the
  // text is left.
  const std::pair<const char*, const char*> tokens[] = {
      {"<b>", "\x1b[1m"},  {"<d>", "\x1b[2m"},  {"<v>", "\x1b[7m"},
      {"<r>", "\x1b[31m"}, {"<g>", "\x1b[32m"}, {"<y>", "\x1b[33m"},
      {"<c>", "\x1b[36m"}, {"</>", "\x1b[0m"},  {"{CLS}", "\x1b[2J\x1b[H\x1b[?25l"},
  };
  std::string rule;
  // The rule is 95 copies of one box-drawing character, three bytes each in UTF-8.
  for (int i = 0; i < 95; ++i) rule += "\u2500";
  auto replaceAll = [&text](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement can never be matched again and
    // loop.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
      text.replace(pos, from.size(), to);
    }
  };
  for (const auto& [token, code] : tokens) replaceAll(token, ansi ? code : "");
  replaceAll("{RULE}", rule);
  return text;
}

// Drops each escape and the bytes up to its final byte and keeps every other byte, so a coloured
// frame can be compared with a plain one.
std::string StripEscapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    // CSI: ESC [ parameters, then one final byte in @..~.
    i += 2;
    while (i < text.size() && (text[i] < '@' || text[i] > '~')) ++i;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline gives no extra empty entry for a trailing newline.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The line holding `key`, or empty when there is none.
std::string Line(const std::string& text, const std::string& key) {
  // Only the first matching line is returned, so each key a test looks up must be unique in the
  // frame.
  for (const auto& line : Lines(text)) {
    if (line.find(key) != std::string::npos) return line;
  }
  return "";
}

// Pins the version shown in the title bar.
class LiveDashboard : public ::testing::Test {
 protected:
  // Only Version is set; every other report option keeps its default.
  const output::ReportOptions options_{.Version = "9.8.7"};
  // Set well past its start: "Elapsed" counts from the dashboard's making, not the clock's.
  core::SimClock clock_;

  // Had the dashboard counted from the clock's zero, Elapsed would read a thousand hours instead
  // of 0.0s.
  void SetUp() override { clock_.Advance(std::chrono::hours(1000)); }
};

hls::Variant MakeVariant(std::int64_t bps, std::int64_t h, std::string codecs, std::string url) {
  hls::Variant v;
  v.Bandwidth = bps;
  v.Height = h;
  // Integer arithmetic: 720 gives 1280 and 360 gives 640.
  v.Width = h * 16 / 9;
  v.Codecs = std::move(codecs);
  v.URL = std::move(url);
  return v;
}

// A minimal row with a 6-second declared duration; fields left at their defaults show as 0.0MB,
// 0ms and 0.0 Mbps.
SegmentStats Seg(std::int64_t seq, double ttfb, long status) {
  SegmentStats s;
  s.Sequence = seq;
  s.DeclaredDuration = 6;
  s.TTFBMs = ttfb;
  s.HTTPStatus = status;
  return s;
}

// Fills every block the dashboard can show, so one golden frame covers all its sections.
model::Run RichStats() {
  model::Run s;
  s.URL = "https://cdn.example.com/live/master.m3u8";

  auto master = std::make_shared<hls::MasterPlaylist>();
  // The third variant has no height and shows as unknown. Bandwidth shows in whole kbps with the
  // rest dropped: 64999 shows as 64 and 3000999 as 3000.
  master->Variants = {
      MakeVariant(800000, 360, "avc1.4d401e,mp4a.40.2", "https://cdn.example.com/live/360.m3u8"),
      MakeVariant(3000999, 720, "avc1.64001f,mp4a.40.2", "https://cdn.example.com/live/720.m3u8"),
      MakeVariant(64999, 0, "", "https://cdn.example.com/live/x.m3u8"),
  };
  s.Stream = master;
  // A copy with the same URL: the marker follows the URL, not the record's address.
  static const hls::Variant tested = master->Variants[1];
  s.TestedVariant = &tested;

  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Type = hls::kLive;
  media->TargetDuration = 6;
  s.Media = media;

  // a is the only row that counts as fetched. b fails by its 403 status, c by a timeout with
  // status 0, and d by an early EOF despite status 200.
  SegmentStats a = Seg(100, 42, 200);
  a.DeclaredDuration = 6.006;
  a.Size = 1572864;
  a.DownloadMs = 180;
  a.ThroughputKbps = 5200;
  a.CacheStatus = "HIT";
  SegmentStats b = Seg(101, 250, 403);
  SegmentStats c = Seg(102, 600, 0);
  c.CacheStatus = "MISS";
  c.Error = core::Error(core::ErrorKind::kTimeout, "timeout");
  SegmentStats d = Seg(103, 200, 200);
  d.Error = core::Error(core::ErrorKind::kEof, "unexpected EOF");
  d.CacheStatus = "STALE";
  d.DownloadMs = 12345;
  d.ThroughputKbps = 150;
  s.Segments = std::make_shared<std::vector<SegmentStats>>(std::vector{a, b, c, d});

  // The summary is set by hand, not computed, so the golden shows these values: 121.4 as 121ms and
  // 4660.7 kbps as 4.7 Mbps.
  auto& sum = s.Summary;
  sum.SegmentsFetched = 2;
  sum.SegmentsFailed = 2;
  sum.AvgTTFBMs = 121.4;
  sum.AvgThroughputKbps = 4660.7;
  sum.CacheHitRate = 50;
  sum.PTSContinuityOK = false;
  sum.Discontinuities = 1;
  sum.ErrorBreakdown = {.HTTP4xxErrors = 1,
                        .HTTP5xxErrors = 0,
                        .TimeoutErrors = 0,
                        .ParseErrors = 1,
                        .ShortReads = 1};

  // The CDN name and edge location share one cell, and two unique IPs with LoadBalancer set read
  // as Yes (2 backend IPs).
  auto infra = std::make_shared<infra::InfraStats>();
  infra->CDN = std::make_shared<infra::CDNInfo>();
  infra->CDN->Name = "Fastly";
  infra->CDN->EdgeLocation = "AMS";
  infra->CacheHits = 1;
  infra->CacheMisses = 1;
  infra->CacheHitRate = 50;
  infra->LoadBalancer = true;
  infra->UniqueIPs = {"203.0.113.5", "203.0.113.6"};
  infra->CacheWarnings = {"low cache hit rate"};
  s.Infrastructure = infra;

  // A non-zero StaleCount makes Playlist Refresh read STALE, and a latency of 18.3 s falls in the
  // yellow band.
  s.Live = std::make_shared<model::LiveStats>();
  s.Live->PlaylistRefreshCount = 4;
  s.Live->PlaylistRefreshAvgMs = 85.4;
  s.Live->LatencyEstimateSec = 18.3;
  s.Live->SegmentsBehindLive = 3;
  s.Live->StaleCount = 2;

  s.PlaylistHealth = std::make_shared<model::PlaylistHealth>();
  s.PlaylistHealth->Warnings = {"segment 101 lasts 7.2s, target is 6s"};
  return s;
}

// Bold column heads, each padded to its column's width.
constexpr const char* kHeads =
    "<b>Seq#  </> <b>  Duration</> <b>      Size</> <b>    TTFB</> <b>  Download</> "
    "<b>  Throughput</> <b>   Cache</> <b>Status</>";

// Only segment 100 counts: 101 failed by status, 102 and 103 by error.
constexpr const char* kRichHistogram =
    "[<g>▁</><g>▁</><g>█</><g>▁</><y>▁</><y>▁</><y>▁</><r>▁</><r>▁</><r>▁</>] 25-50ms:100%";

// Ends every frame; the leading newline gives the blank line before the hint.
constexpr const char* kFooter = R"(
<d>Press Ctrl+C to stop</>
{RULE}
<c>quorvel - HLS delivery measurement - https://quorvel.dev</>
)";

// Full frame for RichStats with 12.34 s elapsed, shown as 12.3s. TTFB 42 and 200 ms are green, 250
// yellow and 600 red; status text comes from HttpStatusText, and status 0 shows as "0 " in red.
constexpr const char* kRichFrame = R"({CLS}<v> Quorvel v9.8.7 </>
<b>URL:</> https://cdn.example.com/live/master.m3u8
<b>Type:</> LIVE  |  <b>Target:</> 6s  |  <b>Variants:</> 3  |  <b>Testing:</> 720p @ 3000 kbps
<b>Elapsed:</> 12.3s

<b>Manifest:</>
  <c>  360p</>    800 kbps  avc1.4d401e,mp4a.40.2   
  <c>  720p</>   3000 kbps  avc1.64001f,mp4a.40.2 <g><- testing</>
  <c>unknown</>     64 kbps     

<b>Segment Fetches:</>
{RULE}
{HEADS}
{RULE}
100        6.01s      1.5MB <g>    42ms</>      180ms      5.2 Mbps <g>HIT     </> <g>200 OK</>
101        6.00s      0.0MB <y>   250ms</>        0ms      0.0 Mbps          <r>403 Forbidden</>
102        6.00s      0.0MB <r>   600ms</>        0ms      0.0 Mbps <y>MISS    </> <r>0 </>
103        6.00s      0.0MB <g>   200ms</>    12345ms      0.1 Mbps STALE    <r>200 OK</>
{RULE}

<b>Summary:</> 2 segments | <r>2 errors</> | Avg: 121ms TTFB, 4.7 Mbps | Cache: <y>50% HIT</>

<b>Infrastructure:</>
  CDN:              <c>Fastly (AMS)</>
  Cache Hit Rate:   1 HIT / 1 MISS (50% hit rate)
  Load Balancer:    Yes (2 backend IPs)

<b>Live Stream:</>
  Est. Live Latency: <y>18.3s</>
  Playlist Refresh: <y>STALE (2 stale playlists)</>
  Segments Behind:  3
  PTS Continuity:   <y>ISSUES</>
  Discontinuities:  1

<b>Error Breakdown:</>
  HTTP 4xx:    <r>1</>
  Short Reads: <r>1</>
  Parse Errors: <y>1</>

<b>Cache Warnings:</>
  <y>!</> low cache hit rate

<b>Playlist Warnings:</>
  <y>!</> segment 101 lasts 7.2s, target is 6s

<b>TTFB Distribution:</> {HIST}
{FOOTER})";

// A run with only a URL: no Type line, manifest, summary or optional block, and the table holds
// just its heads between rules.
constexpr const char* kEmptyFrame = R"({CLS}<v> Quorvel v9.8.7 </>
<b>URL:</> https://example.com/a.m3u8
<b>Elapsed:</> 0.0s

<b>Segment Fetches:</>
{RULE}
{HEADS}
{RULE}
{RULE}
{FOOTER})";

// Fills each placeholder once, at its first place only; then Render expands the style tokens,
// {CLS} and every {RULE}.
std::string Golden(std::string text, bool ansi) {
  auto put = [&text](const std::string& from, const std::string& to) {
    const auto pos = text.find(from);
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
  };
  put("{HEADS}", kHeads);
  put("{FOOTER}", kFooter);
  put("{HIST}", kRichHistogram);
  return Render(text, ansi);
}

TEST_F(LiveDashboard, FullFrameGolden) {
  for (const bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "colours" : "no colours");
    // A fresh dashboard per mode. The clock keeps the first pass's advance, but Elapsed counts
    // from the dashboard's making, so both passes show 12.3s.
    LiveConsole live(!ansi, options_, clock_);
    clock_.Advance(12340ms);
    EXPECT_EQ(live.FormatFrame(RichStats()), Golden(kRichFrame, ansi));
  }
}

TEST_F(LiveDashboard, EmptyFrameGolden) {
  model::Run s;
  s.URL = "https://example.com/a.m3u8";
  for (const bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "colours" : "no colours");
    LiveConsole live(!ansi, options_, clock_);
    EXPECT_EQ(live.FormatFrame(s), Golden(kEmptyFrame, ansi));
    // A missing segment list reads as an empty one.
    s.Segments = nullptr;
    EXPECT_EQ(live.FormatFrame(s), Golden(kEmptyFrame, ansi));
    // Put back so the next mode starts from an empty list again.
    s.Segments = std::make_shared<std::vector<SegmentStats>>();
  }
}

// The first constructor argument turns escape codes off. Stripping escapes from the coloured frame
// must give the plain frame exactly, so colour never changes the layout.
TEST_F(LiveDashboard, ColoursOnlyWrapText) {
  LiveConsole plain(true, options_, clock_);
  LiveConsole coloured(false, options_, clock_);
  const std::string withColour = coloured.FormatFrame(RichStats());
  const std::string without = plain.FormatFrame(RichStats());
  EXPECT_EQ(without.find('\x1b'), std::string::npos);
  EXPECT_NE(withColour, without);
  EXPECT_EQ(StripEscapes(withColour), without);
  EXPECT_EQ(plain.FormatFinal(RichStats()).find('\x1b'), std::string::npos);
}

// Escape bytes placed in the URL, cache status, edge location and a warning must all come out
// escaped; the URL shows ESC as the literal text \x1b.
TEST_F(LiveDashboard, TextFromTheNetworkCannotDriveTheTerminal) {
  model::Run s = RichStats();
  s.URL = "https://x/\x1b[2Jm.m3u8";
  SegmentStats seg = Seg(1, 5, 200);
  seg.CacheStatus = "\x1b[31mHIT";
  s.Segments->push_back(seg);
  s.Infrastructure->CDN->EdgeLocation = "\x1b]0;t\x07";
  s.PlaylistHealth->Warnings.push_back("\x1b[?25h");
  LiveConsole live(true, options_, clock_);
  const std::string frame = live.FormatFrame(s);
  EXPECT_EQ(frame.find('\x1b'), std::string::npos);
  EXPECT_EQ(Line(frame, "URL:"), "URL: https://x/\\x1b[2Jm.m3u8");
}

TEST_F(LiveDashboard, ElapsedFollowsTheClock) {
  LiveConsole live(true, options_, clock_);
  // The advances add up to totals of 0, 1249, 1250 and 61250 ms; 1250 and 61250 both show .2, so a
  // half tenth does not round up here.
  const struct {
    std::chrono::milliseconds advance;
    const char* want;
  } cases[] = {{0ms, "Elapsed: 0.0s"},
               {1249ms, "Elapsed: 1.2s"},
               {1ms, "Elapsed: 1.2s"},
               {60000ms, "Elapsed: 61.2s"}};
  for (const auto& c : cases) {
    clock_.Advance(c.advance);
    EXPECT_EQ(Line(live.FormatFrame(model::Run{}), "Elapsed:"), c.want);
  }
}

TEST_F(LiveDashboard, SegmentRows) {
  // TTFB up to 200 ms is green, 201 to 500 yellow and above 500 red. Only 200 and 206 are green,
  // so the 302 redirect is red, and an unknown code prints with empty text after its space. A
  // seven-digit sequence is wider than its column and pushes the row right.
  const struct {
    const char* name;
    SegmentStats seg;
    std::string want;  // with colours
  } cases[] = {
      {"fast hit", Seg(7, 200, 200),
       "7          6.00s      0.0MB <g>   200ms</>        0ms      0.0 Mbps          <g>200 OK</>"},
      {"yellow above 200 ms", Seg(7, 201, 200),
       "7          6.00s      0.0MB <y>   201ms</>        0ms      0.0 Mbps          <g>200 OK</>"},
      {"yellow at 500 ms", Seg(7, 500, 200),
       "7          6.00s      0.0MB <y>   500ms</>        0ms      0.0 Mbps          <g>200 OK</>"},
      {"red above 500 ms", Seg(7, 501, 200),
       "7          6.00s      0.0MB <r>   501ms</>        0ms      0.0 Mbps          <g>200 OK</>"},
      {"not found is red", Seg(7, 5, 404),
       "7          6.00s      0.0MB <g>     5ms</>        0ms      0.0 Mbps          "
       "<r>404 Not Found</>"},
      {"partial content is green", Seg(7, 5, 206),
       "7          6.00s      0.0MB <g>     5ms</>        0ms      0.0 Mbps          "
       "<g>206 Partial Content</>"},
      {"redirect is red", Seg(7, 5, 302),
       "7          6.00s      0.0MB <g>     5ms</>        0ms      0.0 Mbps          <r>302 "
       "Found</>"},
      {"unknown status keeps the space", Seg(1234567, 5, 418),
       "1234567     6.00s      0.0MB <g>     5ms</>        0ms      0.0 Mbps          <r>418 </>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Run s;
    s.Segments->push_back(c.seg);
    LiveConsole live(false, options_, clock_);
    const auto lines = Lines(live.FormatFrame(s));
    // Title, URL, elapsed, blank, heading, rule, heads, rule, then the row.
    ASSERT_GT(lines.size(), 8u);
    // lines[8] is the first table row, by the layout counted above.
    EXPECT_EQ(lines[8], Render(c.want, true));
  }
}

// Padding to eight comes before colouring, so the colour wraps the trailing spaces too. Only exact
// HIT and MISS get a colour, so case matters, and a longer value is not cut.
TEST_F(LiveDashboard, CacheCellIsPaddedThenColoured) {
  const struct {
    const char* status;
    std::string want;
  } cases[] = {
      {"HIT", "<g>HIT     </>"},  {"MISS", "<y>MISS    </>"}, {"hit", "hit     "},
      {"HIT-STALE", "HIT-STALE"}, {"", "        "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    model::Run s;
    SegmentStats seg = Seg(1, 5, 200);
    seg.CacheStatus = c.status;
    s.Segments->push_back(seg);
    LiveConsole live(false, options_, clock_);
    const std::string row = Lines(live.FormatFrame(s)).at(8);
    // The cell is found by its neighbours: the throughput cell before it and the status cell
    // after.
    EXPECT_NE(row.find(" Mbps " + Render(c.want, true) + " " + Render("<g>200 OK</>", true)),
              std::string::npos)
        << row;
  }
}

// With twelve rows only sequences 3 to 12 are drawn. The loop stops at the first line without
// 6.00s, the rule under the table.
TEST_F(LiveDashboard, ShowsOnlyTheLastTenSegments) {
  model::Run s;
  for (int i = 1; i <= 12; ++i) s.Segments->push_back(Seg(i, 5, 200));
  LiveConsole live(true, options_, clock_);
  const auto lines = Lines(live.FormatFrame(s));
  std::vector<std::string> seqs;
  for (std::size_t i = 8; i < lines.size() && lines[i].find("6.00s") != std::string::npos; ++i) {
    seqs.push_back(lines[i].substr(0, 6));
  }
  const std::vector<std::string> want = {"3     ", "4     ", "5     ", "6     ", "7     ",
                                         "8     ", "9     ", "10    ", "11    ", "12    "};
  EXPECT_EQ(seqs, want);
}

// At most five variant rows, then one line counting the rest, so seven variants give "and 2 more".
TEST_F(LiveDashboard, ManifestListStopsAfterFiveVariants) {
  const struct {
    int variants;
    int rows;
    std::string more;
  } cases[] = {{1, 1, ""},
               {5, 5, ""},
               {6, 5, "  ... and 1 more variants"},
               {7, 5, "  ... and 2 more variants"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variants);
    model::Run s;
    auto master = std::make_shared<hls::MasterPlaylist>();
    for (int i = 0; i < c.variants; ++i) {
      master->Variants.push_back(MakeVariant(1000000 * (i + 1), 720, "avc1", "u"));
    }
    s.Stream = master;
    LiveConsole live(true, options_, clock_);
    const std::string frame = live.FormatFrame(s);
    int rows = 0;
    for (const auto& line : Lines(frame)) rows += line.find(" kbps  avc1") != std::string::npos;
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(Line(frame, "more variants"), c.more);
    // Without a tested variant no row is marked; the blank line closes the list.
    EXPECT_EQ(frame.find("testing"), std::string::npos);
    // Without an overflow line the last row ends in the codec padding; either way a blank line
    // must come before Segment Fetches.
    const std::string last = c.more.empty() ? "avc1   " : c.more;
    EXPECT_NE(frame.find(last + "\n\nSegment Fetches:"), std::string::npos);
  }
}

// An empty master shows Variants: 0 and no Manifest block, Testing stays empty without a tested
// variant, and target 9.6 shows rounded as 10s.
TEST_F(LiveDashboard, EmptyManifestAndMissingTestedVariant) {
  model::Run s;
  s.Stream = std::make_shared<hls::MasterPlaylist>();
  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Type = hls::kVod;
  media->TargetDuration = 9.6;
  s.Media = media;
  LiveConsole live(true, options_, clock_);
  const std::string frame = live.FormatFrame(s);
  EXPECT_EQ(Line(frame, "Type:"), "Type: VOD  |  Target: 10s  |  Variants: 0  |  Testing: ");
  EXPECT_EQ(frame.find("Manifest:"), std::string::npos);
}

// Cache colour bands: 80 and above green, 50 up to below 80 yellow, below 50 red. The band uses
// the raw rate while the text rounds, so 79.9 shows 80% in yellow. With no failed segment the
// error count is green, 40.5 ms shows 40ms and 2960 kbps shows 3.0 Mbps.
TEST_F(LiveDashboard, SummaryCacheColourThresholds) {
  const struct {
    double rate;
    const char* want;
  } cases[] = {
      {100, "<g>100% HIT</>"}, {80, "<g>80% HIT</>"},   {79.9, "<y>80% HIT</>"},
      {50, "<y>50% HIT</>"},   {49.9, "<r>50% HIT</>"}, {0, "<r>0% HIT</>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    model::Run s;
    s.Summary.SegmentsFetched = 3;
    s.Summary.AvgTTFBMs = 40.5;
    s.Summary.AvgThroughputKbps = 2960;
    s.Summary.CacheHitRate = c.rate;
    LiveConsole live(false, options_, clock_);
    EXPECT_EQ(Line(live.FormatFrame(s), "Summary:"),
              Render(std::string("<b>Summary:</> 3 segments | <g>0 errors</> | Avg: 40ms TTFB, "
                                 "3.0 Mbps | Cache: ") +
                         c.want,
                     true));
  }
}

// Zero or negative latency hides the line; 15 is still green, above 15 up to 30 yellow, above 30
// red. Average refresh 99.5 ms shows as 100ms, and zero segments behind hides that line.
TEST_F(LiveDashboard, LiveLatencyThresholds) {
  const struct {
    double latency;
    std::string want;
  } cases[] = {
      {0, ""},
      {-1, ""},
      {15, "  Est. Live Latency: <g>15.0s</>"},
      {15.1, "  Est. Live Latency: <y>15.1s</>"},
      {30, "  Est. Live Latency: <y>30.0s</>"},
      {30.1, "  Est. Live Latency: <r>30.1s</>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency);
    model::Run s;
    s.Live = std::make_shared<model::LiveStats>();
    s.Live->PlaylistRefreshCount = 1;
    s.Live->PlaylistRefreshAvgMs = 99.5;
    s.Live->LatencyEstimateSec = c.latency;
    s.Summary.PTSContinuityOK = true;
    LiveConsole live(false, options_, clock_);
    const std::string frame = live.FormatFrame(s);
    EXPECT_EQ(Line(frame, "Est. Live Latency"), Render(c.want, true));
    EXPECT_EQ(Line(frame, "Playlist Refresh:"), "  Playlist Refresh: OK (avg 100ms)");
    EXPECT_EQ(Line(frame, "PTS Continuity:"), Render("  PTS Continuity:   <g>OK</>", true));
    EXPECT_EQ(Line(frame, "Segments Behind"), "");
  }
}

// A live block with no refresh shows nothing, empty warning lists hide their headings, and no
// fetched segment hides Summary; the infrastructure block still shows, with its defaults.
TEST_F(LiveDashboard, OptionalBlocksNeedTheirTriggers) {
  model::Run s;
  s.Live = std::make_shared<model::LiveStats>();  // no refresh yet
  s.Infrastructure = std::make_shared<infra::InfraStats>();
  s.PlaylistHealth = std::make_shared<model::PlaylistHealth>();
  LiveConsole live(true, options_, clock_);
  const std::string frame = live.FormatFrame(s);
  EXPECT_EQ(frame.find("Live Stream:"), std::string::npos);
  EXPECT_EQ(frame.find("Warnings:"), std::string::npos);
  EXPECT_EQ(frame.find("Error Breakdown:"), std::string::npos);
  EXPECT_EQ(frame.find("Summary:"), std::string::npos);
  EXPECT_NE(frame.find("\n\nInfrastructure:\n"
                       "  CDN:              Unknown\n"
                       "  Cache Hit Rate:   0 HIT / 0 MISS (0% hit rate)\n"
                       "  Load Balancer:    No\n\nPress Ctrl+C"),
            std::string::npos)
      << frame;
}

// Only successful rows count, so a 404 alone gives [no data]. A new list is read from its start,
// and 1200 ms falls in the top bucket.
TEST_F(LiveDashboard, HistogramFollowsTheLatestSegments) {
  LiveConsole live(true, options_, clock_);
  model::Run s;
  s.Segments->push_back(Seg(1, 5, 404));
  live.FormatFrame(s);
  EXPECT_EQ(live.BuildTTFBHistogram(), "[no data]");
  s.Segments = std::make_shared<std::vector<SegmentStats>>(std::vector{Seg(2, 1200, 200)});
  const std::string frame = live.FormatFrame(s);
  EXPECT_EQ(live.BuildTTFBHistogram(),
            "[\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2588] >1kms:100%");
  EXPECT_EQ(Line(frame, "TTFB Distribution:"), "TTFB Distribution: " + live.BuildTTFBHistogram());
}

// A frame reads only the rows appended since the last one, yet shows what a frame drawn
// from the whole list at once shows: the newest ten rows and a histogram of every row.
TEST_F(LiveDashboard, FramesFromNewRowsMatchFramesFromTheWholeList) {
  // A fixed seed gives the same random rows on every run.
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> pick(0, 1999);
  const long statuses[] = {200, 200, 200, 206, 404, 503, 0};
  model::Run s = RichStats();
  s.Segments = std::make_shared<std::vector<SegmentStats>>();
  LiveConsole running(true, options_, clock_);
  for (int i = 0; i < 400; ++i) {
    // Several rows between frames now and then, as after a playlist reload.
    for (int n = i % 37 == 0 ? 14 : 1; n > 0; --n) {
      // TTFB runs from 0 to 1499.25 ms across all buckets; the status comes from seven entries
      // with 200 weighted three times, and about one row in nine gets an error.
      SegmentStats seg = Seg(i, pick(rng) * 0.75, statuses[pick(rng) % 7]);
      if (pick(rng) % 9 == 0) seg.Error = core::Error("cut");
      s.Segments->push_back(seg);
    }
    const std::string frame = running.FormatFrame(s);
    // Compared at every 25th frame and at the last, against a fresh dashboard that reads the whole
    // list at once.
    if (i % 25 != 0 && i != 399) continue;
    SCOPED_TRACE(i);
    LiveConsole fresh(true, options_, clock_);
    EXPECT_EQ(frame, fresh.FormatFrame(s));
    EXPECT_EQ(running.BuildTTFBHistogram(), fresh.BuildTTFBHistogram());
  }
  // Another list starts the count over.
  s.Segments = std::make_shared<std::vector<SegmentStats>>(std::vector{Seg(1, 60, 200)});
  LiveConsole fresh(true, options_, clock_);
  EXPECT_EQ(running.FormatFrame(s), fresh.FormatFrame(s));
  // 60 ms falls in the 50-100ms bucket, the fourth of ten.
  EXPECT_EQ(running.BuildTTFBHistogram(),
            "[\u2581\u2581\u2581\u2588\u2581\u2581\u2581\u2581\u2581\u2581] 50-100ms:100%");
}

// The final output is the plain console report; in coloured mode it starts with the escape that
// shows the cursor again.
TEST_F(LiveDashboard, FinalShowsCursorThenConsoleReport) {
  const model::Run s = RichStats();
  LiveConsole coloured(false, options_, clock_);
  LiveConsole plain(true, options_, clock_);
  EXPECT_EQ(coloured.FormatFinal(s), "\x1b[?25h" + output::Console(false).FormatFinal(s));
  EXPECT_EQ(plain.FormatFinal(s), output::Console(true).FormatFinal(s));
}

// Cleanup writes the cursor escape to stdout, in coloured mode only, and a newline to stderr.
// WriteInterval and WriteFinal must write exactly what FormatFrame and FormatFinal return.
TEST_F(LiveDashboard, WritersUseTheirStreams) {
  const struct {
    bool noAnsi;
    std::string cursor;
  } cases[] = {{false, "\x1b[?25h"}, {true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noAnsi);
    LiveConsole live(c.noAnsi, options_, clock_);
    const model::Run s = RichStats();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    live.Cleanup();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.cursor);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(live.WriteInterval(s).has_value());
    // The clock has not moved and the list is unchanged, so formatting again after the write gives
    // the same frame.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), live.FormatFrame(s));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(live.WriteFinal(s).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), live.FormatFinal(s));
  }
}

// Only these codes have text; any other, 0 and 201 among them, gives an empty string.
TEST(HttpStatusText, KnownAndUnknown) {
  const struct {
    long status;
    const char* text;
  } cases[] = {
      {200, "OK"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {0, ""},
      {201, ""},
      {418, ""},
      {599, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(output::HttpStatusText(c.status), c.text) << c.status;
}

}  // namespace
