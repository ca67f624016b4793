/*
 * Tests that RunnerConfigFor turns parsed analyze flags into a run configuration or refuses them
 * with a message, and that CmcdSettingsFor builds CMCD settings from the same flags. Each test
 * fills a fresh AnalyzeFlags and passes it with a fixed playlist URL. It then checks either the
 * exact error text of the expected-style result or the values copied into Session, Report and the
 * run-level fields.
 */
#include "cli/run_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/version.hpp"

namespace {

using namespace std::chrono_literals;

// Each is refused before anything is sent, with a text that names the flag.
TEST(RunnerConfigFor, RefusesFlagsThatCannotBeHonoured) {
  // Each case pairs a label for SCOPED_TRACE with a function that breaks one flag, and gives the
  // exact error text expected.
  struct Case {
    const char* name;
    void (*set)(cli::AnalyzeFlags&);
    const char* want;
  };
  const Case cases[] = {
      {"content id alone", [](cli::AnalyzeFlags& f) { f.CmcdContentID = "movie"; },
       "--cmcd-content-id needs --cmcd query or --cmcd header"},
      {"content id too long",
       [](cli::AnalyzeFlags& f) {
         f.Cmcd = "query";
         // 65 characters is one past the limit, and the accepted flags below use exactly 64, which
         // shows the bound is inclusive.
         f.CmcdContentID = std::string(65, 'x');
       },
       "--cmcd-content-id is longer than 64 characters"},
      {"unreadable CA file", [](cli::AnalyzeFlags& f) { f.CACert = "/nonexistent/ca.pem"; },
       "--cacert /nonexistent/ca.pem: cannot read the file"},
      {"header with a line break", [](cli::AnalyzeFlags& f) { f.Headers = {"X-A: 1\r\nX-B: 2"}; },
       "invalid header \"X-A\": value contains a line break (-H)"},
      {"label without a value", [](cli::AnalyzeFlags& f) { f.Labels = {"region"}; },
       "invalid label \"region\": want key=value (--label)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh AnalyzeFlags per case, so only the one flag set by c.set differs from the defaults.
    cli::AnalyzeFlags f;
    c.set(f);
    const auto cfg = cli::RunnerConfigFor("http://h/m.m3u8", f);
    ASSERT_FALSE(cfg);
    // The whole message is compared, so any change to RunnerConfigFor's wording must be mirrored
    // in the table.
    EXPECT_EQ(cfg.error().what(), c.want);
  }
  // With a CMCD mode set and a content id of exactly 64 characters the configuration is accepted.
  cli::AnalyzeFlags ok;
  ok.Cmcd = "header";
  ok.CmcdContentID = std::string(64, 'x');
  EXPECT_TRUE(cli::RunnerConfigFor("http://h/m.m3u8", ok));
}

// monitor follows until stopped whatever the shared flags say; analyze keeps what was asked.
TEST(RunnerConfigFor, FollowDecidesCountLiveAndThresholds) {
  // Every shared flag is set away from its default, so the kUntilStopped row can show each one
  // being overridden.
  cli::AnalyzeFlags f;
  f.Segments = 7;
  f.Live = false;
  f.ErrorThreshold = 1;
  f.LatencyThreshold = 2;
  f.ThroughputThreshold = 3;
  f.Quiet = true;

  struct Case {
    cli::Follow follow;
    std::int64_t segments;
    bool live;
    double errorThreshold, latencyThreshold, throughputThreshold;
    bool quiet;
  };
  // The as-asked row expects the flag values back unchanged; the until-stopped row expects segment
  // count 0, live mode on, all three thresholds 0 and quiet off.
  const Case cases[] = {
      {cli::Follow::kAsAsked, 7, false, 1, 2, 3, true},
      {cli::Follow::kUntilStopped, 0, true, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.follow == cli::Follow::kAsAsked ? "as asked" : "until stopped");
    const auto cfg = cli::RunnerConfigFor("http://h/m.m3u8", f, c.follow);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->Session.SegmentCount, c.segments);
    EXPECT_EQ(cfg->Session.LiveMode, c.live);
    EXPECT_EQ(cfg->ErrorThreshold, c.errorThreshold);
    EXPECT_EQ(cfg->LatencyThreshold, c.latencyThreshold);
    EXPECT_EQ(cfg->ThroughputThreshold, c.throughputThreshold);
    EXPECT_EQ(cfg->Quiet, c.quiet);
  }
}

TEST(RunnerConfigFor, CarriesTheFlagsIntoTheRun) {
  cli::AnalyzeFlags f;
  f.Timeout = 3s;
  f.Variant = 2;
  f.MaxPlaylistSize = 4096;
  f.Headers = {"X-Token: abc", "Referer: http://r/"};
  f.HTTP2 = true;
  f.Detail = true;
  f.Duration = 90s;
  f.Output = "jsonl";
  // Called without a Follow argument.
  const auto cfg = cli::RunnerConfigFor("http://h/m.m3u8", f);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Session.URL, "http://h/m.m3u8");
  EXPECT_EQ(cfg->Session.Timeout, 3s);
  EXPECT_EQ(cfg->Session.VariantIndex, 2);
  EXPECT_EQ(cfg->Session.MaxPlaylistBytes, 4096);
  EXPECT_EQ(cfg->Session.Headers,
            (std::map<std::string, std::string>{{"X-Token", "abc"}, {"Referer", "http://r/"}}));
  EXPECT_TRUE(cfg->Session.HTTP2);
  EXPECT_TRUE(cfg->Report.Protocol);
  EXPECT_TRUE(cfg->Report.Detail);
  EXPECT_EQ(cfg->Report.Version, cli::ProgramVersion());
  EXPECT_EQ(cfg->Duration, 90s);
  EXPECT_EQ(cfg->OutputFormat, "jsonl");
  // No --cmcd mode was given, so the session carries no CMCD settings.
  EXPECT_FALSE(cfg->Session.Cmcd);
}

// One session id for the whole process, so compare's two streams read as one viewer.
TEST(CmcdSettingsFor, ModeContentIDAndOneSessionID) {
  cli::AnalyzeFlags q;
  q.Cmcd = "query";
  q.CmcdContentID = "movie-1";
  cli::AnalyzeFlags h;
  h.Cmcd = "header";
  // Two separate calls on differently configured flags; the equal session ids checked below show
  // the id is not drawn per call.
  const auto a = cli::CmcdSettingsFor(q);
  const auto b = cli::CmcdSettingsFor(h);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->mode, hls::cmcd::Mode::kQuery);
  EXPECT_EQ(b->mode, hls::cmcd::Mode::kHeader);
  EXPECT_EQ(a->contentID, "movie-1");
  EXPECT_EQ(b->contentID, "");
  EXPECT_FALSE(a->sessionID.empty());
  EXPECT_EQ(a->sessionID, b->sessionID);
  // Default flags name no CMCD mode, so the result is no settings at all rather than empty ones.
  EXPECT_EQ(cli::CmcdSettingsFor(cli::AnalyzeFlags{}), std::nullopt);
}

}  // namespace
