/*
 * Pins Console::FormatFinal, the final statistics report, with whole-text goldens and single-line
 * checks. Goldens are written in a small markup that Render expands to ANSI colour codes or
 * strips, and each is compared with the coloured and the uncoloured output in turn. Line picks out
 * one report line by a key. RichStats fills every optional section and PlainStats only the fixed
 * ones, while table cases tweak PlainStats to probe colour thresholds and conditional lines. The
 * ConsoleReport fixture sets TZ to UTC for each test and restores it afterwards, because times of
 * day are rendered in local time.
 */
#include "output/console.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "infra/cdn.hpp"
#include "output/stats.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Goldens mark colours with <b> <d> <r> <g> <y> <c> ... </> and the rule line with {RULE}.
std::string Render(std::string text, bool ansi) {
  // Markup tokens and the escape sequences they become when colours are on.
  const std::pair<const char*, const char*> tokens[] = {
      {"<b>", "\x1b[1m"},  {"<d>", "\x1b[2m"},  {"<r>", "\x1b[31m"}, {"<g>", "\x1b[32m"},
      {"<y>", "\x1b[33m"}, {"<c>", "\x1b[36m"}, {"</>", "\x1b[0m"},
  };
  std::string rule;
  // The rule is 83 copies of a multibyte character, so std::string(83, c) cannot build it.
  for (int i = 0; i < 83; ++i) rule += "\u2550";
  auto replaceAll = [&text](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never scanned again and the
    // loop always ends.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
      text.replace(pos, from.size(), to);
    }
  };
  for (const auto& [token, code] : tokens) replaceAll(token, ansi ? code : "");
  replaceAll("{RULE}", rule);
  return text;
}

// The line holding `key`, or empty when there is none.
std::string Line(const std::string& text, const std::string& key) {
  // Returns only the first matching line, without its newline, so each key should occur on a
  // single report line.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(key) != std::string::npos) return line;
  }
  return "";
}

// The instant at midnight UTC of y-mo-d plus timeOfDay, cast to WallTime's duration.
output::WallTime Utc(int y, unsigned mo, unsigned d, milliseconds timeOfDay) {
  return time_point_cast<output::WallTime::duration>(sys_days{year{y} / month{mo} / day{d}} +
                                                     timeOfDay);
}

// A variant with only bandwidth, size and codecs set. A zero width with a nonzero height serves
// below as the audio case.
hls::Variant MakeVariant(std::int64_t bps, std::int64_t w, std::int64_t h, std::string codecs) {
  hls::Variant v;
  v.Bandwidth = bps;
  v.Width = w;
  v.Height = h;
  v.Codecs = std::move(codecs);
  return v;
}

