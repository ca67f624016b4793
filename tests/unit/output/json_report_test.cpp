/*
 * Tests the JSON report writer. JSON::BuildReport returns the encoded document or an error, and
 * WriteFinal prints that document to stdout or an error line to stderr. Two golden documents fix
 * key order, which sections and fields are dropped when absent or empty, and byte-exact
 * formatting. The other tests parse the text with ordered_json and compare pieces. RichStats also
 * sets fields the writer does not emit, so any that start leaking out break the golden.
 */
#include "output/json_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "infra/cdn.hpp"
#include "output/stats.hpp"
#include "output/version.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Builds a UTC instant from a civil date through sys_days, so no local time zone takes part.
model::WallTime Utc(int y, unsigned mo, unsigned d, nanoseconds timeOfDay) {
  return model::WallTime(sys_days{year{y} / month{mo} / day{d}} + timeOfDay);
}

// On an encoding error the failure is recorded and a null value returned. The calling test then
// goes on and fails on its own checks.
Json Parse(const model::Run& stats) {
  const auto text = output::JSON::BuildReport(stats);
  if (!text) {
    ADD_FAILURE() << text.error().what();
    return {};
  }
  return Json::parse(*text);
}

// ordered_json keeps insertion order, so the keys come back in the order the writer emitted them.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

using Keyset = std::vector<std::string>;

