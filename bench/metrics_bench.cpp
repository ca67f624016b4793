// What a Prometheus scrape of /metrics costs the probe after 1,000 and after 100,000
// segments: the registry collected and written as text, as the exposer does for every
// scrape. The series are a fixed set per label set, so the cost must not grow with the
// run. The cost of exporting one more row is measured at the same two lengths.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "infra/cdn.hpp"
#include "output/metrics.hpp"
#include "output/stats.hpp"

namespace {

/// A monitored live stream with `n` segments measured and exported.
struct Probe {
  model::Run stats;
  output::MetricsExporter exporter{output::MetricLabels{{"region", "eu-west"}, {"pop", "ams"}}};
  std::mt19937_64 rng{7};
  std::int64_t next = 1'734'000'000;

  explicit Probe(std::int64_t n) {
    stats.URL = "https://live.example-cdn.net/channels/news/master.m3u8";
    auto master = std::make_shared<hls::MasterPlaylist>();
    master->Variants.resize(1);
    master->Variants[0].Bandwidth = 3'000'000;
    master->Variants[0].Resolution = "1280x720";
    stats.Stream = master;
    stats.TestedVariant = &master->Variants[0];
    stats.Infrastructure = std::make_shared<infra::InfraStats>();
    stats.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
    stats.Infrastructure->CDN->Name = "Fastly";
    stats.Live = std::make_shared<model::LiveStats>();
    stats.Live->LatencyEstimateSec = 8.5;
    stats.Live->ProgramDateTime = std::chrono::system_clock::now();
    stats.Segments->reserve(static_cast<std::size_t>(n) + 1024);
    for (std::int64_t i = 0; i < n; ++i) {
      stats.Segments->push_back(Row());
      exporter.Update(stats);
      if (i % 2 == 0) {
        exporter.Reloaded({.Loaded = i % 97 != 0, .NewSegments = true, .Seconds = 0.03}, stats);
      }
    }
  }

  /// Mostly hits at a few megabits; now and then a miss, a slow answer or a failure.
  model::SegmentStats Row() {
    std::uniform_int_distribution<int> pick(0, 999);
    const int luck = pick(rng);
    model::SegmentStats s;
    s.Sequence = next++;
    s.URL = fmt::format("https://live.example-cdn.net/channels/news/720p/{}.ts", s.Sequence);
    s.DeclaredDuration = 2;
    s.Size = 750'000 + luck * 100;
    s.TTFBMs = luck < 950 ? 8 + luck % 40 : 400 + luck;
    s.DownloadMs = s.TTFBMs + 60;
    s.ThroughputKbps = static_cast<double>(s.Size) * 8 / s.DownloadMs;
    s.HTTPStatus = luck < 990 ? 200 : 503;
    if (s.HTTPStatus != 200) {
      s.Error = core::Error("HTTP 503");
      s.ErrorType = model::FailureClass::kHTTP5xx;
    }
    s.CacheStatus = luck < 900 ? "HIT" : "MISS";
    return s;
  }
};

void BM_Scrape(benchmark::State& state) {
  Probe probe(state.range(0));
  const prometheus::TextSerializer text;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string body = text.Serialize(probe.exporter.Registry()->Collect());
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Scrape)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_ExportOneRow(benchmark::State& state) {
  Probe probe(state.range(0));
  for (auto _ : state) {
    probe.stats.Segments->push_back(probe.Row());
    probe.exporter.Update(probe.stats);
  }
}
BENCHMARK(BM_ExportOneRow)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