class ConsoleReport : public ::testing::Test {
 protected:
  // Times of day are printed in local time; pin it.
  void SetUp() override {
    // A missing TZ stays an empty optional, so TearDown unsets TZ instead of setting it to an
    // empty value.
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ. Without it, local-time conversions could keep the
    // previous zone.
    tzset();
  }
  void TearDown() override {
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

// Fills every field the report can show, with values chosen to hit colour branches. A 62.5% error
// rate renders red, a 66.7 hit rate renders yellow as 67%, six IP flips render yellow, and each
// error bucket holds one.
output::HLSStats RichStats() {
  output::HLSStats s;
  s.URL = "https://cdn.example.com/live/master.m3u8";
  // The run crosses midnight: the end time of day is earlier than the start.
  s.StartTime = Utc(2025, 11, 3, 23h + 59min + 58s + 400ms);
  s.EndTime = Utc(2025, 11, 4, 3s + 900ms);
  s.DurationSec = 5.5;

  auto master = std::make_shared<hls::MasterPlaylist>();
  master->URL = s.URL;
  // Five variants exercise the labels. Heights 360, 720 and 1080 print as resolutions. Zero width
  // with height 100 prints as audio, and zero width and height prints as unknown. 64999 bps prints
  // as 64 kbps, so the kbps figure is truncated, not rounded.
  master->Variants = {
      MakeVariant(800000, 640, 360, "avc1.4d401e,mp4a.40.2"),
      MakeVariant(3000000, 1280, 720, "avc1.64001f,mp4a.40.2"),
      MakeVariant(6000000, 1920, 1080, "avc1.640028,mp4a.40.2"),
      MakeVariant(128000, 0, 100, "mp4a.40.2"),
      MakeVariant(64999, 0, 0, ""),
  };
  s.Stream = master;
  const auto& v = master->Variants;
  // TestedVariant and the ABR pointers point into master's vector. The shared_ptr in s.Stream
  // keeps it alive, but the vector must not be resized after this.
  s.TestedVariant = &v[1];

  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Type = hls::kVod;
  media->TargetDuration = 6;
  media->MediaSequence = 100;
  media->Segments.resize(3);
  media->Discontinuities = 1;
  s.Media = media;

  auto& sum = s.Summary;
  sum.SegmentsFetched = 3;
  sum.SegmentsFailed = 5;
  sum.ErrorRate = 62.5;
  // Exactly 3 × 1048576 bytes, rendered as 3.00 MB.
  sum.TotalBytes = 3 * 1048576;
  // Rounding in the golden: 42.4 ms prints as 42, 180.6 ms as 181, and 4660.7 kbps as 4.7 Mbps
  // (4661 kbps).
  sum.AvgTTFBMs = 42.4;
  sum.AvgDownloadMs = 180.6;
  sum.AvgThroughputKbps = 4660.7;
  sum.P50ThroughputKbps = 5200;
  sum.P5ThroughputKbps = 2100;
  sum.MinThroughputKbps = 2100;
  sum.MaxThroughputKbps = 6800;
  // 200/3 ≈ 66.67 prints as 67% and falls in the yellow band, which the threshold cases below
  // place from 50 up to under 80.
  sum.CacheHitRate = 200.0 / 3;
  sum.PTSContinuityOK = false;
  sum.Discontinuities = 1;
  // One of each error kind. In the golden, the container-parse bucket is yellow and the other four
  // are red.
  sum.ErrorBreakdown = {.HTTP4xxErrors = 1,
                        .HTTP5xxErrors = 1,
                        .TimeoutErrors = 1,
                        .ParseErrors = 1,
                        .ShortReads = 1};

  auto infra = std::make_shared<infra::InfraStats>();
  infra->CDN = std::make_shared<infra::CDNInfo>();
  infra->CDN->Name = "Fastly";
  infra->CDN->EdgeLocation = "fra19120";
  infra->CDN->RequestID = "req-123";
  infra->CacheHits = 2;
  infra->CacheMisses = 1;
  infra->LoadBalancer = true;
  infra->UniqueIPs = {"203.0.113.5", "203.0.113.6"};
  infra->IPFlips = 6;
  infra->CacheWarnings = {"frequent IP flips may indicate DNS/LB instability"};
  s.Infrastructure = infra;

  s.PlaylistHealth = std::make_shared<output::PlaylistHealth>();
  s.PlaylistHealth->Warnings = {"segment 101 lasts 7.2s, target is 6s"};

  s.Live = std::make_shared<output::LiveStats>();
  s.Live->PlaylistRefreshCount = 4;
  s.Live->PlaylistRefreshAvgMs = 85.4;
  s.Live->SegmentsBehindLive = 3;
  s.Live->LatencyEstimateSec = 18.3;
  // Stored as an instant and printed in ISO form with a Z, unlike the run's local times of day.
  s.Live->ProgramDateTime = hls::TimePoint(Utc(2025, 11, 3, 23h + 59min + 40s + 900ms));
  s.Live->StaleCount = 1;

  s.ABR = std::make_shared<output::ABRStats>();
  s.ABR->MeasuredBandwidthKbps = 4660.7;
  s.ABR->RecommendedVariant = &v[1];
  s.ABR->SafeFallback = &v[0];
  // Risk labels are supplied, not computed. The report prints each entry's string, colouring NONE
  // and LOW green, MEDIUM yellow and HIGH red, and leaving SEVERE plain.
  const char* risks[] = {"NONE", "MEDIUM", "HIGH", "LOW", "SEVERE"};
  for (size_t i = 0; i < v.size(); ++i) {
    // Headroom is measured bandwidth over the variant's whole kbps. For example, 4660.7 / 800 ≈
    // 5.8x, and 4660.7 / 64 (from 64999 bps) ≈ 72.8x.
    s.ABR->VariantHeadroom.push_back(
        {&v[i], 4660.7 / static_cast<double>(v[i].Bandwidth / 1000), risks[i]});
  }
  return s;
}

// Blank lines and two-space indents are significant. The raw string starts with a newline because
// the report does. The unknown variant's line ends in two spaces because its codecs are empty.
constexpr const char* kRichGolden = R"(
<b>{RULE}</>
<b>                              FINAL STATISTICS</>
<b>{RULE}</>

<b>URL:</> https://cdn.example.com/live/master.m3u8
<b>Duration:</> 23:59:58 → 00:00:03 (5.5s)

<b>Manifest:</>
  Variants: 5
    <c>  360p</>    800 kbps  avc1.4d401e,mp4a.40.2
    <c>  720p</>   3000 kbps  avc1.64001f,mp4a.40.2
    <c> 1080p</>   6000 kbps  avc1.640028,mp4a.40.2
    <c> audio</>    128 kbps  mp4a.40.2
    <c>unknown</>     64 kbps  

<b>Tested Variant:</>
  Resolution:  720p (1280x720)
  Bandwidth:   3000 kbps
  Codecs:      avc1.64001f,mp4a.40.2

<b>Media Playlist:</>
  Type:              VOD
  Target Duration:   6s
  Media Sequence:    100
  Segments:          3
  Discontinuities:   1

<b>Segment Fetch Summary:</>
  Segments Fetched:  3
  Segments Failed:   5
  Error Rate:        <r>62.50%</>
  Total Data:        3.00 MB
  Avg TTFB:          42 ms
  Avg Download:      181 ms
  Avg Throughput:    4.7 Mbps (4661 kbps)
  P50 Throughput:    5.2 Mbps (median)
  P95 Throughput:    2.1 Mbps (worst 5%)
  Min Throughput:    2.1 Mbps
  Max Throughput:    6.8 Mbps
  Cache Hit Rate:    <y>67%</>

<b>Infrastructure:</>
  CDN:               <c>Fastly (fra19120)</>
  Request ID:        <d>req-123</>
  Cache Hits:        2
  Cache Misses:      1
  Load Balancer:     <g>Yes</> (2 IPs)
    - 203.0.113.5
    - 203.0.113.6
  IP Flips:          <y>6</>

<b>Cache Warnings:</>
  <y>!</> frequent IP flips may indicate DNS/LB instability

<b>Playlist Warnings:</>
  <y>!</> segment 101 lasts 7.2s, target is 6s

<b>Error Breakdown:</>
  HTTP 4xx (client):   <r>1</>
  HTTP 5xx (server):   <r>1</>
  Timeouts:            <r>1</>
  Short Reads/EOF:     <r>1</>
  Container Parse:     <y>1</>

<b>Live Stream:</>
  <b>Est. Live Latency:</>  <y>18.3s</>
  Playlist Refreshes: 4
  Avg Refresh Time:   85 ms
  Segments Behind:    3
  Program Date-Time:  2025-11-03T23:59:40Z
  Stale Playlists:    <y>1</>

<b>Content Analysis:</>
  PTS Continuity:    <y>Issues detected</>
  Discontinuities:   1

<b>ABR Simulation:</>
  Measured Bandwidth: 4.7 Mbps
  Recommended:        720p @ 3000 kbps
  Safe Fallback:      360p @ 800 kbps

  <b>Variant   </> <b>Bandwidth   </> <b>Headroom  </> <b>Risk (p95)</>
  360p            800 kbps      5.8x    <g>NONE</>
  720p           3000 kbps      1.6x    <y>MEDIUM</>
  1080p          6000 kbps      0.8x    <r>HIGH</>
  audio           128 kbps     36.4x    <g>LOW</>
  unknown          64 kbps     72.8x    SEVERE

<b>{RULE}</>
<c>quorvel - HLS delivery measurement - https://quorvel.dev</>
)";

// The constructor flag turns colours off, so the coloured render is compared with Console(false)
// and the plain one with Console(true).
TEST_F(ConsoleReport, FullReport) {
  const output::HLSStats stats = RichStats();
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "colours" : "no colours");
    EXPECT_EQ(output::Console(!ansi).FormatFinal(stats), Render(kRichGolden, ansi));
  }
}

