// The cost per segment of `quorvel play` over an hour of live playback: the player model
// (buffer, reloads, estimator, variant choice) on a simulated clock, each request's row
// appended to the run's list and folded into the summary, and the figures the dashboard
// draws taken after every step, as the command does. Cost per segment in the last third
// of the hour must be that of the first third.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "model/run.hpp"
#include "output/playback.hpp"
#include "play/player.hpp"
#include "play/simulation.hpp"

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kHour = 3600;

/// A SimSource that also appends each request's row, as the network source does.
class RowSource : public play::Source {
 public:
  RowSource(play::SimSource& sim, model::Run& stats) : sim_(sim), stats_(stats) {}
  core::Result<hls::Playlists> Open() override { return sim_.Open(); }
  core::Result<std::shared_ptr<const hls::MediaPlaylist>> Load(const std::string& url) override {
    return sim_.Load(url);
  }
  play::Download Fetch(const hls::Segment& segment, const model::PlaybackMark& mark) override {
    const play::Download d = sim_.Fetch(segment, mark);
    model::SegmentStats row;
    row.Sequence = segment.Sequence;
    row.URL = segment.URL.str();
    row.DeclaredDuration = segment.Duration;
    row.HTTPStatus = 200;
    row.Size = static_cast<std::int64_t>(d.kbps * d.seconds * 125);
    row.DownloadMs = d.seconds * 1000;
    row.TTFBMs = 12;
    row.ThroughputKbps = d.kbps;
    stats_.AppendPlayRow(std::move(row), mark);
    stats_.UpdateSummary();
    stamps.push_back(Steady::now());
    return d;
  }

  std::vector<Steady::time_point> stamps;  // after each request

 private:
  play::SimSource& sim_;
  model::Run& stats_;
};

/// Mean nanoseconds per segment between request `from` and request `to`.
double nsPerSegment(const std::vector<Steady::time_point>& t, std::size_t from, std::size_t to) {
  return std::chrono::duration<double, std::nano>(t[to] - t[from]).count() /
         static_cast<double>(to - from);
}

void BM_PlayHourLive(benchmark::State& state) {
  std::vector<double> first, last;
  std::size_t segments = 0;
  for (auto _ : state) {
    core::SimClock clock(core::Millis(kHour * 1000));
    play::SimStream stream;
    stream.bandwidths = {800'000, 1'600'000, 3'000'000, 6'000'000};
    stream.durations = {2.0};
    stream.live = true;
    stream.audio = state.range(0) != 0;
    // A link that wanders between 2 and 8 Mbit/s, so the choice keeps moving.
    play::SimSource sim(stream, clock, [](const play::SimRequest& r) {
      const double kbps = 5000 + 3000 * ((r.sequence / 30) % 2 == 0 ? 1 : -1);
      const double kbit = r.audio ? 256 : static_cast<double>(r.mark.VariantKbps) * 2;
      return play::SimFetch{kbit / kbps, true};
    });
    model::Run stats;
    RowSource source(sim, stats);
    play::Player player(play::Settings{}, clock, source);
    std::int64_t drawn = 0;
    player.onUpdate = [&drawn](const model::PlaybackStats& p) {
      drawn += static_cast<std::int64_t>(p.BufferS * 1000) + p.Stalls;
    };
    if (!player.Run(*core::Context::Background())) state.SkipWithError("player failed");
    benchmark::DoNotOptimize(drawn);
    const auto& t = source.stamps;
    segments = t.size();
    const std::size_t third = t.size() / 3;
    first.push_back(nsPerSegment(t, 1, third));
    last.push_back(nsPerSegment(t, t.size() - third, t.size() - 1));
  }
  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["first_third_ns"] = median(first);
  state.counters["last_third_ns"] = median(last);
  state.counters["last_over_first"] = median(last) / median(first);
}

BENCHMARK(BM_PlayHourLive)->Arg(0)->Arg(1)->ArgName("audio")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
