#include "output/playback.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/text.hpp"

namespace {

output::PlaybackStats Stalled() {
  output::PlaybackStats p;
  p.StartupMs = 812.4;
  p.Stalls = 2;
  p.StallMs = 1500;
  p.LongestStallMs = 1000;
  p.LongestStallSequence = 17;
  p.RebufferingRatioPct = 2.5;
  p.StallsPerHour = 12;
  p.FirstStallS = 30.25;
  p.PlayedS = 58.5;
  p.PlayedBitrateKbps = 2400;
  p.SwitchesUp = 3;
  p.SwitchesDown = 1;
  p.TimePerVariant = {{800, "640x360", 20}, {2500, "", 38.5}};
  p.LowestVariantKbps = 800;
  p.StallEvents = {{30.25, 1000, 17}, {50, 500, 21}};
  p.Failures = 2;
  p.Retries = 1;
  p.Skips = 1;
  p.Abr = "throughput";
  p.Fast = true;
  return p;
}

// A player that never started: no startup, no stall, nothing played.
output::PlaybackStats NeverStarted() {
  output::PlaybackStats p;
  p.Abr = "buffer";
  return p;
}

std::string Json(const output::PlaybackStats& p) {
  core::JsonWriter w;
  w.BeginObject();
  output::PlaybackMembers(w, p);
  w.EndObject();
  return w.str();
}

TEST(Playback, ReportLinesWithTheirColours) {
  const core::Style st{false};
  EXPECT_EQ(output::FormatPlayback(Stalled(), st),
            "\n"
            "\x1B[1mPlayback:\x1B[0m\n"
            "  Startup Time:        812 ms\n"
            "  Stalls:              \x1B[31m2 (1500 ms)\x1B[0m\n"
            "  Longest Stall:       \x1B[31m1000 ms (segment 17)\x1B[0m\n"
            "  Rebuffering Ratio:   \x1B[31m2.50%\x1B[0m\n"
            "  Stalls per Hour:     12.0\n"
            "  Time to First Stall: 30.2 s\n"
            "  Played:              58.5 s\n"
            "  Played Bitrate:      2400 kbps\n"
            "  Switches:            3 up, 1 down\n"
            "  Lowest Variant:      800 kbps\n"
            "  Failures:            \x1B[33m2 (1 retried, 1 skipped)\x1B[0m\n"
            "  ABR:                 throughput (fast: idle waits skipped)\n"
            "\n"
            "  \x1B[1mVariant     \x1B[0m \x1B[1m     Bandwidth\x1B[0m \x1B[1m    Played\x1B[0m\n"
            "  640x360            800 kbps     20.0 s  34.2%\n"
            "  -                 2500 kbps     38.5 s  65.8%\n");
  EXPECT_EQ(output::FormatPlayback(NeverStarted(), st),
            "\n"
            "\x1B[1mPlayback:\x1B[0m\n"
            "  Startup Time:        \x1B[31mnever started\x1B[0m\n"
            "  Stalls:              \x1B[32m0 (0 ms)\x1B[0m\n"
            "  Rebuffering Ratio:   \x1B[32m0.00%\x1B[0m\n"
            "  Stalls per Hour:     0.0\n"
            "  Time to First Stall: no stall\n"
            "  Played:              0.0 s\n"
            "  Played Bitrate:      0 kbps\n"
            "  Switches:            0 up, 0 down\n"
            "  ABR:                 buffer\n");
}

TEST(Playback, JsonMembersInOrderWithNulls) {
  EXPECT_EQ(Json(Stalled()),
            "{\n"
            "  \"startup_ms\": 812.4,\n"
            "  \"stalls\": 2,\n"
            "  \"stall_ms\": 1500,\n"
            "  \"longest_stall_ms\": 1000,\n"
            "  \"longest_stall_sequence\": 17,\n"
            "  \"rebuffering_ratio_pct\": 2.5,\n"
            "  \"stalls_per_hour\": 12,\n"
            "  \"first_stall_s\": 30.25,\n"
            "  \"played_s\": 58.5,\n"
            "  \"played_bitrate_kbps\": 2400,\n"
            "  \"switches_up\": 3,\n"
            "  \"switches_down\": 1,\n"
            "  \"time_per_variant\": [\n"
            "    {\n"
            "      \"bandwidth_kbps\": 800,\n"
            "      \"resolution\": \"640x360\",\n"
            "      \"played_s\": 20\n"
            "    },\n"
            "    {\n"
            "      \"bandwidth_kbps\": 2500,\n"
            "      \"resolution\": \"\",\n"
            "      \"played_s\": 38.5\n"
            "    }\n"
            "  ],\n"
            "  \"lowest_variant_kbps\": 800,\n"
            "  \"stall_events\": [\n"
            "    {\n"
            "      \"at_s\": 30.25,\n"
            "      \"duration_ms\": 1000,\n"
            "      \"sequence\": 17\n"
            "    },\n"
            "    {\n"
            "      \"at_s\": 50,\n"
            "      \"duration_ms\": 500,\n"
            "      \"sequence\": 21\n"
            "    }\n"
            "  ],\n"
            "  \"failures\": 2,\n"
            "  \"retries\": 1,\n"
            "  \"skips\": 1,\n"
            "  \"abr\": \"throughput\",\n"
            "  \"fast\": true\n"
            "}\n");
  EXPECT_EQ(Json(NeverStarted()),
            "{\n"
            "  \"startup_ms\": null,\n"
            "  \"stalls\": 0,\n"
            "  \"stall_ms\": 0,\n"
            "  \"longest_stall_ms\": 0,\n"
            "  \"longest_stall_sequence\": null,\n"
            "  \"rebuffering_ratio_pct\": 0,\n"
            "  \"stalls_per_hour\": 0,\n"
            "  \"played_s\": 0,\n"
            "  \"played_bitrate_kbps\": 0,\n"
            "  \"switches_up\": 0,\n"
            "  \"switches_down\": 0,\n"
            "  \"time_per_variant\": [],\n"
            "  \"lowest_variant_kbps\": 0,\n"
            "  \"stall_events\": [],\n"
            "  \"failures\": 0,\n"
            "  \"retries\": 0,\n"
            "  \"skips\": 0,\n"
            "  \"abr\": \"buffer\",\n"
            "  \"fast\": false\n"
            "}\n");
}

}  // namespace