model::Run RichStats() {
  model::Run s;
  s.URL = "https://cdn.example.com/master.m3u8?token=a&b=<c>";
  // The 750 ms are dropped, because the timestamp is written to whole seconds.
  s.StartTime = Utc(2025, 11, 3, 14h + 5min + 9s + 750ms);
  s.EndTime = s.StartTime + 12250ms;
  s.DurationSec = 12.25;

  auto master = std::make_shared<hls::MasterPlaylist>();
  master->URL = "https://cdn.example.com/master.m3u8";
  master->Variants.resize(3);
  // Bandwidth is divided by 1000 and truncated: 1999 gives 1 kbps, 3000000 gives 3000, and 999
  // gives 0.
  master->Variants[0].Bandwidth = 1999;
  master->Variants[0].URL = "https://cdn.example.com/low.m3u8";
  master->Variants[1].Bandwidth = 3000000;
  master->Variants[1].Resolution = "1280x720";
  // Width and Height are not written; only the Resolution string is.
  master->Variants[1].Width = 1280;
  master->Variants[1].Height = 720;
  master->Variants[1].Codecs = "avc1.64001f,mp4a.40.2";
  master->Variants[1].URL = "https://cdn.example.com/720p.m3u8";
  // This variant has only a bandwidth, so its object has no url, resolution or codecs keys.
  master->Variants[2].Bandwidth = 999;
  s.Stream = master;
  // This points into master->Variants, so the vector must not be resized afterwards.
  // tested_variant carries only its bandwidth and resolution.
  s.TestedVariant = &master->Variants[1];

  auto media = std::make_shared<hls::MediaPlaylist>();
  // The type fills both the top-level "type" and manifest "playlist_type". MediaSequence and these
  // Discontinuities are not written; the summary's count is.
  media->Type = hls::kVod;
  media->TargetDuration = 6;
  media->MediaSequence = 100;
  media->Discontinuities = 2;
  s.Media = media;

  model::SegmentStats good;
  good.Sequence = 100;
  good.URL = "https://cdn.example.com/seg100.ts";
  good.DeclaredDuration = 6;
  good.DurationDrift = -0.5;
  good.Size = 1048576;
  good.TTFBMs = 42;
  good.DownloadMs = 180;
  good.ThroughputKbps = 4660.5;
  good.HTTPStatus = 200;
  good.StatusText = "200 OK";
  good.CacheStatus = "HIT";
  good.CacheAge = 12;
  good.RemoteAddr = "203.0.113.5:443";
  // Only the actual duration, PTS range, keyframe figures and CC errors reach the segment object.
  // Container, PIDs and codecs are not written.
  good.Inspection = parse::SegmentAnalysis{.Container = "ts",
                                           .VideoPID = 256,
                                           .AudioPID = 257,
                                           .VideoCodec = "h264",
                                           .AudioCodec = "aac",
                                           .ActualDuration = 6.5,
                                           .FirstPTS = 900000,
                                           .LastPTS = 1440000,
                                           .Keyframes = 3,
                                           .CCErrors = 1,
                                           .StartsWithKeyframe = true};
  // A false PTSContinuity adds no key to the segment.
  good.PTSContinuity = false;
  // A failed segment still gets its zero size, timings and throughput, its status, and error_type
  // from ErrorType. StatusText and the error message are not written.
  model::SegmentStats bad;
  bad.Sequence = 101;
  bad.URL = "https://cdn.example.com/seg101.ts";
  bad.DeclaredDuration = 6.006;
  bad.HTTPStatus = 503;
  bad.StatusText = "503 Service Unavailable";
  bad.Error = core::Error("server said no");
  bad.ErrorType = model::FailureClass::kHTTP5xx;
  *s.Segments = {good, bad};

  // Set by hand: the writer copies whatever the summary holds.
  auto& sum = s.Summary;
  sum.SegmentsFetched = 1;
  sum.SegmentsFailed = 2;
  // Written in the shortest form that reads back as the same double: 66.66666666666667.
  sum.ErrorRate = 200.0 / 3;
  sum.AvgTTFBMs = 42;
  sum.AvgDownloadMs = 180;
  sum.AvgThroughputKbps = 4660.5;
  sum.P50ThroughputKbps = 4660.25;
  sum.P5ThroughputKbps = 4660.125;
  sum.MinThroughputKbps = 4600;
  sum.MaxThroughputKbps = 4700;
  sum.TotalBytes = 1048576;
  sum.CacheHitRate = 100;
  sum.PTSContinuityOK = false;
  sum.Discontinuities = 2;
  sum.ErrorBreakdown.HTTP5xxErrors = 1;
  // Only the non-zero breakdown counters appear in error_breakdown.
  sum.ErrorBreakdown.ShortReads = 1;

  auto infra = std::make_shared<infra::InfraStats>();
  infra->CDN = std::make_shared<infra::CDNInfo>();
  infra->CDN->Name = "Fastly";
  // The golden lists these headers sorted by name, not in the order given here.
  infra->CDN->Headers = {{"X-Served-By", "cache-fra19120-FRA"}, {"Fastly-Debug-Digest", "abc"}};
  infra->CDN->EdgeLocation = "fra19120";
  // RequestID, CacheHits, CacheMisses and MaxAge are all absent from the golden's infrastructure
  // object.
  infra->CDN->RequestID = "req-1";
  infra->CacheHits = 5;
  infra->CacheMisses = 1;
  infra->UniqueIPs = {"203.0.113.5", "203.0.113.6"};
  infra->LoadBalancer = true;
  infra->IPFlips = 2;
  infra->CacheWarnings = {"0% cache hit rate - check cache key configuration or TTL"};
  infra->MaxAge = 40;
  s.Infrastructure = infra;

  s.Live = std::make_shared<model::LiveStats>();
  // A non-zero refresh count makes the live section appear, though the count itself is not
  // written; neither is StaleCount.
  s.Live->PlaylistRefreshCount = 4;
  s.Live->PlaylistRefreshAvgMs = 85.5;
  s.Live->SegmentsBehindLive = 3;
  s.Live->LatencyEstimateSec = 18.75;
  // Everything past the millisecond is truncated, so program_date_time ends in :51.250Z.
  s.Live->ProgramDateTime = hls::TimePoint(Utc(2025, 11, 3, 14h + 4min + 51s + 250999999ns));
  s.Live->StaleCount = 1;

  // Neither reaches the document.
  s.ABR = std::make_shared<model::ABRStats>();
  s.ABR->MeasuredBandwidthKbps = 4660.5;
  s.PlaylistHealth = std::make_shared<model::PlaylistHealth>();
  s.PlaylistHealth->Warnings = {"w"};
  return s;
}

