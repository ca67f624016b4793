// quorvel play end to end: the built binary against the sample origin, whose pacing is the
// network the player sees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::RunQuorvel;
using testsupport::SampleOrigin;

std::vector<json> videoRows(const json& doc) {
  std::vector<json> out;
  for (const auto& r : doc["segments"]) {
    if (!r["audio"].get<bool>()) out.push_back(r);
  }
  return out;
}

std::string segmentName(int i) {
  char name[32];
  std::snprintf(name, sizeof(name), "segment_%03d.ts", i);
  return name;
}

/// The sample stream's two TS variants as a VOD ladder whose playlists list the same 12
/// segment files `loops` times over, so a run can outlast the 24 s title.
void writeLongLadder(const testsupport::TempDir& dir, int loops) {
  const auto src = SampleOrigin::SampleStreamDir() / "ts";
  dir.Write("master.m3u8",
            "#EXTM3U\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=194016,RESOLUTION=426x240\n240p/index.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=309072,RESOLUTION=640x360\n360p/index.m3u8\n");
  for (const std::string v : {"240p", "360p"}) {
    std::string pl = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (int l = 0; l < loops; ++l) {
      for (int i = 0; i < 12; ++i) pl += "#EXTINF:2.000000,\n" + segmentName(i) + "\n";
    }
    dir.Write(v + "/index.m3u8", pl + "#EXT-X-ENDLIST\n");
    for (int i = 0; i < 12; ++i) {
      std::filesystem::copy_file(src / v / segmentName(i), dir.Path() / v / segmentName(i));
    }
  }
}

TEST(PlayE2E, PacedBelowTheLowestVariantStallsWhenPacingSays) {
  // 150 kbit/s is below the lowest variant (194 kbit/s): every 2 s segment takes longer
  // than 2 s, so playback stalls before each one. The origin writes 1 KiB chunks, each
  // due at its offset / rate: a body lasts (last chunk's offset) / 18750 bytes a second.
  SampleOrigin origin({"--rate-kbps", "150"});
  const auto r = RunQuorvel({"play", origin.Url("/master.m3u8"), "--output", "json", "--duration",
                             "11s", "--stall-threshold", "1"},
                            40s);
  // Rebuffering far above 1 %: the threshold's exit status.
  ASSERT_EQ(r.exitCode, 8) << r.err;
  const json doc = testsupport::ParseJson(r.out);
  const json& p = doc["playback"];
  const std::vector<json> rows = videoRows(doc);
  ASSERT_GE(rows.size(), 4u);
  std::vector<double> pace;
  for (const auto& row : rows) {
    EXPECT_EQ(row["variant_kbps"], 194);
    const auto size = row["size_bytes"].get<std::int64_t>();
    pace.push_back(static_cast<double>((size - 1) / 1024 * 1024) / 18750.0);
  }
  // Startup: the first segment's pacing (the playlists are quick).
  EXPECT_NEAR(p["startup_ms"].get<double>() / 1000, pace[0], 0.1);
  const double start = p["startup_ms"].get<double>() / 1000;
  const json& stalls = p["stall_events"];
  ASSERT_GE(stalls.size(), 3u);
  // Stall k: 2 s after segment k-1 landed, until segment k lands.
  double landed = start;
  for (std::size_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const json& s = stalls[k - 1];
    EXPECT_NEAR(s["at_s"].get<double>(), landed + 2, 0.1);
    EXPECT_NEAR(s["duration_ms"].get<double>() / 1000, pace[k] - 2, 0.1);
    EXPECT_EQ(s["sequence"], rows[k]["sequence"]);
    landed += pace[k];
  }
  EXPECT_EQ(p["stalls"], stalls.size());
  EXPECT_NEAR(p["first_stall_s"].get<double>(), 2, 0.1);
}