// A media playlist URL, one good segment, nothing detected: only the fixed sections.
output::HLSStats PlainStats() {
  output::HLSStats s;
  s.URL = "http://127.0.0.1:8080/live.m3u8";
  s.StartTime = Utc(2025, 1, 2, 9h + 5min + 3s);
  s.EndTime = Utc(2025, 1, 2, 9h + 5min + 4s + 300ms);
  s.DurationSec = 1.3;
  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Type = hls::kLive;
  media->TargetDuration = 4;
  media->MediaSequence = 7;
  s.Media = media;
  output::SegmentStats seg;
  seg.HTTPStatus = 200;
  seg.Size = 524288;
  seg.TTFBMs = 12;
  seg.DownloadMs = 40;
  seg.ThroughputKbps = 104857.6;
  // CalcSummary derives the fetch summary from this single row. 524288 bytes shows as 0.50 MB, and
  // every throughput line shows 104857.6 kbps as 104.9 Mbps.
  s.Segments->push_back(seg);
  s.Infrastructure = std::make_shared<infra::InfraStats>();
  s.Infrastructure->IPFlips = 3;  // no load balancer: never shown
  s.Live = std::make_shared<output::LiveStats>();
  s.Live->LatencyEstimateSec = 40;  // no refresh counted: no live section
  // An empty playlist-health record prints no warnings section.
  s.PlaylistHealth = std::make_shared<output::PlaylistHealth>();
  s.CalcSummary();
  return s;
}

