// TSParser and ParseSegment over one large transport stream held in memory, so that only the
// analysis is timed. The file is made by ts_vs_ffprobe.sh (any TS file will do): its path comes
// from QUORVEL_TS_BENCH_FILE or from the first argument that is not a benchmark flag.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parse/inspector.hpp"
#include "parse/segment.hpp"
#include "parse/ts.hpp"

namespace {

std::vector<std::uint8_t> gData;

void setCounters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(gData.size()));
  state.counters["packets"] = static_cast<double>(gData.size() / 188);
}

void BM_TSParser(benchmark::State& state) {
  for (auto _ : state) {
    parse::TSParser parser;
    auto r = parser.Parse(gData);
    benchmark::DoNotOptimize(r);
    if (!r) state.SkipWithError("parse failed");
  }
  setCounters(state);
}

void BM_ParseSegment(benchmark::State& state) {
  for (auto _ : state) {
    auto out = parse::ParseSegment(gData);
    benchmark::DoNotOptimize(out);
  }
  setCounters(state);
}

// As the bytes would arrive from the network: in chunks of state.range(0) bytes, 0 for the
// whole buffer at once.
void BM_SegmentInspector(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const parse::Bytes data(gData);
  for (auto _ : state) {
    parse::SegmentInspector inspector;
    if (chunk == 0) {
      inspector.Feed(data);
    } else {
      for (std::size_t at = 0; at < data.size(); at += chunk) {
        inspector.Feed(data.subspan(at, std::min(chunk, data.size() - at)));
      }
    }
    auto out = inspector.Finish();
    benchmark::DoNotOptimize(out);
  }
  setCounters(state);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string path;
  if (const char* env = std::getenv("QUORVEL_TS_BENCH_FILE")) path = env;
  if (argc > 1) path = argv[1];
  if (path.empty()) {
    std::fprintf(stderr, "usage: ts_bench [benchmark flags] FILE.ts (or QUORVEL_TS_BENCH_FILE)\n");
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  gData.assign(std::istreambuf_iterator<char>(in), {});
  if (gData.size() < 188) {
    std::fprintf(stderr, "ts_bench: cannot read a transport stream from %s\n", path.c_str());
    return 2;
  }
  const auto r = parse::TSParser().Parse(gData);
  std::fprintf(stderr, "%s: %zu bytes, %lld packets, video %s, audio %s, %.3f s, %lld keyframes\n",
               path.c_str(), gData.size(), static_cast<long long>(r->Packets),
               r->VideoCodec.c_str(), r->AudioCodec.c_str(), r->ActualDuration,
               static_cast<long long>(r->Keyframes));

  benchmark::RegisterBenchmark("TSParser/Parse", BM_TSParser)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ParseSegment", BM_ParseSegment)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SegmentInspector", BM_SegmentInspector)
      ->Arg(0)
      ->Arg(16 << 10)
      ->Arg(1500)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
