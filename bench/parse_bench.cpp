#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hls/manifest.hpp"
#include "hls/readers.hpp"
#include "hls/url.hpp"
#include "playlist_gen.hpp"

namespace {

const std::string& MediaText() {
  static const std::string text = bench::MediaPlaylistText();
  return text;
}

const std::string& MediaTextUniqueUris() {
  static const std::string text = bench::MediaPlaylistText(bench::kMediaSegments, true);
  return text;
}

const std::string& MasterText() {
  static const std::string text = bench::MasterPlaylistText();
  return text;
}

// Time per item as a counter, printed in seconds with an SI prefix (e.g. "150n"). CPU time,
// not wall time: on a shared machine it is the steadier of the two.
benchmark::Counter PerItem(double items) {
  return benchmark::Counter(
      items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Parse of text the caller keeps, plus freeing the result.
void ParseMedia(benchmark::State& state, const std::string& text) {
  const hls::Parser parser(std::chrono::seconds(10), {});
  std::size_t segments = 0;
  for (auto _ : state) {
    auto result = parser.Parse(bench::kMediaUrl, text);
    if (!result || !result->media) {
      state.SkipWithError("parse failed");
      return;
    }
    segments = result->media->Segments.size();
    benchmark::DoNotOptimize(result);
  }
  if (segments != bench::kMediaSegments) state.SkipWithError("wrong segment count");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(segments));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["per_segment"] = PerItem(static_cast<double>(segments));
}

void BM_ParseMedia100k(benchmark::State& state) { ParseMedia(state, MediaText()); }
BENCHMARK(BM_ParseMedia100k)->Unit(benchmark::kMillisecond);

// Every segment names its own file, so each URL is built.
void BM_ParseMedia100kUniqueUris(benchmark::State& state) {
  ParseMedia(state, MediaTextUniqueUris());
}
BENCHMARK(BM_ParseMedia100kUniqueUris)->Unit(benchmark::kMillisecond);

// The path of a fetched playlist: ParseBody takes the body over and gives its pages back
// as it reads them. The copy it needs is made with the clock stopped.
void BM_ParseBodyMedia100k(benchmark::State& state) {
  const hls::Parser parser(std::chrono::seconds(10), {});
  const std::string& text = MediaText();
  std::size_t segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = text;
    state.ResumeTiming();
    auto result = parser.ParseBody(bench::kMediaUrl, std::move(body));
    if (!result || !result->media) {
      state.SkipWithError("parse failed");
      return;
    }
    segments = result->media->Segments.size();
    benchmark::DoNotOptimize(result);
  }
  if (segments != bench::kMediaSegments) state.SkipWithError("wrong segment count");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(segments));
  state.counters["per_segment"] = PerItem(static_cast<double>(segments));
}
BENCHMARK(BM_ParseBodyMedia100k)->Unit(benchmark::kMillisecond);

void BM_ParseMaster50(benchmark::State& state) {
  const hls::Parser parser(std::chrono::seconds(10), {});
  const std::string& text = MasterText();
  std::size_t variants = 0;
  for (auto _ : state) {
    auto result = parser.Parse(bench::kMasterUrl, text);
    if (!result || !result->master) {
      state.SkipWithError("parse failed");
      return;
    }
    variants = result->master->Variants.size();
    benchmark::DoNotOptimize(result);
  }
  if (variants != bench::kMasterVariants) state.SkipWithError("wrong variant count");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(variants));
  state.counters["per_variant"] = PerItem(static_cast<double>(variants));
}
BENCHMARK(BM_ParseMaster50)->Unit(benchmark::kMicrosecond);

// The pieces below split the per-segment cost, to show where a regression comes from.

void BM_LineReaderOnly(benchmark::State& state) {
  const std::string& text = MediaText();
  for (auto _ : state) {
    hls::LineReader lines(text);
    std::size_t n = 0;
    while (auto line = lines.Next()) n += line->size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["per_segment"] = PerItem(bench::kMediaSegments);
}
BENCHMARK(BM_LineReaderOnly)->Unit(benchmark::kMillisecond);

void BM_ResolveRelative(benchmark::State& state) {
  const hls::UrlResolver base(bench::kMediaUrl);
  for (auto _ : state) benchmark::DoNotOptimize(base.Resolve("media/part-0042.ts"));
}
BENCHMARK(BM_ResolveRelative);

void BM_ParseFloat(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hls::ParseFloat("6.006"));
}
BENCHMARK(BM_ParseFloat);

void BM_ParseByteRange(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hls::ParseByteRange("512345@98765432"));
}
BENCHMARK(BM_ParseByteRange);

void BM_ParseDateTime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hls::ParseDateTime("2025-01-01T00:00:00.000Z"));
}
BENCHMARK(BM_ParseDateTime);

void BM_ParseAttributesKey(benchmark::State& state) {
  const std::string_view line =
      "METHOD=AES-128,URI=\"keys/key-00001.bin\",IV=0x000000000000000000000000000003E8";
  for (auto _ : state) benchmark::DoNotOptimize(hls::ParseAttributes(line));
}
BENCHMARK(BM_ParseAttributesKey);

}  // namespace

BENCHMARK_MAIN();