// Identity fields come first, then manifest, tested_variant, segments, summary, infrastructure and
// live, with _units last. The document uses a two-space indent and ends in a newline.
constexpr const char* kRichGolden = R"({
  "tool": "quorvel",
  "version": "9.8.7-test",
  "schema_version": "1.0",
  "url": "https://cdn.example.com/master.m3u8?token=a\u0026b=\u003cc\u003e",
  "type": "VOD",
  "duration_s": 12.25,
  "timestamp": "2025-11-03T14:05:09Z",
  "manifest": {
    "master_url": "https://cdn.example.com/master.m3u8",
    "target_duration_s": 6,
    "playlist_type": "VOD",
    "variants": [
      {
        "bandwidth_kbps": 1,
        "url": "https://cdn.example.com/low.m3u8"
      },
      {
        "bandwidth_kbps": 3000,
        "resolution": "1280x720",
        "codecs": "avc1.64001f,mp4a.40.2",
        "url": "https://cdn.example.com/720p.m3u8"
      },
      {
        "bandwidth_kbps": 0
      }
    ]
  },
  "tested_variant": {
    "bandwidth_kbps": 3000,
    "resolution": "1280x720"
  },
  "segments": [
    {
      "sequence": 100,
      "url": "https://cdn.example.com/seg100.ts",
      "declared_duration_s": 6,
      "actual_duration_s": 6.5,
      "duration_drift_s": -0.5,
      "size_bytes": 1048576,
      "ttfb_ms": 42,
      "download_ms": 180,
      "throughput_kbps": 4660.5,
      "http_status": 200,
      "cache_status": "HIT",
      "cache_age": 12,
      "remote_addr": "203.0.113.5:443",
      "pts_start": 900000,
      "pts_end": 1440000,
      "keyframes": 3,
      "starts_with_keyframe": true,
      "cc_errors": 1
    },
    {
      "sequence": 101,
      "url": "https://cdn.example.com/seg101.ts",
      "declared_duration_s": 6.006,
      "size_bytes": 0,
      "ttfb_ms": 0,
      "download_ms": 0,
      "throughput_kbps": 0,
      "http_status": 503,
      "error_type": "http_5xx"
    }
  ],
  "summary": {
    "segments_fetched": 1,
    "segments_failed": 2,
    "error_rate_pct": 66.66666666666667,
    "avg_ttfb_ms": 42,
    "avg_download_ms": 180,
    "avg_throughput_kbps": 4660.5,
    "p50_throughput_kbps": 4660.25,
    "p95_throughput_kbps": 4660.125,
    "min_throughput_kbps": 4600,
    "max_throughput_kbps": 4700,
    "cache_hit_rate_pct": 100,
    "pts_continuity": "ISSUES",
    "discontinuities": 2,
    "error_breakdown": {
      "http_5xx_errors": 1,
      "short_reads": 1
    }
  },
  "infrastructure": {
    "cdn_detected": "Fastly",
    "cdn_headers": {
      "Fastly-Debug-Digest": "abc",
      "X-Served-By": "cache-fra19120-FRA"
    },
    "edge_location": "fra19120",
    "load_balancer_detected": true,
    "unique_ips": [
      "203.0.113.5",
      "203.0.113.6"
    ],
    "ip_flips": 2,
    "cache_warnings": [
      "0% cache hit rate - check cache key configuration or TTL"
    ]
  },
  "live": {
    "playlist_refresh_avg_ms": 85.5,
    "segments_behind_live": 3,
    "latency_estimate_s": 18.75,
    "program_date_time": "2025-11-03T14:04:51.250Z"
  },
  "_units": {
    "duration_s": "seconds",
    "bandwidth_kbps": "kilobits per second",
    "throughput_kbps": "kilobits per second",
    "ttfb_ms": "milliseconds",
    "download_ms": "milliseconds",
    "latency_s": "seconds"
  }
}
)";

TEST(JSONReport, FullDocument) {
  output::JSON writer({.Version = "9.8.7-test"});
  // Capturing stderr lets the test require that a successful write prints nothing there.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  writer.WriteFinal(RichStats());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kRichGolden);
}

