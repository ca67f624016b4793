// The player model over hand-made timings: a simulated clock and stream, so every figure
// below follows from the download times by hand (worked out in the comments).
#include "play/player.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "play/simulation.hpp"

namespace {

using play::Seconds;
using play::SimFetch;
using play::SimRequest;
using play::SimSource;
using play::SimStream;

core::Millis sec(Seconds s) { return core::Millis(s * 1000); }

/// Every request takes `s`.
SimSource::Timing constant(Seconds s) {
  return [s](const SimRequest&) { return SimFetch{s, true}; };
}

/// Two variants of 500 and 2000 kbit/s with 2 s segments over a link of 10 Mbit/s
/// (0.1 s and 0.4 s a segment) that falls to 250 kbit/s for requests sent from 2 s on.
SimFetch dropAtTwo(const SimRequest& r) {
  const double kbit = r.variant == 0 ? 1000 : 4000;
  return SimFetch{kbit / (r.at < 2 ? 10000 : 250), true};
}

/// The sequence numbers where the requested video variant changed, with the new variant.
std::vector<std::pair<std::int64_t, std::size_t>> switchPoints(const SimSource& src) {
  std::vector<std::pair<std::int64_t, std::size_t>> out;
  std::optional<std::size_t> last;
  for (const SimRequest& r : src.Requests()) {
    if (r.audio) continue;
    if (last && *last != r.variant) out.emplace_back(r.sequence, r.variant);
    last = r.variant;
  }
  return out;
}

struct Expect {
  std::optional<double> startupMs;
  std::int64_t stalls = 0;
  double stallMs = 0;
  double longestStallMs = 0;
  std::int64_t longestStallSequence = -1;
  double ratioPct = 0;
  double playedS = 0;
  double bitrateKbps = 0;
  std::int64_t up = 0, down = 0;
  std::vector<std::pair<std::int64_t, std::size_t>> switches;
  std::int64_t failures = 0, retries = 0, skips = 0;
  std::size_t requests = 0;
};

TEST(Player, Schedules) {
  struct Case {
    std::string name;
    SimStream stream;
    SimSource::Timing timing;
    Seconds limit;
    std::string abr;
    Expect want;
  };
  auto vod = [](std::vector<std::int64_t> ladder, int n) {
    SimStream s;
    s.bandwidths = std::move(ladder);
    s.durations.assign(static_cast<std::size_t>(n), 2.0);
    return s;
  };
  const Case cases[] = {
      // 0.5 s a segment: playback starts with the first at 0.5 s and never runs dry.
      {"fast link",
       vod({500'000}, 5),
       constant(0.5),
       60,
       "throughput",
       {.startupMs = 500, .playedS = 10, .bitrateKbps = 500, .switches = {}, .requests = 5}},
      // 3 s a 2 s segment: start at 3; each later segment lands 1 s after the buffer ran
      // dry (at 5, 8, 11), so 3 stalls of 1 s; played 8 s, ratio 3 / 11.
      {"slow link",
       vod({500'000}, 4),
       constant(3),
       60,
       "throughput",
       {.startupMs = 3000,
        .stalls = 3,
        .stallMs = 3000,
        .longestStallMs = 1000,
        .longestStallSequence = 1,
        .ratioPct = 3.0 / 11 * 100,
        .playedS = 8,
        .bitrateKbps = 500,
        .switches = {},
        .requests = 4}},
      // The estimate (10 Mbit/s) allows 2000 at once, but the buffer reaches 10 s only
      // after six segments (12 s buffered by 0.6 s): from seq 6 on, the higher variant.
      // Played: 12 s at 500, 28 s at 2000.
      {"up only with 10 s buffered",
       vod({500'000, 2'000'000}, 20),
       [](const SimRequest& r) {
         return SimFetch{r.variant == 0 ? 0.1 : 0.4, true};
       },
       100,
       "throughput",
       {.startupMs = 100,
        .playedS = 40,
        .bitrateKbps = (12 * 500 + 28 * 2000) / 40.0,
        .up = 1,
        .switches = {{6, 1}},
        .requests = 20}},
      // Seqs 6-9 at 2000 end by 2.2 s; seq 10 then takes 16 s at 250 kbit/s and the next
      // request goes down at once. 20 s of media minus 18.1 s played leaves 3.9 s at 18.2:
      // dry at 22.1, seq 11 (4 s at 500) lands at 22.2; seq 12 lands at 26.2 (dry from
      // 24.2); seq 13 is still coming when the run ends at 30 (dry from 28.2).
      {"down at once",
       vod({500'000, 2'000'000}, 30),
       dropAtTwo,
       30,
       "throughput",
       {.startupMs = 100,
        .stalls = 3,
        .stallMs = 100 + 2000 + 1800,
        .longestStallMs = 2000,
        .longestStallSequence = 12,
        .ratioPct = 3.9 / 29.9 * 100,
        .playedS = 26,
        .bitrateKbps = (16 * 500 + 10 * 2000) / 26.0,
        .up = 1,
        .down = 1,
        .switches = {{6, 1}, {11, 0}},
        .requests = 14}},
      // Seq 1 fails once and is fetched again: four requests, no stall.
      {"failure retried",
       vod({500'000}, 3),
       [n = 0](const SimRequest& r) mutable {
         return SimFetch{0.5, !(r.sequence == 1 && n++ == 0)};
       },
       60,
       "throughput",
       {.startupMs = 500,
        .playedS = 6,
        .bitrateKbps = 500,
        .switches = {},
        .failures = 1,
        .retries = 1,
        .requests = 4}},
      // Seq 1 fails twice on the only variant: skipped, 6 s of the 8 play.
      {"failure skipped on the lowest",
       vod({500'000}, 4),
       [](const SimRequest& r) {
         return SimFetch{0.5, r.sequence != 1};
       },
       60,
       "throughput",
       {.startupMs = 500,
        .playedS = 6,
        .bitrateKbps = 500,
        .switches = {},
        .failures = 2,
        .retries = 1,
        .skips = 1,
        .requests = 5}},
      // Seq 1 fails twice on the higher variant: fetched from the lower one instead.
      {"failure switches down",
       vod({500'000, 2'000'000}, 3),
       [](const SimRequest& r) {
         return SimFetch{0.5, !(r.sequence == 1 && r.variant == 1)};
       },
       60,
       "highest",
       {.startupMs = 500,
        .playedS = 6,
        .bitrateKbps = (4 * 500 + 2 * 2000) / 6.0,
        .down = 1,
        .switches = {{1, 0}},
        .failures = 2,
        .retries = 1,
        .requests = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SimClock clock(sec(c.limit));
    SimSource source(c.stream, clock, c.timing);
    play::Settings settings;
    settings.abr = *play::AbrRule::Parse(c.abr);
    play::Player player(settings, clock, source);
    ASSERT_TRUE(player.Run(*core::Context::Background()).has_value());
    const model::PlaybackStats p = player.Stats();
    const Expect& w = c.want;
    ASSERT_EQ(p.StartupMs.has_value(), w.startupMs.has_value());
    if (w.startupMs) {
      EXPECT_NEAR(*p.StartupMs, *w.startupMs, 1e-6);
    }
    EXPECT_EQ(p.Stalls, w.stalls);
    EXPECT_NEAR(p.StallMs, w.stallMs, 1e-6);
    EXPECT_NEAR(p.LongestStallMs, w.longestStallMs, 1e-6);
    if (w.stalls > 0) {
      EXPECT_EQ(p.LongestStallSequence, w.longestStallSequence);
    }
    EXPECT_NEAR(p.RebufferingRatioPct, w.ratioPct, 1e-6);
    EXPECT_NEAR(p.PlayedS, w.playedS, 1e-6);
    EXPECT_NEAR(p.PlayedBitrateKbps, w.bitrateKbps, 1e-6);
    EXPECT_EQ(p.SwitchesUp, w.up);
    EXPECT_EQ(p.SwitchesDown, w.down);
    EXPECT_EQ(switchPoints(source), w.switches);
    EXPECT_EQ(p.Failures, w.failures);
    EXPECT_EQ(p.Retries, w.retries);
    EXPECT_EQ(p.Skips, w.skips);
    EXPECT_EQ(source.Requests().size(), w.requests);
  }
}

TEST(Player, SkippedSegmentIsMarkedOnItsLastAttempt) {
  core::SimClock clock(sec(60));
  SimStream stream;
  stream.durations.assign(4, 2.0);
  SimSource source(stream, clock, [](const SimRequest& r) {
    return SimFetch{0.5, r.sequence != 1};
  });
  play::Player player(play::Settings{}, clock, source);
  ASSERT_TRUE(player.Run(*core::Context::Background()).has_value());
  std::vector<std::pair<std::int64_t, bool>> seen;
  for (const auto& r : source.Requests()) seen.emplace_back(r.sequence, r.mark.Skipped);
  const std::vector<std::pair<std::int64_t, bool>> want = {
      {0, false}, {1, false}, {1, true}, {2, false}, {3, false}};
  EXPECT_EQ(seen, want);
}

TEST(Player, LiveStartsAtHoldBackAndWaitsForEachSegment) {
  // Window 0..5 at t=0; three target durations (6 s) behind the end is seq 3. Seq 6 is
  // listed from 2 s, seq 7 from 4 s, ...: each is fetched at its reload, 0.5 s each.
  core::SimClock clock(sec(20));
  SimStream stream;
  stream.live = true;
  stream.durations = {2.0};
  SimSource source(stream, clock, constant(0.5));
  play::Player player(play::Settings{}, clock, source);
  ASSERT_TRUE(player.Run(*core::Context::Background()).has_value());
  std::vector<std::pair<std::int64_t, Seconds>> sent;
  for (const auto& r : source.Requests()) sent.emplace_back(r.sequence, r.at);
  const std::vector<std::pair<std::int64_t, Seconds>> want = {
      {3, 0}, {4, 0.5}, {5, 1},   {6, 2},   {7, 4},   {8, 6},
      {9, 8}, {10, 10}, {11, 12}, {12, 14}, {13, 16}, {14, 18}};
  EXPECT_EQ(sent, want);
  const model::PlaybackStats p = player.Stats();
  ASSERT_TRUE(p.StartupMs.has_value());
  EXPECT_DOUBLE_EQ(*p.StartupMs, 500);
  EXPECT_EQ(p.Stalls, 0);
  EXPECT_DOUBLE_EQ(p.PlayedS, 19.5);
}

TEST(Player, LiveReloadsAtHalfTargetAfterAnUnchangedReload) {
  // Segments declared 2 s but published every 2.5 s: the reload at 2 finds nothing new,
  // so the next comes at 3; at 7 nothing again, so 8; and so on.
  core::SimClock clock(sec(13.5));
  SimStream stream;
  stream.live = true;
  stream.durations = {2.0};
  stream.publishEvery = 2.5;
  SimSource source(stream, clock, constant(0.1));
  play::Player player(play::Settings{}, clock, source);
  ASSERT_TRUE(player.Run(*core::Context::Background()).has_value());
  std::vector<Seconds> reloads;
  for (const auto& [url, at] : source.Loads()) {
    if (url == "v0.m3u8") reloads.push_back(at);
  }
  const std::vector<Seconds> want = {0, 2, 3, 5, 7, 8, 10, 12, 13};
  EXPECT_EQ(reloads, want);
}

TEST(Player, AudioRenditionBuffersSeparately) {
  // Video takes 0.5 s, audio 1 s; the track with less buffered goes first. Playback waits
  // for audio: it starts when the first audio segment lands at 1.5 s.
  core::SimClock clock(sec(60));
  SimStream stream;
  stream.durations.assign(3, 2.0);
  stream.audio = true;
  SimSource source(stream, clock, [](const SimRequest& r) {
    return SimFetch{r.audio ? 1.0 : 0.5, true};
  });
  play::Player player(play::Settings{}, clock, source);
  ASSERT_TRUE(player.Run(*core::Context::Background()).has_value());
  std::vector<std::pair<std::int64_t, bool>> order;
  for (const auto& r : source.Requests()) order.emplace_back(r.sequence, r.audio);
  const std::vector<std::pair<std::int64_t, bool>> want = {{0, false}, {0, true},  {1, false},
                                                           {1, true},  {2, false}, {2, true}};
  EXPECT_EQ(order, want);
  // The audio request went out with nothing playable: video alone does not count.
  EXPECT_DOUBLE_EQ(source.Requests()[1].mark.BufferS, 0);
  const model::PlaybackStats p = player.Stats();
  ASSERT_TRUE(p.StartupMs.has_value());
  EXPECT_DOUBLE_EQ(*p.StartupMs, 1500);
  EXPECT_EQ(p.Stalls, 0);
  EXPECT_DOUBLE_EQ(p.PlayedS, 6);
}

TEST(Player, LiveStartIsTheHoldBackFromTheEnd) {
  struct Case {
    const char* name;
    std::vector<Seconds> durations;
    double target;
    std::optional<double> holdBack;  // EXT-X-SERVER-CONTROL HOLD-BACK
    Seconds wantHoldBack;
    std::size_t wantStart;
  };
  const Case cases[] = {
      // Three targets of 2 s: 6 s behind the end of 0..5 is the start of seq 3.
      {"three target durations", {2, 2, 2, 2, 2, 2}, 2, std::nullopt, 6, 3},
      // 5 s is not yet reached by seqs 4 and 5 (4 s): seq 3 is the newest that leaves it.
      {"the playlist's HOLD-BACK", {2, 2, 2, 2, 2, 2}, 2, 5, 5, 3},
      {"a hold-back of exactly the last two", {2, 2, 2, 2, 2, 2}, 2, 4, 4, 4},
      {"uneven durations add up from the end", {4, 4, 1, 1, 1}, 4, 3.5, 3.5, 1},
      {"a window shorter than the hold-back starts at its first", {2, 2}, 6, std::nullopt, 18, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls::MediaPlaylist m;
    m.TargetDuration = c.target;
    if (c.holdBack) {
      m.ServerControl.emplace();
      m.ServerControl->HoldBack = c.holdBack;
    }
    for (std::size_t i = 0; i < c.durations.size(); ++i) {
      hls::Segment s;
      s.Sequence = static_cast<std::int64_t>(i);
      s.Duration = c.durations[i];
      m.Segments.push_back(s);
    }
    EXPECT_DOUBLE_EQ(play::HoldBackOf(m), c.wantHoldBack);
    EXPECT_EQ(play::LiveStartIndex(m, play::HoldBackOf(m)), c.wantStart);
  }
}

TEST(Player, FastRefusesLive) {
  core::SimClock clock(sec(10));
  SimStream stream;
  stream.live = true;
  stream.durations = {2.0};
  SimSource source(stream, clock, constant(0.1));
  play::Settings settings;
  settings.fast = true;
  play::Player player(settings, clock, source);
  EXPECT_FALSE(player.Run(*core::Context::Background()).has_value());
}

TEST(Estimator, Table) {
  struct Case {
    std::string name;
    std::vector<std::pair<double, Seconds>> samples;  // kbps, download seconds
    std::optional<double> want;
  };
  const Case cases[] = {
      {"none yet", {}, std::nullopt},
      {"no weight, no estimate", {{1000, 0}}, std::nullopt},
      // The zero start is divided out: one sample is the estimate.
      {"one sample", {{1000, 1}}, 1000},
      // A drop: the fast average (half-way after 3 s) is the lower.
      {"drop follows the fast average", {{1000, 3}, {250, 3}}, 500},
      // A recovery: the slow average (0.5^(1/3) kept per 3 s) holds it back.
      {"recovery follows the slow average", {{250, 3}, {1000, 3}}, 668.1299994816683},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play::Estimator e;
    for (const auto& [kbps, s] : c.samples) e.Add(kbps, s);
    ASSERT_EQ(e.Kbps().has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_NEAR(*e.Kbps(), *c.want, 1e-6);
    }
  }
}

}  // namespace
