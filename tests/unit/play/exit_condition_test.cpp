/*
 * Checks how playback figures become an exit code and message. A table of thresholds goes through
 * PlaybackCondition, and whole runs go through ExitConditionOf, which puts the summary's
 * error-rate condition ahead of the playback one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analyze/runner.hpp"

namespace {

TEST(PlaybackCondition, Thresholds) {
  struct Case {
    std::string name;
    double stallThreshold, startupThreshold;
    double ratioPct;
    std::optional<double> startupMs;
    int code;
    std::string message;
  };
  // Thresholds of 0 leave their checks off, so a 50% ratio and a missing start both pass in the
  // first row. The ratio check is strict: 5 against 5 passes, while 5.5 gives code 8 and a message
  // with two decimals. A startup of 2500 over 2000, or no startup at all, gives code 9.
  const Case cases[] = {
      {"no thresholds", 0, 0, 50, std::nullopt, 0, "OK"},
      {"ratio at the threshold", 5, 0, 5, 100, 0, "OK"},
      {"ratio above", 5, 0, 5.5, 100, 8, "Rebuffering ratio 5.50% exceeds threshold 5.00%"},
      {"startup above", 0, 2000, 0, 2500, 9, "Startup time 2500ms exceeds threshold 2000ms"},
      {"never started", 0, 2000, 0, std::nullopt, 9, "Playback never started"},
      // The rebuffering ratio is judged first.
      {"both", 5, 2000, 10, 2500, 8, "Rebuffering ratio 10.00% exceeds threshold 5.00%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analyze::RunnerConfig cfg;
    cfg.StallThreshold = c.stallThreshold;
    cfg.StartupThreshold = c.startupThreshold;
    model::PlaybackStats p;
    p.RebufferingRatioPct = c.ratioPct;
    p.StartupMs = c.startupMs;
    const analyze::ExitCondition got = analyze::PlaybackCondition(cfg, p);
    EXPECT_EQ(got.Code, c.code);
    EXPECT_EQ(got.Message, c.message);
  }
}

TEST(PlaybackCondition, FollowsTheSummaryConditions) {
  analyze::RunnerConfig cfg;
  cfg.ErrorThreshold = 1;
  cfg.StallThreshold = 1;
  model::Run st;
  st.Summary.SegmentsFetched = 10;
  // A 20% error rate against ErrorThreshold 1 gives code 2, and the 30% ratio against
  // StallThreshold 1 gives code 8 once that rate drops to 0.
  st.Summary.ErrorRate = 20;
  auto p = std::make_shared<model::PlaybackStats>();
  p->RebufferingRatioPct = 30;
  st.Playback = p;
  // The error rate's condition comes first; without it the playback's applies.
  EXPECT_EQ(analyze::ExitConditionOf(cfg, st).Code, 2);
  st.Summary.ErrorRate = 0;
  EXPECT_EQ(analyze::ExitConditionOf(cfg, st).Code, 8);
  // Without a playback record (analyze) the thresholds of play never apply.
  st.Playback = nullptr;
  EXPECT_EQ(analyze::ExitConditionOf(cfg, st).Code, 0);
}

}  // namespace
