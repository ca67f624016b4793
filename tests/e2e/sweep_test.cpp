// analyze --all-variants: every rendition of the ladder measured in turn, a table of them in
// the report and the JSON document, and a gate that fails on any broken rendition.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/test_server.hpp"

namespace {

using nlohmann::json;
using testsupport::RunQuorvel;
using testsupport::TestServer;

json parse(const std::string& out) { return testsupport::ParseJson(out); }

std::vector<long> bandwidths(const json& sweep) {
  std::vector<long> out;
  for (const auto& row : sweep) out.push_back(row["bandwidth_kbps"].get<long>());
  return out;
}

TEST(SweepE2E, EveryVariantOfBothLaddersInBandwidthOrder) {
  testsupport::SampleOrigin origin;
  struct Case {
    const char* master;
    std::vector<long> kbps;
  };
  for (const Case& c :
       {Case{"/master.m3u8", {194, 309, 524}}, Case{"/master-fmp4.m3u8", {219, 331, 541}}}) {
    SCOPED_TRACE(c.master);
    const auto r = RunQuorvel({"analyze", origin.Url(c.master), "--output", "json", "--segments",
                               "3", "--all-variants", "--variant", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json doc = parse(r.out);
    ASSERT_TRUE(doc.contains("variant_sweep")) << r.out;
    EXPECT_EQ(bandwidths(doc["variant_sweep"]), c.kbps);
    for (const auto& row : doc["variant_sweep"]) {
      EXPECT_EQ(row["summary"]["segments_fetched"], 3);
      EXPECT_FALSE(row.contains("error"));
    }
    // The main document is the variant --variant chose, and the list sits before _units.
    EXPECT_EQ(doc["tested_variant"]["bandwidth_kbps"], c.kbps.front());
    EXPECT_EQ(doc["summary"], doc["variant_sweep"][0]["summary"]);
    EXPECT_LT(r.out.find("\"variant_sweep\""), r.out.find("\"_units\""));
  }
}

// The dashboard moves its marker from variant to variant, then prints the same report and
// sweep table.
TEST(SweepE2E, DashboardFollowsTheSweep) {
  testsupport::SampleOrigin origin;
  const auto r = RunQuorvel(
      {"analyze", origin.Url("/master.m3u8"), "--no-ansi", "--all-variants", "--segments", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "\n");
  std::vector<std::string> marked;
  for (const auto& line : testsupport::Lines(r.out)) {
    if (line.find("<- testing") == std::string::npos) continue;
    const std::string label = line.substr(0, line.find(" kbps"));
    if (marked.empty() || marked.back() != label) marked.push_back(label);
  }
  EXPECT_EQ(marked,
            (std::vector<std::string>{"    240p    194", "    360p    309", "    480p    524"}));
  const auto report = r.out.find("FINAL STATISTICS");
  ASSERT_NE(report, std::string::npos);
  EXPECT_NE(r.out.find("Variant Sweep:", report), std::string::npos);
}

TEST(SweepE2E, EachPlaylistIsRequestedOnce) {
  testsupport::BypassProxyForLoopback();
  const std::vector<std::string> runs[] = {
      {"--no-ansi"},         // the dashboard, which loads the chosen variant to decide
      {"--output", "json"},  // the batch run
  };
  for (const auto& extra : runs) {
    SCOPED_TRACE(extra.back());
    TestServer server;
    server.Serve("/master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3000000\nhigh.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n");
    for (const char* name : {"low", "high"}) {
      server.Serve("/" + std::string(name) + ".m3u8",
                   "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns.ts\n#EXT-X-ENDLIST\n");
    }
    server.Serve("/s.ts", std::string(1000, 'x'), "video/mp2t");
    std::vector<std::string> args = {"analyze", server.Url("/master.m3u8"), "--all-variants"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = RunQuorvel(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, int> count;
    for (const auto& req : server.Requests()) ++count[req.path];
    EXPECT_EQ(count["/master.m3u8"], 1);
    EXPECT_EQ(count["/low.m3u8"], 1);
    EXPECT_EQ(count["/high.m3u8"], 1);
    EXPECT_EQ(count["/s.ts"], 2);
  }
}

/// A ladder of three: two of the middle variant's three segments fail with 503, the top
/// one's playlist is missing, and the lowest is listed twice.
class BrokenLadder : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::BypassProxyForLoopback();
    server_.Serve("/master.m3u8",
                  "#EXTM3U\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720\nhigh.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=1500000,RESOLUTION=854x480\nmid.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\nlow.m3u8\n");
    for (const char* name : {"low", "mid"}) {
      std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
      for (int i = 0; i < 3; ++i)
        media += "#EXTINF:2,\n" + std::string(name) + std::to_string(i) + ".ts\n";
      server_.Serve("/" + std::string(name) + ".m3u8", media + "#EXT-X-ENDLIST\n");
    }
    for (int i = 0; i < 3; ++i) {
      server_.Serve("/low" + std::to_string(i) + ".ts", std::string(1000, 'x'), "video/mp2t");
      if (i == 0) {
        server_.Serve("/mid0.ts", std::string(1000, 'x'), "video/mp2t");
      } else {
        server_.Status("/mid" + std::to_string(i) + ".ts", 503);
      }
    }
    server_.Status("/high.m3u8", 404, "gone");
  }
  TestServer server_;
};

TEST_F(BrokenLadder, RowsStatusAndJson) {
  const std::string url = server_.Url("/master.m3u8");
  // The gate: the first variant in sweep order that fails decides, named after it.
  const auto quiet = RunQuorvel({"analyze", url, "--quiet", "--no-ansi", "--all-variants",
                                 "--segments", "3", "--error-threshold", "10"});
  EXPECT_EQ(quiet.exitCode, 2);
  EXPECT_EQ(quiet.err,
            "Exit condition: Error rate 66.67% exceeds threshold 10.00% (variant 480p)\n");
  const auto at = quiet.out.find("Variant Sweep:");
  ASSERT_NE(at, std::string::npos) << quiet.out;
  const auto lines = testsupport::Lines(quiet.out.substr(at));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1].substr(0, 49), "  Variant    Bandwidth  Fetched  Failed   Errors ");
  EXPECT_EQ(lines[2].substr(0, 49), "  360p        800 kbps        3       0    0.00% ");
  EXPECT_EQ(lines[3].substr(0, 49), "  480p       1500 kbps        1       2   66.67% ");
  EXPECT_EQ(lines[4], "  720p       3000 kbps  playlist failed: HTTP 404: 404 Not Found");
  // The main report is the variant --variant picks (the highest), but its playlist failed:
  // the first variant that loaded stands in.
  EXPECT_NE(quiet.out.find("  Resolution:  360p (640x360)\n"), std::string::npos) << quiet.out;

  // Without a threshold the broken rendition still fails the gate.
  const auto json1 = RunQuorvel({"analyze", url, "--output", "json", "--all-variants"});
  EXPECT_EQ(json1.exitCode, 5);
  EXPECT_EQ(json1.err, "");
  const json doc = parse(json1.out);
  const json& sweep = doc["variant_sweep"];
  EXPECT_EQ(bandwidths(sweep), (std::vector<long>{800, 1500, 3000})) << "low.m3u8 measured once";
  EXPECT_EQ(sweep[1]["summary"]["segments_failed"], 2);
  EXPECT_EQ(sweep[2]["error"], "HTTP 404: 404 Not Found");
  EXPECT_EQ(sweep[2]["summary"]["segments_fetched"], 0);
}

TEST_F(BrokenLadder, DurationCutsTheSweepShort) {
  server_.DelayHeaders("/slow0.ts", std::chrono::milliseconds(3000));
  server_.Serve("/master.m3u8",
                "#EXTM3U\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nslow.m3u8\n"
                "#EXT-X-STREAM-INF:BANDWIDTH=1500000,RESOLUTION=854x480\nlow.m3u8\n");
  server_.Serve("/slow.m3u8",
                "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nslow0.ts\n"
                "#EXT-X-ENDLIST\n");
  const auto r = RunQuorvel({"analyze", server_.Url("/master.m3u8"), "--output", "json",
                             "--all-variants", "--duration", "1s"});
  const json doc = parse(r.out);
  const json& sweep = doc["variant_sweep"];
  ASSERT_EQ(sweep.size(), 2u) << r.out;
  EXPECT_FALSE(sweep[0].contains("not_measured")) << "the variant in flight keeps its row";
  EXPECT_EQ(sweep[1]["not_measured"], true);
  EXPECT_EQ(sweep[1]["summary"]["segments_fetched"], 0);
  // The slow variant's one segment timed out with the run: no segment fetched.
  EXPECT_EQ(r.exitCode, 6) << r.err;
}

TEST_F(BrokenLadder, LiveRunsSayTheSweepDoesNotApply) {
  const auto r = RunQuorvel({"analyze", server_.Url("/master.m3u8"), "--output", "json", "--live",
                             "--all-variants", "--variant", "0", "--duration", "300ms"});
  EXPECT_EQ(r.err,
            "Note: --all-variants applies to one-shot analysis only; following one variant live\n");
  EXPECT_FALSE(parse(r.out).contains("variant_sweep"));
}

}  // namespace