// With no master playlist, there are no Manifest or Tested Variant sections. "Segments: 0" counts
// playlist segments, while one segment was fetched.
constexpr const char* kPlainGolden = R"(
<b>{RULE}</>
<b>                              FINAL STATISTICS</>
<b>{RULE}</>

<b>URL:</> http://127.0.0.1:8080/live.m3u8
<b>Duration:</> 09:05:03 → 09:05:04 (1.3s)

<b>Media Playlist:</>
  Type:              LIVE
  Target Duration:   4s
  Media Sequence:    7
  Segments:          0
  Discontinuities:   0

<b>Segment Fetch Summary:</>
  Segments Fetched:  1
  Segments Failed:   0
  Error Rate:        <g>0.00%</>
  Total Data:        0.50 MB
  Avg TTFB:          12 ms
  Avg Download:      40 ms
  Avg Throughput:    104.9 Mbps (104858 kbps)
  P50 Throughput:    104.9 Mbps (median)
  P95 Throughput:    104.9 Mbps (worst 5%)
  Min Throughput:    104.9 Mbps
  Max Throughput:    104.9 Mbps
  Cache Hit Rate:    0%

<b>Infrastructure:</>
  CDN:               <d>Not detected</>
  Cache Hits:        0
  Cache Misses:      0
  Load Balancer:     No

<b>Content Analysis:</>
  PTS Continuity:    <g>OK</>
  Discontinuities:   0

<b>{RULE}</>
<c>quorvel - HLS delivery measurement - https://quorvel.dev</>
)";

TEST_F(ConsoleReport, PlainMediaPlaylistReport) {
  const output::HLSStats stats = PlainStats();
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "colours" : "no colours");
    EXPECT_EQ(output::Console(!ansi).FormatFinal(stats), Render(kPlainGolden, ansi));
  }
}

