// The rules of following a low-latency edge, on playlists written out and on a simulated
// clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "analyze/edge.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "hls/manifest.hpp"
#include "run/schedule.hpp"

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

// A low-latency playlist: `segments` complete from 10 on, `parts` parts of the segment
// being written, the next part hinted.
std::string Window(int segments, int parts, const std::string& control,
                   const std::string& skip = "") {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PART-INF:PART-TARGET=0.5\n" +
                     control + "#EXT-X-MEDIA-SEQUENCE:10\n" + skip;
  const int last = 10 + segments;
  for (int i = skip.empty() ? 10 : 11; i < last; ++i) {
    text += "#EXTINF:2,\ns" + std::to_string(i) + ".mp4\n";
  }
  for (int i = 0; i < parts; ++i) {
    text += "#EXT-X-PART:DURATION=0.5,URI=\"s" + std::to_string(last) + "." + std::to_string(i) +
            ".mp4\"\n";
  }
  text += "#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"s" + std::to_string(last) + "." +
          std::to_string(parts) + ".mp4\"\n";
  return text;
}

// The origin of a round, scripted: how long it holds the reload and what it answers.
struct Answered {
  double heldMs;
  std::string playlist;  // empty: the request failed
  std::int64_t bytes = 500;
};

std::string Id(PartID p) {
  return "msn=" + std::to_string(p.msn) + " part=" + std::to_string(p.index);
}

// Plays a script to Follow on a simulated clock and writes down what it asked for.
class Scripted final : public analyze::edge::Requests {
 public:
  Scripted(core::SimClock& clock, std::vector<Answered> script)
      : clock_(clock), script_(std::move(script)) {}

  analyze::edge::Answer Reload(const std::string& directives,
                               const hls::PreloadHint* hint) override {
    asked.push_back(std::to_string(static_cast<int>(clock_.Now().count())) + " " + directives +
                    (hint != nullptr ? " +hint" : ""));
    analyze::edge::Answer a;
    if (next_ >= script_.size()) {
      a.failure = core::Error("no more");
      return a;
    }
    const Answered& s = script_[next_++];
    clock_.Advance(core::Millis(s.heldMs));
    if (s.playlist.empty()) {
      a.failure = core::Error("refused");
      return a;
    }
    a.answered = true;
    a.heldUs = static_cast<std::int64_t>(s.heldMs * 1000);
    a.bytes = s.bytes;
    a.playlist = ParseMedia(s.playlist);
    return a;
  }
  void Reloaded(const analyze::edge::Judged& reload) override {
    if (reload.failure) ++failures;
  }
  // A hinted part arrives only when the playlist came to list it.
  std::optional<double> Hinted(PartID id, const hls::MediaPlaylist& listing) override {
    if (!analyze::edge::Honoured(listing, id)) return std::nullopt;
    fetched.push_back("hint " + Id(id));
    return 5;
  }
  bool Fetch(const hls::Part& part, const hls::MediaPlaylist& listing) override {
    (void)listing;
    fetched.push_back("part " + Id(analyze::edge::IdOf(part)));
    return true;
  }
  void Took(const std::shared_ptr<hls::MediaPlaylist>& fresh) override { (void)fresh; }
  void Rounded() override {}
  bool Ended() const override { return false; }

  std::vector<std::string> asked;
  std::vector<std::string> fetched;
  int failures = 0;

 private:
  core::SimClock& clock_;
  std::vector<Answered> script_;
  std::size_t next_ = 0;
};

TEST(EdgeFollow, RoundsOnTheClock) {
  // Deltas may skip up to 0.8 s: one is asked for only when the last reload ended less
  // than 400 ms before.
  const std::string control = "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,CAN-SKIP-UNTIL=0.8\n";
  core::SimClock clock(core::Millis(14000));
  Scripted origin(clock, {
                             {300, Window(2, 4, control)},   // brings 12.2 and 12.3
                             {6500, Window(2, 4, control)},  // late, and nothing new
                             {6000, Window(3, 1, control)},  // segment 12 complete
                             {100, ""},
                             {200, ""},
                         });
  model::LowLatencyStats low;
  analyze::edge::Follow follow(clock, ParseMedia(Window(2, 2, control)), low, origin);
  ASSERT_TRUE(run::Drive(follow, clock, *core::Context::Background(), nullptr));

  const std::vector<std::string> asked = {
      "0 _HLS_msn=12&_HLS_part=2&_HLS_skip=YES +hint",
      // Honoured: at once.
      "300 _HLS_msn=12&_HLS_part=4&_HLS_skip=YES +hint",
      // Not honoured: a part target after it ended, too late for a delta.
      "7300 _HLS_msn=12&_HLS_part=4 +hint",
      // Segment 12 is complete and 13.0 listed: 13.1 next.
      "13300 _HLS_msn=13&_HLS_part=1&_HLS_skip=YES +hint",
      // A failed reload waits a part target too.
      "13900 _HLS_msn=13&_HLS_part=1 +hint",
  };
  EXPECT_EQ(origin.asked, asked);
  const std::vector<std::string> fetched = {"hint msn=12 part=2", "part msn=12 part=3",
                                            "hint msn=12 part=4", "part msn=13 part=0"};
  EXPECT_EQ(origin.fetched, fetched);
  EXPECT_EQ(low.BlockingReloads, 3);
  EXPECT_EQ(low.Late, 1);  // 6500 ms held against a 2 s target; 6000 is not late
  EXPECT_EQ(low.NotHonoured, 1);
  EXPECT_EQ(low.HintsIssued, 5);
  EXPECT_EQ(low.HintsFulfilled, 2);
  EXPECT_EQ(low.HintsFailed, 3);
  EXPECT_EQ(origin.failures, 2);
  EXPECT_EQ(low.PartTargetSec, 0.5);
}

TEST(EdgeFollow, DeltaThatDoesNotMergeMakesTheNextReloadFull) {
  const std::string control = "#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,CAN-SKIP-UNTIL=12\n";
  // Skips segment 10 of the window: merges.
  const std::string delta = Window(2, 3, control, "#EXT-X-SKIP:SKIPPED-SEGMENTS=1\n");
  // Claims to skip three segments of a window that has two.
  const std::string astray = Window(2, 3, control, "#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n");
  core::SimClock clock(core::Millis(1000));
  Scripted origin(clock, {
                             {100, delta, 300},
                             {100, astray, 300},
                             {100, Window(2, 4, control), 900},
                             {100, delta, 400},
                         });
  model::LowLatencyStats low;
  auto first = ParseMedia(Window(2, 2, control));
  first->WireBytes = 1000;
  analyze::edge::Follow follow(clock, first, low, origin);
  ASSERT_TRUE(run::Drive(follow, clock, *core::Context::Background(), nullptr));

  const std::vector<std::string> asked = {
      "0 _HLS_msn=12&_HLS_part=2&_HLS_skip=YES +hint",
      "100 _HLS_msn=12&_HLS_part=3&_HLS_skip=YES +hint",
      // The delta astray brought no playlist: a part target later, and in full.
      "700 _HLS_msn=12&_HLS_part=3 +hint",
      // A full reload allows deltas again.
      "800 _HLS_msn=12&_HLS_part=4&_HLS_skip=YES +hint",
  };
  EXPECT_EQ(origin.asked, asked);
  EXPECT_EQ(low.DeltaUpdates, 2);
  // Each against the last full reload before it: 1000 - 300, then 900 - 400.
  EXPECT_EQ(low.DeltaBytesSaved, 1200);
  EXPECT_EQ(origin.failures, 1);  // the delta astray
}

}  // namespace
