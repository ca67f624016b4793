// The dashboard's cost per update over a day of monitoring: 43,200 two-second segments,
// each appended to the run's list, folded into the summary and drawn as one frame into a
// string, as analyze::Session::Publish and the LiveConsole do for every segment. The cost
// of an update must not grow with the number of rows before it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "infra/cdn.hpp"
#include "output/live.hpp"
#include "output/stats.hpp"
#include "parse/segment.hpp"

namespace {

constexpr std::int64_t kDay = 43'200;

hls::Variant variant(std::int64_t bps, std::int64_t height, const char* name) {
  hls::Variant v;
  v.Bandwidth = bps;
  v.Height = height;
  v.Width = height * 16 / 9;
  v.Codecs = "avc1.64001f,mp4a.40.2";
  v.URL = fmt::format("https://live.example-cdn.net/channels/news/{}/index.m3u8", name);
  return v;
}

/// Bytes handed out by malloc, large blocks (the row list's buffer) included.
std::size_t heapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

/// A monitored live stream as the session holds it before the first segment.
struct Run {
  model::Run stats;
  output::LiveConsole live{true};
  std::mt19937_64 rng{42};
  std::int64_t next = 1'734'000'000;
  bool inspect = false;  // rows carry a container reading, as with --parse-segments

  Run() {
    stats.URL = "https://live.example-cdn.net/channels/news/master.m3u8";
    auto master = std::make_shared<hls::MasterPlaylist>();
    master->Variants = {variant(800'000, 360, "360p"), variant(1'600'000, 540, "540p"),
                        variant(3'000'000, 720, "720p"), variant(6'000'000, 1080, "1080p")};
    stats.Stream = master;
    stats.TestedVariant = &master->Variants[2];
    auto media = std::make_shared<hls::MediaPlaylist>();
    media->Type = hls::kLive;
    media->TargetDuration = 2;
    stats.Media = media;
    stats.Infrastructure = std::make_shared<infra::InfraStats>();
    stats.Infrastructure->CDN = std::make_shared<infra::CDNInfo>();
    stats.Infrastructure->CDN->Name = "Fastly";
    stats.Infrastructure->CDN->EdgeLocation = "AMS";
    stats.Live = std::make_shared<model::LiveStats>();
    stats.Live->PlaylistRefreshCount = 1;
    stats.Live->LatencyEstimateSec = 8.5;
  }

  /// One segment as the session records it: mostly cache hits at a few megabits, now and
  /// then a miss, a slow edge or a failure.
  model::SegmentStats Row() {
    std::uniform_int_distribution<int> pick(0, 999);
    model::SegmentStats s;
    s.Sequence = next++;
    s.URL =
        fmt::format("https://live.example-cdn.net/channels/news/720p/segment_{}.ts", s.Sequence);
    s.DeclaredDuration = 2.002;
    const int luck = pick(rng);
    s.HTTPStatus = luck < 995 ? 200 : luck < 998 ? 404 : 503;
    s.StatusText = luck < 995 ? "200 OK" : luck < 998 ? "404 Not Found" : "503 Service Unavailable";
    s.TTFBMs = 15 + pick(rng) % 400;
    s.DownloadMs = 40 + pick(rng) % 900;
    s.Size = luck < 995 ? 750'000 + pick(rng) * 300 : 150;
    s.ThroughputKbps = static_cast<double>(s.Size) * 8 / (s.DownloadMs / 1000) / 1000;
    s.CacheStatus = pick(rng) < 900 ? "HIT" : "MISS";
    s.CacheAge = pick(rng) % 30;
    s.RemoteAddr = "151.101.2.133:443";
    if (luck >= 995) {
      s.ErrorType = luck < 998 ? model::FailureClass::kHTTP4xx : model::FailureClass::kHTTP5xx;
    }
    if (inspect && luck < 995) {
      s.Inspection = parse::SegmentAnalysis{.Container = "ts",
                                            .VideoCodec = "h264",
                                            .AudioCodec = "aac",
                                            .ActualDuration = 2.002,
                                            .FirstPTS = s.Sequence * 180'180,
                                            .LastPTS = s.Sequence * 180'180 + 177'177,
                                            .Keyframes = 1,
                                            .StartsWithKeyframe = true};
    }
    return s;
  }

  /// What the loop does for one segment, with `fromScratch` summarising the whole list
  /// again instead of folding in the new row.
  std::size_t Update(bool fromScratch) {
    stats.Segments->push_back(Row());
    if (fromScratch) {
      stats.CalcSummary();
    } else {
      stats.UpdateSummary();
    }
    const std::string frame = live.FormatFrame(stats);
    benchmark::DoNotOptimize(frame.data());
    return frame.size();
  }
};

/// Cost of 1,000 updates after `range(0)` rows; range(1) = 1 summarises from scratch.
void BM_Update(benchmark::State& state) {
  Run run;
  const bool fromScratch = state.range(1) != 0;
  for (std::int64_t i = 0; i < state.range(0); ++i) run.Update(false);
  for (auto _ : state) run.Update(fromScratch);
  state.counters["rows_before"] = static_cast<double>(state.range(0));
}

/// A whole day in one go: the mean cost of the first and of the last 1,000 updates, and
/// the heap the run holds at the end. range(0) = 1: the segments are inspected.
void BM_Day(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double first = 0;
  double last = 0;
  double heap = 0;
  double slack = 0;
  for (auto _ : state) {
    const auto heapBefore = heapBytes();
    Run run;
    run.inspect = state.range(0) != 0;
    Clock::time_point mark = Clock::now();
    for (std::int64_t i = 0; i < kDay; ++i) {
      if (i == kDay - 1000) mark = Clock::now();
      run.Update(false);
      if (i == 999) first = std::chrono::duration<double, std::micro>(Clock::now() - mark).count();
    }
    last = std::chrono::duration<double, std::micro>(Clock::now() - mark).count();
    heap = static_cast<double>(heapBytes() - heapBefore);
    // Room the list has grown into but not used: mapped, never touched, not resident.
    const auto& rows = *run.stats.Segments;
    slack = static_cast<double>((rows.capacity() - rows.size()) * sizeof(model::SegmentStats));
  }
  constexpr double kMiB = 1048576.0;
  state.counters["first_1k_us_per_update"] = first / 1000;
  state.counters["last_1k_us_per_update"] = last / 1000;
  state.counters["last_over_first"] = last / first;
  state.counters["heap_MiB"] = heap / kMiB;
  state.counters["heap_used_MiB"] = (heap - slack) / kMiB;
  state.counters["used_B_per_row"] = (heap - slack) / static_cast<double>(kDay);
  state.counters["sizeof_row"] = static_cast<double>(sizeof(model::SegmentStats));
}

BENCHMARK(BM_Update)
    ->ArgsProduct({{0, 10'800, 21'600, kDay - 1000}, {0}})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
// Summarising the whole list every time, for contrast.
BENCHMARK(BM_Update)
    ->ArgsProduct({{0, 10'800, 21'600, kDay - 1000}, {1}})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Day)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
