// Times hls::Parser::Parse on a playlist file, the way the node peer script times its parser:
// the first parse in this process ("cold"), then a median over warm runs. Prints one JSON line.
//   parse_timing FILE [RUNS] [WARMUP] [BASE_URL]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hls/manifest.hpp"
#include "playlist_gen.hpp"

namespace {

double Micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS] [WARMUP] [BASE_URL]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 31;
  const int warmup = argc > 3 ? std::max(0, std::atoi(argv[3])) : 5;
  const std::string url = argc > 4 ? argv[4] : bench::kMediaUrl;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();

  const hls::Parser parser(std::chrono::seconds(10), {});
  std::size_t items = 0;
  auto once = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = parser.Parse(url, text);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "parse failed: %s\n", r.error().what().c_str());
      std::exit(1);
    }
    items = r->media ? r->media->Segments.size() : r->master->Variants.size();
    return Micros(t1 - t0);  // the result's destruction is left out, as node's GC is
  };

  const double cold = once();
  for (int i = 0; i < warmup; ++i) once();
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) times.push_back(once());
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf(
      "{\"items\":%zu,\"runs\":%d,\"cold_us\":%.1f,\"median_us\":%.1f,\"min_us\":%.1f,"
      "\"max_us\":%.1f}\n",
      items, runs, cold, median, times.front(), times.back());
  return 0;
}
