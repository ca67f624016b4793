// analyze --parse-segments on the sample stream's fMP4 ladder, served by nginx: every segment
// is timed by its init segment, so its measured length matches the playlist's within a frame
// and its first timestamp is where the one before it ended. The audio rendition runs at
// 48 kHz, where reading its decode times as 90 kHz ticks would get both wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/nginx.hpp"
#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/test_server.hpp"

namespace {

using nlohmann::json;
using testsupport::NginxServer;
using testsupport::RunQuorvel;

class FMP4TimingE2E : public testsupport::SampleStreamSuite {};

TEST_F(FMP4TimingE2E, SegmentsLastTheirDeclaredDurationAndFollowOn) {
  struct Case {
    std::vector<std::string> args;  // after "analyze URL"
    std::size_t segments;
    double frameSec;
    bool video;
  };
  const std::string ladder = nginx_->Url("/master-fmp4.m3u8");
  const Case cases[] = {
      {{ladder, "--variant", "0"}, 12, 1.0 / 24, true},
      {{ladder, "--variant", "1"}, 12, 1.0 / 24, true},
      {{ladder}, 12, 1.0 / 24, true},  // the highest, 480p
      {{nginx_->Url("/fmp4/audio/index.m3u8")}, 13, 1024.0 / 48000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--output", "json", "--parse-segments", "--segments", "20"});
    const auto r = RunQuorvel(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    ASSERT_EQ(doc["segments"].size(), c.segments);
    std::int64_t previousEnd = 0;
    for (std::size_t i = 0; i < c.segments; ++i) {
      SCOPED_TRACE(i);
      const json& s = doc["segments"][i];
      const double declared = s["declared_duration_s"].get<double>();
      EXPECT_LE(std::fabs(s.value("actual_duration_s", 0.0) - declared), c.frameSec);
      // Timestamps of 0 are left out of the report.
      const std::int64_t start = s.value("pts_start", std::int64_t{0});
      const std::int64_t end = s.value("pts_end", std::int64_t{0});
      EXPECT_EQ(start, previousEnd);
      EXPECT_NEAR(static_cast<double>(end - start), declared * 90000, 1.0);
      previousEnd = end;
      // Closed 2 s GOPs: one keyframe, first; every AAC frame is one.
      EXPECT_EQ(s.value("keyframes", 0), c.video ? 1 : std::lround(declared * 48000 / 1024));
      EXPECT_EQ(s.value("starts_with_keyframe", false), true);
      EXPECT_FALSE(s.contains("error_type"));
    }
    EXPECT_EQ(doc["summary"]["pts_continuity"], "OK");
    EXPECT_EQ(doc["summary"]["discontinuities"], 0);
  }
}

}  // namespace