// Without Stream there is no manifest or tested_variant. Without refreshes there is no live
// section even though Live is set. Infrastructure alone yields just load_balancer_detected false.
constexpr const char* kEmptyRunGolden = R"({
  "tool": "quorvel",
  "version": "9.8.7-test",
  "schema_version": "1.0",
  "url": "http://127.0.0.1:8080/a.m3u8",
  "type": "",
  "duration_s": 0.5,
  "timestamp": "2025-01-02T03:04:05Z",
  "segments": [],
  "summary": {
    "segments_fetched": 0,
    "segments_failed": 0,
    "error_rate_pct": 0,
    "avg_ttfb_ms": 0,
    "avg_download_ms": 0,
    "avg_throughput_kbps": 0,
    "p50_throughput_kbps": 0,
    "p95_throughput_kbps": 0,
    "min_throughput_kbps": 0,
    "max_throughput_kbps": 0,
    "cache_hit_rate_pct": 0,
    "pts_continuity": "OK",
    "discontinuities": 0
  },
  "infrastructure": {
    "load_balancer_detected": false
  },
  "_units": {
    "duration_s": "seconds",
    "bandwidth_kbps": "kilobits per second",
    "throughput_kbps": "kilobits per second",
    "ttfb_ms": "milliseconds",
    "download_ms": "milliseconds",
    "latency_s": "seconds"
  }
}
)";

// Nothing fetched, nothing detected, live tracking that never refreshed.
TEST(JSONReport, EmptyRunDocument) {
  model::Run s;
  s.URL = "http://127.0.0.1:8080/a.m3u8";
  s.StartTime = Utc(2025, 1, 2, 3h + 4min + 5s);
  s.DurationSec = 0.5;
  // Set so the golden reads "OK"; the rich document, with false, reads "ISSUES".
  s.Summary.PTSContinuityOK = true;
  s.Infrastructure = std::make_shared<infra::InfraStats>();
  s.Live = std::make_shared<model::LiveStats>();
  // A latency estimate without any playlist refresh still leaves the live section out.
  s.Live->LatencyEstimateSec = 3;
  output::JSON writer({.Version = "9.8.7-test"});
  testing::internal::CaptureStdout();
  writer.WriteFinal(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kEmptyRunGolden);
}

TEST(JSONReport, MasterWithoutMediaPlaylist) {
  model::Run s;
  auto master = std::make_shared<hls::MasterPlaylist>();
  master->URL = "http://h/master.m3u8";
  s.Stream = master;
  const Json doc = Parse(s);
  EXPECT_EQ(doc["type"], "");
  // A master alone still gives the full manifest shape: zero target duration, an empty playlist
  // type and an empty variants array.
  EXPECT_EQ(doc["manifest"],
            Json::parse(R"({"master_url": "http://h/master.m3u8", "target_duration_s": 0,
                            "playlist_type": "", "variants": []})"));
  EXPECT_FALSE(doc.contains("tested_variant"));
}

TEST(JSONReport, MediaPlaylistWithoutMaster) {
  model::Run s;
  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Type = hls::kEvent;
  s.Media = media;
  const Json doc = Parse(s);
  EXPECT_EQ(doc["type"], "EVENT");
  EXPECT_FALSE(doc.contains("manifest"));
  EXPECT_FALSE(doc.contains("tested_variant"));
  // _units stays last even when manifest and tested_variant are missing.
  EXPECT_EQ(Keys(doc).back(), "_units");
}

TEST(JSONReport, UncountedFailuresOpenNoBreakdown) {
  model::Run s;
  model::SegmentStats notModified;
  notModified.HTTPStatus = 304;
  notModified.Size = 10;
  s.Segments->push_back(notModified);
  // CalcSummary counts the 304 as failed, for a 100% error rate. No breakdown counter is raised,
  // so error_breakdown is omitted.
  s.CalcSummary();
  const Json doc = Parse(s);
  EXPECT_EQ(doc["summary"]["segments_failed"], 1);
  EXPECT_EQ(doc["summary"]["error_rate_pct"], 100);
  EXPECT_FALSE(doc["summary"].contains("error_breakdown"));
}

