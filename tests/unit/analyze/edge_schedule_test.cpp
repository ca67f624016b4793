// The rules of following a low-latency edge, on playlists written out and on a simulated
// clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "analyze/edge.hpp"
#include "core/clock.hpp"
#include "hls/manifest.hpp"

namespace {

using namespace std::chrono_literals;
using analyze::edge::PartID;

std::shared_ptr<hls::MediaPlaylist> ParseMedia(const std::string& text) {
  hls::Parser p(10s, {});
  auto r = p.Parse("http://h/v/index.m3u8", text);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  if (!r || !r->media) {
    ADD_FAILURE() << "not a media playlist";
    return std::make_shared<hls::MediaPlaylist>();
  }
  return r->media;
}

// Segments 10 and 11 complete; 12 is being written and has `parts` parts listed.
std::string Edge(int parts) {
  std::string text =
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PART-INF:PART-TARGET=0.5\n"
      "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES\n#EXT-X-MEDIA-SEQUENCE:10\n"
      "#EXT-X-PART:DURATION=0.5,URI=\"s11.0.mp4\"\n#EXT-X-PART:DURATION=0.5,URI=\"s11.1.mp4\"\n"
      "#EXTINF:2,\ns10.mp4\n#EXTINF:2,\ns11.mp4\n";
  for (int i = 0; i < parts; ++i) {
    text += "#EXT-X-PART:DURATION=0.5,URI=\"s12." + std::to_string(i) + ".mp4\"\n";
  }
  return text;
}

TEST(EdgeRules, NextPartAndHonouredReloads) {
  struct Case {
    const char* name;
    std::string playlist;
    PartID last;   // the part fetched last
    PartID next;   // what is asked for after it
    PartID asked;  // a request the playlist is checked against
    bool honoured;
  };
  const Case cases[] = {
      {"inside the segment being written: its next part", Edge(2), {12, 1}, {12, 2}, {12, 1}, true},
      {"the last part of a complete segment: the next segment's first",
       Edge(0),
       {11, 1},
       {12, 0},
       {12, 0},
       false},
      {"a later part than asked honours the request", Edge(3), {12, 0}, {12, 1}, {12, 1}, true},
      {"one part short does not", Edge(2), {12, 1}, {12, 2}, {12, 2}, false},
      {"a complete segment honours any part of it", Edge(0), {11, 0}, {12, 0}, {11, 7}, true},
      {"a later segment's part is not honoured by a lower one",
       Edge(3),
       {12, 2},
       {12, 3},
       {13, 0},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = ParseMedia(c.playlist);
    EXPECT_EQ(analyze::edge::NextAfter(c.last, *m), c.next);
    EXPECT_EQ(analyze::edge::Honoured(*m, c.asked), c.honoured);
  }
}

TEST(EdgeRules, LateIsPastThreeTargetDurations) {
  struct Case {
    double heldMs;
    double targetSec;
    bool late;
  };
  const Case cases[] = {
      {5999, 2, false}, {6000, 2, false}, {6000.5, 2, true}, {60000, 0, false}, {1, 0.0001, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heldMs << " ms against " << c.targetSec << " s");
    EXPECT_EQ(analyze::edge::Late(core::Millis(c.heldMs), c.targetSec), c.late);
  }
}

TEST(EdgeRules, DeltaAskedInsideHalfTheSkipBoundary) {
  struct Case {
    const char* name;
    std::optional<double> skipUntilSec;
    bool skipAllowed;
    double sinceMs;  // from the end of the last reload to the next one
    bool skip;
  };
  const Case cases[] = {
      {"well inside", 12, true, 100, true},
      {"just inside half", 12, true, 5999, true},
      {"at half: a full reload", 12, true, 6000, false},
      {"a delta that did not merge", 12, false, 100, false},
      {"server offers no deltas", std::nullopt, true, 100, false},
      {"a zero boundary", 0, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls::ServerControl control;
    control.CanBlockReload = true;
    control.CanSkipUntil = c.skipUntilSec;
    core::SimClock clock;
    const core::Millis lastReload = clock.Now();
    clock.Advance(core::Millis(c.sinceMs));
    EXPECT_EQ(analyze::edge::AsksSkip(control, c.skipAllowed, clock.Now() - lastReload), c.skip);
    EXPECT_EQ(analyze::edge::Directives({12, 3}, c.skip),
              c.skip ? "_HLS_msn=12&_HLS_part=3&_HLS_skip=YES" : "_HLS_msn=12&_HLS_part=3");
  }
}

TEST(EdgeRules, WaitAfterAReload) {
  EXPECT_EQ(analyze::edge::WaitAfter(true, 0.5).count(), 0);
  EXPECT_EQ(analyze::edge::WaitAfter(false, 0.5).count(), 500);
  EXPECT_EQ(analyze::edge::WaitAfter(false, 0.25).count(), 250);
  // No part target: a second.
  EXPECT_EQ(analyze::edge::WaitAfter(false, 0).count(), 1000);
}

}  // namespace
