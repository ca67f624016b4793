#include "sample_origin/live_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sample_origin/origin.hpp"

namespace origin {
namespace {

using namespace std::chrono_literals;

// 2025-01-02T03:04:05Z.
const auto kStart = std::chrono::system_clock::time_point(1735787045s);

// Three 2-second segments, as the encoder writes a VOD playlist.
constexpr const char* kVod =
    "#EXTM3U\n"
    "#EXT-X-VERSION:6\n"
    "#EXT-X-TARGETDURATION:2\n"
    "#EXT-X-MEDIA-SEQUENCE:0\n"
    "#EXT-X-PLAYLIST-TYPE:VOD\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "#EXTINF:2.000000,\n"
    "a.ts\n"
    "#EXTINF:2.000000,\n"
    "b.ts\n"
    "#EXTINF:2.000000,\n"
    "c.ts\n"
    "#EXT-X-ENDLIST\n";

std::string window(const std::string& vod, std::chrono::nanoseconds elapsed, int segments) {
  auto live = LiveWindow(vod, LiveClock{kStart, elapsed, segments});
  return live.value_or("<none>");
}

/// The media sequence, discontinuity sequence and URIs of a live playlist, one line each,
/// with "|" for a discontinuity: enough to follow the window without the date-times.
std::string shape(const std::string& playlist) {
  std::string out;
  std::size_t pos = 0;
  while (pos < playlist.size()) {
    auto nl = playlist.find('\n', pos);
    std::string line = playlist.substr(pos, nl - pos);
    pos = nl == std::string::npos ? playlist.size() : nl + 1;
    if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) out += "msn " + line.substr(22) + " ";
    if (line.rfind("#EXT-X-DISCONTINUITY-SEQUENCE:", 0) == 0) out += "dsn " + line.substr(30) + ":";
    if (line == "#EXT-X-DISCONTINUITY") out += " |";
    if (!line.empty() && line[0] != '#') out += " " + line;
  }
  return out;
}

TEST(LiveWindowTest, GoldenWindowAcrossTheLoop) {
  // Two segments of window, 4 s after start: segments 2 and 3 (the loop's first again).
  EXPECT_EQ(window(kVod, 4s, 2),
            "#EXTM3U\n"
            "#EXT-X-VERSION:6\n"
            "#EXT-X-TARGETDURATION:2\n"
            "#EXT-X-MEDIA-SEQUENCE:2\n"
            "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
            "#EXT-X-INDEPENDENT-SEGMENTS\n"
            "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:05.000Z\n"
            "#EXTINF:2.000000,\n"
            "c.ts\n"
            "#EXT-X-DISCONTINUITY\n"
            "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:07.000Z\n"
            "#EXTINF:2.000000,\n"
            "a.ts\n");
}

TEST(LiveWindowTest, WindowMovesOneSegmentPerDuration) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds elapsed;
    int segments;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"full window at start", 0s, 2, "msn 0 dsn 0: a.ts b.ts"},
      {"just before the next segment", 1999ms, 2, "msn 0 dsn 0: a.ts b.ts"},
      {"next segment published", 2s, 2, "msn 1 dsn 0: b.ts c.ts"},
      {"loop restarts with a discontinuity", 4s, 2, "msn 2 dsn 0: c.ts | a.ts"},
      // The first segment's own discontinuity is carried by the discontinuity sequence.
      {"wrap at the window's head", 6s, 2, "msn 3 dsn 1: a.ts b.ts"},
      {"second loop", 10s, 2, "msn 5 dsn 1: c.ts | a.ts"},
      {"window longer than the loop", 0s, 5, "msn 0 dsn 0: a.ts b.ts c.ts | a.ts b.ts"},
      {"window of one", 0s, 1, "msn 0 dsn 0: a.ts"},
      {"window below one counts as one", 2s, 0, "msn 1 dsn 0: b.ts"},
      {"an hour later", 3600s, 3, "msn 1800 dsn 600: a.ts b.ts c.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(window(kVod, c.elapsed, c.segments)), c.want);
  }
}

TEST(LiveWindowTest, UnevenDurationsPublishAtEachSegmentsEnd) {
  // 1 s, 3 s, 2 s with a window of 2: a and b are there at start-up, c appears once its
  // 2 s have passed, and the loop's a 1 s after that.
  const std::string vod =
      "#EXTM3U\n#EXT-X-TARGETDURATION:3\n"
      "#EXTINF:1,\na.ts\n#EXTINF:3,\nb.ts\n#EXTINF:2,\nc.ts\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(shape(window(vod, 0s, 2)), "msn 0 dsn 0: a.ts b.ts");
  EXPECT_EQ(shape(window(vod, 1999ms, 2)), "msn 0 dsn 0: a.ts b.ts");
  EXPECT_EQ(shape(window(vod, 2s, 2)), "msn 1 dsn 0: b.ts c.ts");
  EXPECT_EQ(shape(window(vod, 3s, 2)), "msn 2 dsn 0: c.ts | a.ts");
}