TEST(JSONReport, EmptySegmentFieldsAreLeftOut) {
  model::Run s;
  model::SegmentStats seg;
  seg.Sequence = 0;
  seg.DurationDrift = -0.0;  // zero either way
  seg.Inspection = parse::SegmentAnalysis{.Container = "ts"};
  seg.PTSContinuity = false;
  s.Segments->push_back(seg);
  const Json doc = Parse(s);
  ASSERT_EQ(doc["segments"].size(), 1u);
  // These keys are written for every segment even when zero or empty, sequence 0 included. Drift,
  // PTS and keyframe fields drop out when zero or false.
  EXPECT_EQ(Keys(doc["segments"][0]),
            (Keyset{"sequence", "url", "declared_duration_s", "size_bytes", "ttfb_ms",
                    "download_ms", "throughput_kbps", "http_status"}));
}

TEST(JSONReport, LiveAndInfrastructureVariants) {
  model::Run s;
  s.Live = std::make_shared<model::LiveStats>();
  s.Live->PlaylistRefreshCount = 1;
  s.Infrastructure = std::make_shared<infra::InfraStats>();
  s.Infrastructure->UniqueIPs = {"192.0.2.1"};
  const Json doc = Parse(s);
  // One refresh is enough for a live section. Its three figures appear as 0, and program_date_time
  // is omitted while unset.
  EXPECT_EQ(doc["live"], Json::parse(R"({"playlist_refresh_avg_ms": 0, "segments_behind_live": 0,
                                         "latency_estimate_s": 0})"));
  // unique_ips is written even without a load balancer, while ip_flips and the CDN keys are left
  // out.
  EXPECT_EQ(doc["infrastructure"],
            Json::parse(R"({"load_balancer_detected": false, "unique_ips": ["192.0.2.1"]})"));
}

TEST(JSONReport, LowLatencyPartsAndBlockInTheirOrder) {
  model::Run s;
  model::SegmentStats part;
  part.Sequence = 41;
  part.Part = 2;
  // Only kPartHinted is set, so the row reads hinted true and independent false.
  part.PartFlags = model::SegmentStats::kPartHinted;
  part.HTTPStatus = 200;
  part.Protocol = model::Protocol::kHTTP2;
  s.Segments->push_back(part);
  model::SegmentStats whole;
  whole.Protocol = model::Protocol::kHTTP11;
  s.Segments->push_back(whole);
  s.Live = std::make_shared<model::LiveStats>();
  s.Live->PlaylistRefreshCount = 3;
  auto ll = std::make_shared<model::LowLatencyStats>();
  ll->PartTargetSec = 0.5;
  ll->PartsFetched = 3;
  ll->BlockingReloads = 3;
  // The held sum of 1500 over 3 values gives a 500 ms average, and the p95 of {400, 500, 600} is
  // 600.
  for (double held : {400.0, 500.0, 600.0}) {
    ll->HeldMs.Insert(held);
    ll->HeldSumMs += held;
  }
  ll->NotHonoured = 1;
  ll->HintsIssued = 2;
  ll->HintsFulfilled = 1;
  ll->HintsFailed = 1;
  ll->PartLatencyMs.Insert(20);
  ll->PartLatencySumMs = 20;
  ll->RenditionReports.push_back({"http://o/low.m3u8", 41, 2});
  // A rendition report with no last MSN or part is written with only its uri.
  ll->RenditionReports.push_back({"http://o/mid.m3u8", std::nullopt, std::nullopt});
  s.LowLatency = ll;

  // The Protocol option makes each row carry its protocol name.
  const Json doc = Json::parse(*output::JSON::BuildReport(s, {.Protocol = true}));
  const Json& row = doc["segments"][0];
  EXPECT_EQ(row["part"], 2);
  EXPECT_EQ(row["hinted"], true);
  EXPECT_EQ(row["independent"], false);
  EXPECT_EQ(row["protocol"], "HTTP/2");
  EXPECT_FALSE(doc["segments"][1].contains("part"));
  EXPECT_EQ(doc["segments"][1]["protocol"], "HTTP/1.1");

  std::vector<std::string> order;
  for (const auto& [k, v] : doc.items()) order.push_back(k);
  const auto at = [&](const char* key) { return std::find(order.begin(), order.end(), key); };
  ASSERT_NE(at("low_latency"), order.end());
  // low_latency is emitted immediately after live.
  EXPECT_EQ(at("low_latency"), at("live") + 1);
  EXPECT_EQ(doc["low_latency"], Json::parse(R"({
      "part_target_s": 0.5, "parts_fetched": 3, "parts_failed": 0,
      "blocking_reloads": 3, "blocking_held_avg_ms": 500, "blocking_held_p95_ms": 600,
      "blocking_not_honoured": 1, "blocking_late": 0,
      "hints_issued": 2, "hints_fulfilled": 1, "hints_failed": 1,
      "delta_updates": 0, "delta_bytes_saved": 0,
      "part_latency_avg_ms": 20, "part_latency_p95_ms": 20,
      "rendition_reports": [{"uri": "http://o/low.m3u8", "last_msn": 41, "last_part": 2},
                            {"uri": "http://o/mid.m3u8"}]})"));

  // Without --http2 and --detail a row names no protocol.
  const Json plain = Json::parse(*output::JSON::BuildReport(s, {}));
  EXPECT_FALSE(plain["segments"][1].contains("protocol"));
}