TEST(PlayE2E, RateBetweenTwoVariantsSettlesOnTheLowerWithoutStalls) {
  // 260 kbit/s: 0.8 x 260 takes the 194 kbit/s variant but not the 309 one, and the lower
  // variant's segments (about 180 kbit/s) arrive faster than they play.
  SampleOrigin origin({"--rate-kbps", "260"});
  const auto r =
      RunQuorvel({"play", origin.Url("/master.m3u8"), "--output", "json", "--duration", "12s"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = testsupport::ParseJson(r.out);
  const json& p = doc["playback"];
  EXPECT_EQ(p["stalls"], 0);
  EXPECT_FALSE(p.contains("first_stall_s"));
  EXPECT_GT(p["played_s"].get<double>(), 8);
  for (const auto& row : videoRows(doc)) EXPECT_EQ(row["variant_kbps"], 194);
  ASSERT_EQ(p["time_per_variant"].size(), 1u);
  EXPECT_EQ(p["time_per_variant"][0]["bandwidth_kbps"], 194);
  EXPECT_EQ(p["lowest_variant_kbps"], 194);
  EXPECT_EQ(p["switches_up"], 0);
}

TEST(PlayE2E, FastGivesTheSameFiguresInAFractionOfTheTime) {
  // At 2 Mbit/s the buffer reaches 10 s at the sixth segment either way: 12 s of each
  // variant. Without --fast the title plays in real time (24 s).
  SampleOrigin origin({"--rate-kbps", "2000"});
  const std::string url = origin.Url("/master.m3u8");
  auto timed = [&](std::vector<std::string> args) {
    const auto t0 = std::chrono::steady_clock::now();
    auto res = RunQuorvel(args, 60s);
    return std::pair{res, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)};
  };
  const auto [real, realTime] = timed({"play", url, "--output", "json", "--duration", "50s"});
  const auto [fast, fastTime] =
      timed({"play", url, "--output", "json", "--duration", "50s", "--fast"});
  ASSERT_EQ(real.exitCode, 0) << real.err;
  ASSERT_EQ(fast.exitCode, 0) << fast.err;
  const json a = testsupport::ParseJson(real.out)["playback"];
  const json b = testsupport::ParseJson(fast.out)["playback"];
  EXPECT_EQ(b["fast"], true);
  for (const json* p : {&a, &b}) {
    EXPECT_EQ((*p)["stalls"], 0);
    EXPECT_NEAR((*p)["played_s"].get<double>(), 24, 0.01);
    EXPECT_EQ((*p)["switches_up"], 1);
    ASSERT_EQ((*p)["time_per_variant"].size(), 2u);
    EXPECT_NEAR((*p)["time_per_variant"][0]["played_s"].get<double>(), 12, 0.01);
  }
  EXPECT_NEAR(a["startup_ms"].get<double>(), b["startup_ms"].get<double>(), 100);
  EXPECT_GT(realTime.count(), 24);
  EXPECT_LT(fastTime.count(), realTime.count() / 4);
  // The console report says what --fast changed.
  const auto c = RunQuorvel({"play", url, "--no-ansi", "--fast", "--quiet"});
  ASSERT_EQ(c.exitCode, 0) << c.err;
  EXPECT_NE(c.out.find("fast: idle waits skipped"), std::string::npos) << c.out;
  EXPECT_LT(c.out.find("Playback:"), c.out.find("ABR Simulation:"));
}

TEST(PlayE2E, RateScheduleShowsADownSwitchAndAnUpSwitch) {
  // 2 Mbit/s, then 100 kbit/s from 14 s, then 2 Mbit/s again from 26 s. A 15 s buffer
  // lets the lower variant play (and the down-switch count) before the run ends.
  testsupport::TempDir dir;
  writeLongLadder(dir, 5);
  SampleOrigin origin({dir.Path().string(), "--rate-schedule", "0:2000,14:100,26:2000"});
  const auto r = RunQuorvel({"play", origin.Url("/master.m3u8"), "--output", "json", "--duration",
                             "40s", "--buffer-target", "15"},
                            60s);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = testsupport::ParseJson(r.out);
  const std::vector<json> rows = videoRows(doc);
  auto find = [&rows](std::size_t from, auto pred) {
    for (std::size_t i = from; i < rows.size(); ++i) {
      if (pred(rows[i])) return i;
    }
    return rows.size();
  };
  const std::size_t drop =
      find(0, [](const json& x) { return x["throughput_kbps"].get<double>() < 300; });
  ASSERT_LT(drop, rows.size()) << r.out;
  EXPECT_EQ(rows[drop]["variant_kbps"], 309);
  const std::size_t down = find(drop, [](const json& x) { return x["variant_kbps"] == 194; });
  ASSERT_LT(down, rows.size());
  EXPECT_LE(down - drop, 2u) << "down-switch more than two segments after the drop";
  const std::size_t recovered =
      find(down, [](const json& x) { return x["throughput_kbps"].get<double>() > 1000; });
  ASSERT_LT(recovered, rows.size());
  const std::size_t up = find(recovered, [](const json& x) { return x["variant_kbps"] == 309; });
  EXPECT_LT(up, rows.size()) << "no up-switch after the recovery";
  const json& p = doc["playback"];
  EXPECT_GE(p["switches_down"].get<int>(), 1);
  EXPECT_GE(p["switches_up"].get<int>(), 1);
}

TEST(PlayE2E, LivePlaysFromTheHoldBackWithoutStalls) {
  SampleOrigin origin({"--live"});
  const auto r =
      RunQuorvel({"play", origin.Url("/master.m3u8"), "--output", "json", "--duration", "9s"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json doc = testsupport::ParseJson(r.out);
  const json& p = doc["playback"];
  EXPECT_EQ(p["stalls"], 0);
  EXPECT_GT(p["played_s"].get<double>(), 6);
  const std::vector<json> rows = videoRows(doc);
  ASSERT_GE(rows.size(), 5u);
  // One segment after another, each once it was listed: the sequence numbers follow on.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["sequence"].get<int>(), rows[i - 1]["sequence"].get<int>() + 1);
  }
  // The hold-back (3 target durations) caps what was buffered at the start.
  EXPECT_LE(rows[2]["buffer_s"].get<double>(), 6.1);
}

TEST(PlayE2E, AudioRenditionSegmentsAreFetchedAndMarked) {
  SampleOrigin origin;
  // JSON lines write the rows as they come: each must still carry its own request's mark.
  for (const std::string output : {"json", "jsonl"}) {
    SCOPED_TRACE(output);
    const auto r = RunQuorvel({"play", origin.Url("/master-fmp4.m3u8"), "--output", output,
                               "--fast", "--startup-threshold", "1"});
    // Startup takes more than 1 ms: the threshold's exit status, after the full report.
    EXPECT_EQ(r.exitCode, 9) << r.err;
    std::vector<json> rows;
    json playback;
    if (output == "json") {
      const json doc = testsupport::ParseJson(r.out);
      rows.assign(doc["segments"].begin(), doc["segments"].end());
      playback = doc["playback"];
    } else {
      std::size_t from = 0;
      for (std::size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1) {
        json line = testsupport::ParseJson(r.out.substr(from, nl - from));
        if (line.contains("sequence")) rows.push_back(line);
        if (line.contains("playback")) playback = line["playback"];
      }
    }
    std::size_t audio = 0, video = 0;
    for (const auto& row : rows) {
      const bool isAudio = row["audio"].get<bool>();
      (isAudio ? audio : video) += 1;
      EXPECT_EQ(isAudio, row["url"].get<std::string>().find("/audio/") != std::string::npos) << row;
    }
    // The audio playlist cuts its 24 s into 13 segments, the last of 21 ms.
    EXPECT_EQ(audio, 13u);
    EXPECT_EQ(video, 12u);
    EXPECT_NEAR(playback["played_s"].get<double>(), 24, 0.01);
    EXPECT_EQ(playback["stalls"], 0);
  }
}

// A stream that cannot be loaded: status 5 on the batch path, as analyze; an error on the
// console path.
TEST(PlayE2E, AStreamThatCannotBeLoaded) {
  SampleOrigin origin;
  const std::string url = origin.Url("/missing.m3u8");
  struct Case {
    std::vector<std::string> flags;
    int exitCode;
  };
  const Case cases[] = {{{"--output", "json"}, 5}, {{"--quiet"}, 5}, {{"--no-ansi"}, 1}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"play", url, "--duration", "5s"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto r = RunQuorvel(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // JSON output stays silent, as analyze's does; the console says why.
    if (c.flags.front() != "--output") {
      EXPECT_NE(r.err.find("HTTP 404"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
