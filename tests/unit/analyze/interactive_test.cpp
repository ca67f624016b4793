/*
 * Checks how CalculatePlaylistHealth turns a run's media playlist and segment rows into warnings
 * and a largest duration variance, and how InteractiveRunner picks a variant from the session's
 * variant index. Each case sets only playlist fields and rows on a fresh model::Run.
 */
#include "analyze/interactive.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// ActualDuration and StartsWithKeyframe reach the row only through the attached Inspection, so
// both are dropped when the container is empty.
model::SegmentStats row(double declared, double actual, const char* container, bool keyframe) {
  model::SegmentStats s;
  s.DeclaredDuration = declared;
  // An empty container stands for a row that was not inspected.
  if (*container != '\0') {
    s.Inspection = parse::SegmentAnalysis{
        .Container = container, .ActualDuration = actual, .StartsWithKeyframe = keyframe};
  }
  return s;
}

TEST(PlaylistHealth, Warnings) {
  struct Case {
    std::string name;
    double target;
    std::string type;
    bool endList;
    std::vector<model::SegmentStats> rows;
    std::vector<std::string> warnings;
    double maxVariance;
  };
  const std::string drift = "segment duration drift detected (>1s variance from EXTINF)";
  const std::string vod = "VOD playlist missing #EXT-X-ENDLIST tag";
  // Uninspected rows stay out of both checks: the first row declares 6 s against 0 s measured, yet
  // gives no drift and a variance of 0. Drift needs strictly more than 1 s (6 − 4.9 = 1.1 warns, 6
  // − 5 = 1 does not), and a target duration of 0 skips the check.
  const std::vector<Case> cases = {
      {"nothing inspected", 6, "VOD", true, {row(6, 0, "", false)}, {}, 0},
      {"1.1 s off drifts", 6, "VOD", true, {row(6, 4.9, "ts", true)}, {drift}, 1.1},
      {"exactly 1 s does not", 6, "VOD", true, {row(6, 5, "ts", true)}, {}, 1},
      {"no target duration, no check", 0, "VOD", true, {row(6, 1, "ts", true)}, {}, 0},
      {"VOD without its end tag", 6, "VOD", false, {}, {vod}, 0},
      {"live never expects one", 6, "LIVE", false, {}, {}, 0},
      {"keyframes counted on inspected rows only",
       6,
       "LIVE",
       false,
       {row(6, 6, "ts", false), row(6, 6, "fmp4", false), row(6, 6, "unknown", false),
        row(6, 0, "", false), row(6, 6, "ts", true)},
       {"3 segment(s) don't start with keyframe - may cause slow channel change"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto media = std::make_shared<hls::MediaPlaylist>();
    media->TargetDuration = c.target;
    media->Type = c.type;
    media->EndList = c.endList;
    model::Run stats;
    stats.Media = media;
    *stats.Segments = c.rows;
    const auto h = analyze::CalculatePlaylistHealth(stats);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Warnings, c.warnings);
    // A tolerance is used because 6 − 4.9 is not exactly 1.1 in floating point.
    EXPECT_NEAR(h->MaxDurationVariance, c.maxVariance, 1e-9);
  }
  // A run without a media playlist gives no health result at all.
  EXPECT_FALSE(analyze::CalculatePlaylistHealth(model::Run{}));
}

// Problems the parser read past are the playlist's health too, after the run's own.
TEST(PlaylistHealth, ListsWhatTheParserReadPast) {
  // EndList is left unset, so the missing end-tag warning is produced here too.
  auto media = std::make_shared<hls::MediaPlaylist>();
  media->Type = "VOD";
  media->Warnings = {"#EXT-X-PRELOAD-HINT without URI (TYPE=PART): left out"};
  model::Run stats;
  stats.Media = media;
  const auto h = analyze::CalculatePlaylistHealth(stats);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Warnings,
            (std::vector<std::string>{"VOD playlist missing #EXT-X-ENDLIST tag",
                                      "#EXT-X-PRELOAD-HINT without URI (TYPE=PART): left out"}));
}

TEST(InteractiveRunner, VariantIndexFollowsMasterOrderAboveZero) {
  std::vector<hls::Variant> variants(3);
  variants[0].Bandwidth = 3'000'000;
  variants[1].Bandwidth = 800'000;
  variants[2].Bandwidth = 1'500'000;
  struct Case {
    std::int64_t index;
    std::int64_t want;
  };
  // Index 0 picks the lowest bandwidth, and an index in range above 0 takes that position in
  // master order (1 → 800 k, 2 → 1.5 M). A negative or out-of-range index gives 3 Mbit/s, which is
  // both the first entry and the highest.
  for (const Case c : {Case{-1, 3'000'000}, Case{0, 800'000}, Case{1, 800'000}, Case{2, 1'500'000},
                       Case{3, 3'000'000}, Case{-7, 3'000'000}}) {
    SCOPED_TRACE(c.index);
    analyze::RunnerConfig cfg;
    cfg.Session.VariantIndex = c.index;
    analyze::InteractiveRunner runner(cfg);
    EXPECT_EQ(runner.SelectVariant(variants)->Bandwidth, c.want);
  }
}

}  // namespace