// The start is one second before midnight UTC, so a zone five and a half hours ahead would move it
// to the next day if local time were used.
TEST(JSONReport, TimestampIsUtcWhateverTheZone) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> savedTz =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "IST-5:30", 1);
  tzset();
  model::Run s;
  s.StartTime = Utc(2025, 11, 3, 23h + 59min + 59s + 999ms);
  const Json doc = Parse(s);
  // The previous TZ is restored before any check, so later tests run under the original zone.
  if (savedTz) {
    setenv("TZ", savedTz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // The 999 ms are truncated rather than rounded up past midnight.
  EXPECT_EQ(doc["timestamp"], "2025-11-03T23:59:59Z");
}

// Integral values print without a fraction and others in the shortest round-trip form. Exponent
// notation appears below 1e-6 and from 1e21 up.
TEST(JSONReport, NumberForms) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {6, "6"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    model::Run s;
    s.DurationSec = c.value;
    const auto text = output::JSON::BuildReport(s);
    ASSERT_TRUE(text.has_value());
    // Including the indent and trailing comma makes the pattern match only the top-level
    // duration_s line.
    EXPECT_NE(text->find(std::string("\n  \"duration_s\": ") + c.want + ",\n"), std::string::npos)
        << *text;
  }
}

TEST(JSONReport, StringEscapes) {
  model::Run s;
  s.URL = "q\"b\\s\x01<>&\u2028\u2029\xff";
  const auto text = output::JSON::BuildReport(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"(\u003c\u003e\u0026\u2028\u2029)"), std::string::npos) << *text;
  EXPECT_EQ(Json::parse(*text)["url"], "q\"b\\s\x01<>&\u2028\u2029\uFFFD");
}

// A NaN anywhere makes BuildReport fail instead of writing an invalid number.
TEST(JSONReport, NonFiniteNumberWritesNothing) {
  model::Run s;
  s.Summary.AvgTTFBMs = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(output::JSON::BuildReport(s).has_value());

  // Clearing the NaN leaves the infinite duration as the only non-finite value WriteFinal meets.
  s.Summary.AvgTTFBMs = 0;
  s.DurationSec = std::numeric_limits<double>::infinity();
  output::JSON writer;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  writer.WriteFinal(s);
  const std::string err = testing::internal::GetCapturedStderr();
  // On failure nothing reaches stdout; only the error message goes to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(err.starts_with("JSON encoding error: ")) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
}

}  // namespace