TEST_F(ConsoleReport, BareRecordStillEndsWithRuleAndCredit) {
  // A default-constructed record still ends with the rule and the credit line, and with nothing
  // filled in it prints no infrastructure section.
  const std::string text = output::Console(true).FormatFinal(output::HLSStats{});
  EXPECT_TRUE(text.ends_with(
      Render("\n{RULE}\nquorvel - HLS delivery measurement - https://quorvel.dev\n", false)));
  EXPECT_EQ(text.find("Infrastructure:"), std::string::npos);
}

TEST_F(ConsoleReport, UnclassifiedFailuresGiveAnEmptyBreakdown) {
  output::HLSStats s = PlainStats();
  s.Summary.SegmentsFailed = 1;
  s.Summary.ErrorBreakdown = {};
  const std::string text = output::Console(true).FormatFinal(s);
  // A nonzero failure count with every bucket at zero still prints the Error Breakdown heading.
  // The heading is followed directly by the blank line before Content Analysis.
  EXPECT_NE(text.find("\nError Breakdown:\n\nContent Analysis:\n"), std::string::npos) << text;
}

TEST_F(ConsoleReport, ColourThresholdsAndOptionalLines) {
  using Tweak = std::function<void(output::HLSStats&)>;
  // Turns on the load balancer with two addresses and sets the flip count under test.
  auto lb = [](output::HLSStats& s, int flips) {
    s.Infrastructure->LoadBalancer = true;
    s.Infrastructure->UniqueIPs = {"10.0.0.1", "10.0.0.2"};
    s.Infrastructure->IPFlips = flips;
  };
  // One refresh makes the live section appear, and latency sets the figure under test.
  auto live = [](output::HLSStats& s, double latency) {
    s.Live->PlaylistRefreshCount = 1;
    s.Live->LatencyEstimateSec = latency;
  };
  // Static, so captureless lambdas can take their addresses and the pointers stay valid for every
  // case.
  static const hls::Variant noHeight = MakeVariant(64000, 0, 0, "mp4a.40.2");
  static const hls::Variant audioOnly = MakeVariant(96000, 0, 239, "mp4a.40.2");
  struct Case {
    const char* name;
    Tweak tweak;
    const char* key;
    const char* want;  // whole line in golden markup; empty: no such line
  };
  // Tested values: error rate 0.001 and 5 are yellow, 5.01 red, and the plain golden shows 0
  // green. Hit rate 80 is green, 50 and 79.6 yellow, 49.9 and 0.4 red, all judged before rounding.
  // IP flips are plain at 5, yellow at 6 and hidden at 0. Latency 15 is green, 30 yellow and 31
  // red.
  const Case cases[] = {
      {"error rate 5 is yellow", [](auto& s) { s.Summary.ErrorRate = 5; },
       "Error Rate:", "  Error Rate:        <y>5.00%</>"},
      {"error rate 5.01 is red", [](auto& s) { s.Summary.ErrorRate = 5.01; },
       "Error Rate:", "  Error Rate:        <r>5.01%</>"},
      {"error rate colour from the unrounded value", [](auto& s) { s.Summary.ErrorRate = 0.001; },
       "Error Rate:", "  Error Rate:        <y>0.00%</>"},
      {"hit rate 80 is green", [](auto& s) { s.Summary.CacheHitRate = 80; },
       "Cache Hit Rate:", "  Cache Hit Rate:    <g>80%</>"},
      {"hit rate 79.6 is yellow", [](auto& s) { s.Summary.CacheHitRate = 79.6; },
       "Cache Hit Rate:", "  Cache Hit Rate:    <y>80%</>"},
      {"hit rate 50 is yellow", [](auto& s) { s.Summary.CacheHitRate = 50; },
       "Cache Hit Rate:", "  Cache Hit Rate:    <y>50%</>"},
      {"hit rate 49.9 is red", [](auto& s) { s.Summary.CacheHitRate = 49.9; },
       "Cache Hit Rate:", "  Cache Hit Rate:    <r>50%</>"},
      {"hit rate 0.4 is red", [](auto& s) { s.Summary.CacheHitRate = 0.4; },
       "Cache Hit Rate:", "  Cache Hit Rate:    <r>0%</>"},
      {"cdn without edge",
       [](auto& s) {
         s.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
         s.Infrastructure->CDN->Name = "Akamai";
       },
       "CDN:", "  CDN:               <c>Akamai</>"},
      {"cdn without request id",
       [](auto& s) {
         s.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
         s.Infrastructure->CDN->Name = "Akamai";
       },
       "Request ID:", ""},
      {"five flips uncoloured", [&](auto& s) { lb(s, 5); }, "IP Flips:", "  IP Flips:          5"},
      {"six flips yellow", [&](auto& s) { lb(s, 6); }, "IP Flips:", "  IP Flips:          <y>6</>"},
      {"no flips, no line", [&](auto& s) { lb(s, 0); }, "IP Flips:", ""},
      {"balancer lists addresses", [&](auto& s) { lb(s, 0); }, "10.0.0.2", "    - 10.0.0.2"},
      {"latency 15 is green", [&](auto& s) { live(s, 15); },
       "Latency:", "  <b>Est. Live Latency:</>  <g>15.0s</>"},
      {"latency 30 is yellow", [&](auto& s) { live(s, 30); },
       "Latency:", "  <b>Est. Live Latency:</>  <y>30.0s</>"},
      {"latency 31 is red", [&](auto& s) { live(s, 31); },
       "Latency:", "  <b>Est. Live Latency:</>  <r>31.0s</>"},
      {"no latency, no line", [&](auto& s) { live(s, 0); }, "Latency:", ""},
      {"no latency, rest of the section", [&](auto& s) { live(s, 0); },
       "Refreshes:", "  Playlist Refreshes: 1"},
      {"no program date-time, no line", [&](auto& s) { live(s, 1); }, "Date-Time:", ""},
      {"no stale playlists, no line", [&](auto& s) { live(s, 1); }, "Stale", ""},
      {"tested variant without height", [](auto& s) { s.TestedVariant = &noHeight; },
       "Resolution:", "  Resolution:  unknown (0x0)"},
      {"tested audio variant", [](auto& s) { s.TestedVariant = &audioOnly; },
       "Resolution:", "  Resolution:  audio (0x239)"},
      {"empty ABR record", [](auto& s) { s.ABR = std::make_shared<output::ABRStats>(); },
       "Measured Bandwidth:", "  Measured Bandwidth: 0.0 Mbps"},
      {"empty ABR record, no recommendation",
       [](auto& s) { s.ABR = std::make_shared<output::ABRStats>(); }, "Recommended:", ""},
      {"empty ABR record, no table", [](auto& s) { s.ABR = std::make_shared<output::ABRStats>(); },
       "Risk (p95)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output::HLSStats s = PlainStats();
    c.tweak(s);
    // Console(false) gives coloured output, so each line's colour is compared too. An empty want
    // means no line may hold the key.
    EXPECT_EQ(Line(output::Console(false).FormatFinal(s), c.key), Render(c.want, true));
  }
}

// The run's times of day are local; a program date-time is always UTC.
TEST_F(ConsoleReport, LocalTimesOfDayButUtcProgramDateTime) {
  // This POSIX zone string puts local time 5:30 ahead of UTC, so 23:59:58 UTC shows as 05:29:58.
  // The program date-time keeps 23:59:40Z. TearDown restores the zone.
  setenv("TZ", "IST-5:30", 1);
  tzset();
  const std::string text = output::Console(true).FormatFinal(RichStats());
  EXPECT_EQ(Line(text, "Duration:"), "Duration: 05:29:58 → 05:30:03 (5.5s)");
  EXPECT_EQ(Line(text, "Program Date-Time:"), "  Program Date-Time:  2025-11-03T23:59:40Z");
}

TEST_F(ConsoleReport, WriteFinalPrintsTheReport) {
  const output::HLSStats stats = RichStats();
  output::Console console(false);
  // Capturing must begin before WriteFinal so the whole report is caught. The result's has_value()
  // signals success, and stdout must equal the coloured golden with nothing extra.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(console.WriteFinal(stats).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), Render(kRichGolden, true));
}

}  // namespace
