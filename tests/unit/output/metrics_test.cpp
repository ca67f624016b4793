#include "output/metrics.hpp"

#include <gtest/gtest.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infra/cdn.hpp"
#include "output/stats.hpp"

namespace {

using model::FailureClass;
using model::SegmentStats;

/// Sum of a family's samples whose labels include `match`: a counter's or gauge's value, a
/// histogram's count (or its sum with `histogramSum`).
double Value(const prometheus::Registry& r, const std::string& name,
             const std::map<std::string, std::string>& match = {}, bool histogramSum = false) {
  double total = 0;
  for (const auto& family : r.Collect()) {
    if (family.name != name) continue;
    for (const auto& m : family.metric) {
      bool ok = true;
      for (const auto& [k, v] : match) {
        bool found = false;
        for (const auto& l : m.label) found |= l.name == k && l.value == v;
        ok &= found;
      }
      if (!ok) continue;
      total += m.counter.value + m.gauge.value;
      total +=
          histogramSum ? m.histogram.sample_sum : static_cast<double>(m.histogram.sample_count);
    }
  }
  return total;
}

/// Label sets a family holds.
std::size_t Series(const prometheus::Registry& r, const std::string& name) {
  for (const auto& family : r.Collect()) {
    if (family.name == name) return family.metric.size();
  }
  return 0;
}

SegmentStats Row(long status, FailureClass type, std::int64_t size, double ttfbMs,
                 std::string cache = "") {
  SegmentStats s;
  s.HTTPStatus = status;
  s.ErrorType = type;
  s.Size = size;
  s.TTFBMs = ttfbMs;
  s.DownloadMs = ttfbMs * 2;
  s.ThroughputKbps = 1000;
  s.CacheStatus = std::move(cache);
  if ((status != 200 && status != 206) || type != FailureClass::kNone) {
    s.Error = core::Error("failed");
  }
  return s;
}

TEST(MetricLabels, NameFaults) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"region", true}, {"_pop", true},    {"pop2", true},    {"", false},
      {"9pop", false},  {"__pop", false},  {"po-p", false},   {"stream", false},
      {"cdn", false},   {"status", false}, {"result", false}, {"le", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(output::LabelNameFault(c.name).empty(), c.ok);
  }
}