TEST(LiveWindowTest, ForcedSegmentDurationAcceleratesTheWindow) {
  // 200 ms segments: the window moves five segments a second, every #EXTINF says so, and
  // the target duration is the whole second above it.
  const auto live = LiveWindow(kVod, LiveClock{kStart, 1s, 2, 200ms});
  ASSERT_TRUE(live);
  EXPECT_EQ(shape(*live), "msn 5 dsn 1: c.ts | a.ts");
  EXPECT_NE(live->find("#EXT-X-TARGETDURATION:1\n"), std::string::npos) << *live;
  EXPECT_EQ(live->find("#EXTINF:2.0"), std::string::npos) << *live;
  std::size_t extinfs = 0;
  for (auto at = live->find("#EXTINF:0.200000,\n"); at != std::string::npos;
       at = live->find("#EXTINF:0.200000,\n", at + 1)) {
    ++extinfs;
  }
  EXPECT_EQ(extinfs, 2u);
  EXPECT_EQ(shape(window(kVod, 1s, 2)), "msn 0 dsn 0: a.ts b.ts");  // unforced: as written
}

TEST(LiveWindowTest, ProgramDateTimesEndAtStartUp) {
  // The window's last segment ends at start-up: it began one duration before.
  const std::string live = window(kVod, 0s, 2);
  EXPECT_NE(live.find("#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:01.000Z\n#EXTINF:2.000000,\na.ts"),
            std::string::npos);
  EXPECT_NE(live.find("#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:03.000Z\n#EXTINF:2.000000,\nb.ts"),
            std::string::npos);
  // Durations that are no whole number of milliseconds: 4.010666 s and 2.005333 s before
  // start-up, written to the millisecond.
  const std::string odd =
      "#EXTM3U\n#EXTINF:2.005333,\na.ts\n#EXTINF:2.005333,\nb.ts\n#EXT-X-ENDLIST\n";
  EXPECT_NE(window(odd, 0s, 2).find("2025-01-02T03:04:00.989Z\n#EXTINF:2.005333,\na.ts"),
            std::string::npos);
  EXPECT_NE(window(odd, 0s, 2).find("2025-01-02T03:04:02.994Z\n#EXTINF:2.005333,\nb.ts"),
            std::string::npos);
}

TEST(LiveWindowTest, KeepsMapByteRangesAndOtherTags) {
  const std::string vod =
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:7\r\n"
      "#EXT-X-TARGETDURATION:2\r\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\r\n"
      "#EXT-X-MAP:URI=\"init.mp4\"\r\n"
      "#EXT-X-PROGRAM-DATE-TIME:2020-01-01T00:00:00Z\r\n"
      "#EXTINF:2.0,first\r\n"
      "#EXT-X-BYTERANGE:100@0\r\n"
      "all.mp4\r\n"
      "#EXTINF:2.0,second\r\n"
      "#EXT-X-BYTERANGE:200@100\r\n"
      "all.mp4\r\n"
      "#EXT-X-ENDLIST\r\n";
  EXPECT_EQ(window(vod, 0s, 2),
            "#EXTM3U\n"
            "#EXT-X-VERSION:7\n"
            "#EXT-X-TARGETDURATION:2\n"
            "#EXT-X-MEDIA-SEQUENCE:0\n"
            "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n"
            "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:01.000Z\n"
            "#EXTINF:2.0,first\n"
            "#EXT-X-BYTERANGE:100@0\n"
            "all.mp4\n"
            "#EXT-X-PROGRAM-DATE-TIME:2025-01-02T03:04:03.000Z\n"
            "#EXTINF:2.0,second\n"
            "#EXT-X-BYTERANGE:200@100\n"
            "all.mp4\n");
}

TEST(LiveWindowTest, LeavesOtherTextsAlone) {
  struct Case {
    const char* name;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nv.m3u8\n#EXT-X-ENDLIST\n"},
      {"already live", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n"},
      {"no segments", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-ENDLIST\n"},
      {"zero durations", "#EXTM3U\n#EXTINF:0,\na.ts\n#EXTINF:x,\nb.ts\n#EXT-X-ENDLIST\n"},
      {"not a playlist", "hello\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LiveWindow(c.text, LiveClock{kStart, 10s, 3}).has_value());
  }
}

TEST(FaultPlanTest, PeriodsAndPrecedence) {
  using Fault = FaultPlan::Fault;
  FaultPlan plan;
  plan.failEvery = 3;
  plan.truncateEvery = 2;
  plan.stallEvery = 5;
  const std::vector<Fault> want = {
      Fault::kNone,      // 1
      Fault::kTruncate,  // 2
      Fault::kFail,      // 3
      Fault::kTruncate,  // 4
      Fault::kStall,     // 5
      Fault::kFail,      // 6: fail beats truncate
      Fault::kNone,      // 7
      Fault::kTruncate,  // 8
      Fault::kFail,      // 9
      Fault::kTruncate,  // 10: truncate beats stall
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(plan.For(i + 1), want[i]);
  }
  EXPECT_EQ(FaultPlan{}.For(1), Fault::kNone);
}

}  // namespace
}  // namespace origin