TEST(MetricLabels, StreamDropsCredentialsQueryAndFragment) {
  struct Case {
    const char* url;
    const char* stream;
  };
  const Case cases[] = {
      {"https://cdn.example.com/live/master.m3u8", "https://cdn.example.com/live/master.m3u8"},
      {"https://bob:***@cdn.example.com/a.m3u8?token=x#t", "https://cdn.example.com/a.m3u8"},
      {"http://h:8080/a@b/c.m3u8?x=@", "http://h:8080/a@b/c.m3u8"},
      {"http://u@h?q", "http://h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(output::StreamLabel(c.url), c.stream);
  }
}

// Rows arrive a few at a time, as a run appends them; the exporter is called more often
// than rows arrive. At the end its counters are the summary's, class by class.
TEST(MetricsExporter, CountersEqualTheSummary) {
  model::Run st;
  st.URL = "http://127.0.0.1/master.m3u8?token=secret";
  st.Infrastructure = std::make_shared<infra::InfraStats>();
  const std::vector<SegmentStats> rows = {
      Row(200, FailureClass::kNone, 1000, 12, "HIT"),
      Row(200, FailureClass::kNone, 3000, 480, "MISS"),
      Row(404, FailureClass::kHTTP4xx, 10, 5, "MISS"),
      Row(503, FailureClass::kHTTP5xx, 10, 7, "X-UNHEARD-OF"),
      Row(0, FailureClass::kTimeout, 0, 0),
      Row(0, FailureClass::kShortRead, 0, 0),
      Row(200, FailureClass::kParse, 500, 3, "HIT"),
      Row(302, FailureClass::kNone, 100, 4),  // a failure no class takes
      Row(206, FailureClass::kNone, 2000, 1500, "REVALIDATED"),
  };
  output::MetricsExporter exporter(output::MetricLabels{{"region", "eu"}});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    st.Segments->push_back(rows[i]);
    exporter.Update(st);
    if (i % 3 == 0) exporter.Update(st);  // nothing new: nothing counted twice
  }
  st.CalcSummary();
  const model::Summary& s = st.Summary;
  const auto& r = *exporter.Registry();
  const std::string seg = "quorvel_segments_total";
  EXPECT_EQ(Value(r, seg), static_cast<double>(s.SegmentsFetched + s.SegmentsFailed));
  EXPECT_EQ(Value(r, seg, {{"result", "ok"}}), static_cast<double>(s.SegmentsFetched));
  const auto& eb = s.ErrorBreakdown;
  EXPECT_EQ(Value(r, seg, {{"result", "http_4xx"}}), static_cast<double>(eb.HTTP4xxErrors));
  EXPECT_EQ(Value(r, seg, {{"result", "http_5xx"}}), static_cast<double>(eb.HTTP5xxErrors));
  EXPECT_EQ(Value(r, seg, {{"result", "timeout"}}), static_cast<double>(eb.TimeoutErrors));
  EXPECT_EQ(Value(r, seg, {{"result", "short_read"}}), static_cast<double>(eb.ShortReads));
  EXPECT_EQ(Value(r, seg, {{"result", "parse"}}), static_cast<double>(eb.ParseErrors));
  EXPECT_EQ(Value(r, seg, {{"result", "other"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_segment_bytes_total"), static_cast<double>(s.TotalBytes));
  EXPECT_EQ(Value(r, "quorvel_segment_ttfb_seconds"), static_cast<double>(s.SegmentsFetched));
  EXPECT_DOUBLE_EQ(Value(r, "quorvel_segment_ttfb_seconds", {}, true) * 1000,
                   s.AvgTTFBMs * static_cast<double>(s.SegmentsFetched));
  EXPECT_DOUBLE_EQ(Value(r, "quorvel_segment_download_seconds", {}, true) * 1000,
                   s.AvgDownloadMs * static_cast<double>(s.SegmentsFetched));
  // Statuses no cache parser names are "other": an origin cannot add series.
  const std::string cache = "quorvel_cache_responses_total";
  EXPECT_EQ(Value(r, cache, {{"status", "hit"}}), 2);
  EXPECT_EQ(Value(r, cache, {{"status", "miss"}}), 2);
  EXPECT_EQ(Value(r, cache, {{"status", "revalidated"}}), 1);
  EXPECT_EQ(Value(r, cache, {{"status", "other"}}), 1);
  EXPECT_EQ(Value(r, cache), 6);
  // Every series carries the run's labels and the probe's own; the token stays out.
  EXPECT_EQ(Value(r, seg,
                  {{"stream", "http://127.0.0.1/master.m3u8"},
                   {"variant", "unknown"},
                   {"cdn", "unknown"},
                   {"region", "eu"}}),
            static_cast<double>(rows.size()));
  EXPECT_EQ(prometheus::TextSerializer().Serialize(r.Collect()).find("secret"), std::string::npos);
}

// The CDN is named by a response some way into the run: what was counted under "unknown"
// moves over, and no series is left behind under the old label set.
TEST(MetricsExporter, DetectedCDNTakesOverTheCounts) {
  model::Run st;
  st.URL = "http://127.0.0.1/live.m3u8";
  st.Infrastructure = std::make_shared<infra::InfraStats>();
  st.Live = std::make_shared<model::LiveStats>();
  output::MetricsExporter exporter(output::MetricLabels{});
  exporter.Reloaded({.Loaded = true, .NewSegments = true, .Seconds = 0.02}, st);
  st.Segments->push_back(Row(200, FailureClass::kNone, 1000, 12, "MISS"));
  exporter.Update(st);
  st.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
  st.Infrastructure->CDN->Name = "Fastly";
  st.Segments->push_back(Row(200, FailureClass::kNone, 1000, 30, "HIT"));
  st.Live->SegmentsMissed = 3;
  exporter.Update(st);
  exporter.Reloaded({.Loaded = false, .NewSegments = false, .Seconds = 0.5}, st);

  const auto& r = *exporter.Registry();
  const std::map<std::string, std::string> fastly = {{"cdn", "Fastly"}};
  EXPECT_EQ(Value(r, "quorvel_segments_total", fastly), 2);
  EXPECT_EQ(Value(r, "quorvel_segment_ttfb_seconds", fastly), 2);
  EXPECT_DOUBLE_EQ(Value(r, "quorvel_segment_ttfb_seconds", fastly, true), 0.042);
  EXPECT_EQ(Value(r, "quorvel_playlist_reloads_total", {{"cdn", "Fastly"}, {"result", "ok"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_playlist_reloads_total", {{"cdn", "Fastly"}, {"result", "error"}}),
            1);
  EXPECT_EQ(Value(r, "quorvel_playlist_stale_total", fastly), 1);
  EXPECT_EQ(Value(r, "quorvel_playlist_reload_seconds", fastly), 2);
  EXPECT_EQ(Value(r, "quorvel_cache_responses_total", fastly), 2);
  EXPECT_EQ(Value(r, "quorvel_segments_missed_total", fastly), 3);
  EXPECT_EQ(Value(r, "quorvel_up", fastly), 0);  // the last reload failed
  EXPECT_EQ(Series(r, "quorvel_up"), 1u);
  EXPECT_EQ(Series(r, "quorvel_segments_total"), model::kRowResults);
  EXPECT_EQ(Series(r, "quorvel_segment_ttfb_seconds"), 1u);
  const std::string text = prometheus::TextSerializer().Serialize(r.Collect());
  EXPECT_EQ(text.find("cdn=\"unknown\""), std::string::npos) << text;
}

// One exporter, two runs: each run's rows and reloads land under its own stream, and a
// run that learns its CDN takes over only what it counted itself.
TEST(MetricsExporter, ServesSeveralRuns) {
  auto run = [](const char* url) {
    model::Run st;
    st.URL = url;
    st.Infrastructure = std::make_shared<infra::InfraStats>();
    st.Live = std::make_shared<model::LiveStats>();
    st.Media = std::make_shared<hls::MediaPlaylist>();
    return st;
  };
  model::Run a = run("http://127.0.0.1/a.m3u8");
  model::Run b = run("http://127.0.0.1/b.m3u8");
  model::Run c = run("http://127.0.0.1/a.m3u8");  // another probe of a's stream
  output::MetricsExporter exporter(output::MetricLabels{});
  output::MetricsExporter::Run ra, rb, rc;
  for (int i = 0; i < 3; ++i) {
    a.Segments->push_back(Row(200, FailureClass::kNone, 1000, 10, "HIT"));
    b.Segments->push_back(Row(i == 1 ? 503 : 200, FailureClass::kNone, 1000, 20));
    c.Segments->push_back(Row(200, FailureClass::kNone, 1000, 30));
    exporter.Update(ra, a);
    exporter.Update(rb, b);
    exporter.Update(rc, c);
  }
  exporter.Reloaded(rb, {.Loaded = false, .NewSegments = false, .Seconds = 0.1}, b);
  a.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
  a.Infrastructure->CDN->Name = "Fastly";
  a.Live->SegmentsMissed = 2;
  a.Segments->push_back(Row(200, FailureClass::kNone, 1000, 10, "HIT"));
  exporter.Update(ra, a);
  exporter.Update(rc, c);  // still under "unknown", next to a's old label set
  b.Live->ProgramDateTime = hls::TimePoint{};
  b.Live->LatencyEstimateSec = 4.5;
  b.Live->SegmentsBehindLive = 2;
  exporter.Update(rb, b);

  const auto& r = *exporter.Registry();
  const std::string seg = "quorvel_segments_total";
  const std::map<std::string, std::string> bStream = {{"stream", "http://127.0.0.1/b.m3u8"}};
  // c still counts under a's old label set, so a's first rows stay there with c's.
  EXPECT_EQ(Value(r, seg, {{"cdn", "unknown"}, {"stream", "http://127.0.0.1/a.m3u8"}}), 6);
  EXPECT_EQ(Value(r, seg, {{"cdn", "Fastly"}, {"result", "ok"}}), 1);
  EXPECT_EQ(Value(r, seg, {{"stream", "http://127.0.0.1/b.m3u8"}, {"result", "http_5xx"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_cache_responses_total", {{"cdn", "Fastly"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_segments_missed_total", {{"cdn", "Fastly"}}), 2);
  EXPECT_EQ(Value(r, "quorvel_up", bStream), 0);
  EXPECT_EQ(Value(r, "quorvel_up", {{"cdn", "unknown"}, {"stream", "http://127.0.0.1/a.m3u8"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_up", {{"cdn", "Fastly"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_playlist_reloads_total", {{"result", "error"}}), 1);
  EXPECT_EQ(Value(r, "quorvel_playlist_reloads_total", bStream), 1);
  EXPECT_EQ(Series(r, "quorvel_up"), 3u);
  // Live figures show only for the run whose playlist carries program date-times.
  EXPECT_EQ(Value(r, "quorvel_live_latency_seconds", bStream), 4.5);
  EXPECT_EQ(Value(r, "quorvel_segments_behind_live", bStream), 2);
  EXPECT_EQ(Value(r, "quorvel_live_latency_seconds", {{"cdn", "Fastly"}}), 0);
  // Rows' facts in Prometheus units: 1000 kbps, 10 ms, 1000 bytes.
  EXPECT_EQ(Value(r, "quorvel_segment_throughput_bits_per_second", bStream), 1e6);
  EXPECT_DOUBLE_EQ(Value(r, "quorvel_segment_ttfb_seconds", {{"cdn", "Fastly"}}, true), 0.01);
  EXPECT_EQ(Value(r, "quorvel_segment_bytes_total", {{"cdn", "Fastly"}}), 1000);
}

}  // namespace
