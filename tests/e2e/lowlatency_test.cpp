// quorvel following the low-latency sample origin, directly over HTTP/1.1 and through an
// nginx HTTP/2 edge, with each of the origin's faults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/nginx.hpp"
#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"

namespace {

using nlohmann::json;
using testsupport::NginxEdge;
using testsupport::ParseJson;
using testsupport::RunQuorvel;
using testsupport::SampleOrigin;

// Media playlist path used by every test here, given either to the origin's Url or to the edge's
// Url.
constexpr const char* kMedia = "/fmp4/240p/index.m3u8";
// The origin's part target in milliseconds: the report must give 0.5 s as part_target_s, and each
// latency bound below allows one part target of slack.
constexpr double kPartTargetMs = 500;

// One analyze run: exitCode stays -1 until follow sets it, doc is standard output parsed as JSON,
// and err is standard error, kept for failure messages.
struct Followed {
  int exitCode = -1;
  json doc;
  std::string err;
};

// Runs analyze in live low-latency mode with JSON output for `duration` (6s unless given), puts
// the caller's flags after the fixed ones, and gives the child up to 60 s.
Followed follow(const std::string& url, std::vector<std::string> extra,
                const char* duration = "6s") {
  std::vector<std::string> args = {"analyze",  url,    "--live",     "--low-latency",
                                   "--output", "json", "--duration", duration};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto r = RunQuorvel(args, std::chrono::seconds(60));
  Followed run{r.exitCode, ParseJson(r.out), r.err};
  return run;
}

/// Every row is a part, each the one after the row before it: fetched once, in order.
void expectPartsInOrder(const json& rows) {
  // More than four rows are required, so a run that fetched almost nothing fails here instead of
  // passing the loop trivially.
  ASSERT_GT(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].contains("part")) << rows[i].dump();
    // The first row has no predecessor, so it is only checked for a part field.
    if (i == 0) continue;
    const auto msn = rows[i]["sequence"].get<std::int64_t>();
    const auto part = rows[i]["part"].get<std::int64_t>();
    const auto prevMsn = rows[i - 1]["sequence"].get<std::int64_t>();
    const auto prevPart = rows[i - 1]["part"].get<std::int64_t>();
    // A row follows the one before it when it is the next part of the same sequence number, or
    // part 0 of the next sequence number: 12.3 after 12.2 or 13.0 after 12.3 passes, while 12.3
    // after 12.3 (a duplicate) or 12.5 after 12.3 (a gap) fails.
    const bool next = (msn == prevMsn && part == prevPart + 1) || (msn == prevMsn + 1 && part == 0);
    EXPECT_TRUE(next) << "part " << msn << "." << part << " after " << prevMsn << "." << prevPart;
  }
}

TEST(LowLatencyFollow, EveryPartOnceInOrderOverHttp11AndHttp2) {
  SampleOrigin origin({"--low-latency"});
  // The edge proxies the origin's root, so both cases follow the same stream; the edge's access
  // log is read only after both cases have run.
  NginxEdge edge(origin.Url(""));
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> flags;
    const char* protocol;
  };
  // Only the origin case adds --detail; the edge case needs --http2 and the edge's CA file so the
  // edge's TLS certificate verifies.
  const Case cases[] = {
      {"origin, HTTP/1.1", origin.Url(kMedia), {"--detail"}, "HTTP/1.1"},
      {"nginx edge, HTTP/2", edge.Url(kMedia), {"--http2", "--cacert", edge.CaFile()}, "HTTP/2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Followed run = follow(c.url, c.flags);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json& rows = run.doc["segments"];
    expectPartsInOrder(rows);
    for (const auto& row : rows) {
      EXPECT_EQ(row["http_status"], 200) << row.dump();
      EXPECT_EQ(row["protocol"], c.protocol) << row.dump();
    }
    const json& ll = run.doc["low_latency"];
    EXPECT_EQ(ll["part_target_s"], 0.5);
    EXPECT_GT(ll["blocking_reloads"].get<int>(), 4);
    // With an origin that behaves, blocking_not_honoured and blocking_late stay zero; the fault
    // test below raises each with an origin flag of its own.
    EXPECT_EQ(ll["blocking_not_honoured"], 0);
    EXPECT_EQ(ll["blocking_late"], 0);
    EXPECT_GT(ll["hints_fulfilled"].get<int>(), 4);
    EXPECT_EQ(ll["hints_failed"], 0);
    // Each row is one fetched part, so the row count must equal parts_fetched.
    EXPECT_EQ(ll["parts_fetched"], rows.size());
    EXPECT_GT(ll["delta_updates"].get<int>(), 0);
    // The origin publishes each part when it is due: its own latency figure is 0.
    const double latency = ll["part_latency_avg_ms"].get<double>();
    // The bounds are plus or minus one part target, 500 ms either side of zero.
    EXPECT_GE(latency, -kPartTargetMs);
    EXPECT_LE(latency, kPartTargetMs);
    EXPECT_FALSE(ll["rendition_reports"].empty());
  }
  // Over HTTP/2 the blocking reloads and the parts beside them share one connection.
  std::set<std::string> connections;
  std::size_t reloads = 0, parts = 0;
  // Only lines for blocking reloads (those with _HLS_msn= in them) and for parts (paths containing
  // /part_) are counted; every other log line is skipped.
  for (const auto& line : testsupport::Lines(edge.AccessLog())) {
    const bool reload = line.find("_HLS_msn=") != std::string::npos;
    const bool part = line.find("/part_") != std::string::npos;
    if (!reload && !part) continue;
    reloads += reload ? 1 : 0;
    parts += part ? 1 : 0;
    EXPECT_NE(line.find(" HTTP/2.0 "), std::string::npos) << line;
    // The text up to the first space of each counted line is collected, and the check below
    // requires exactly one distinct value across all of them.
    connections.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_GT(reloads, 4u);
  EXPECT_GT(parts, 4u);
  EXPECT_EQ(connections.size(), 1u);
}

// Each case starts an origin with one fault flag and expects the named figure above zero; only
// ignored blocking exits with status 7, and the slow hold needs a 9 s run instead of 5 s.
TEST(LowLatencyFollow, EachFaultGivesItsFigure) {
  struct Case {
    const char* name;
    std::vector<std::string> originFlags;
    const char* duration;
    int exitCode;
    const char* key;  // a figure that must be above zero
  };
  const Case cases[] = {
      {"blocking ignored", {"--ll-ignore-block"}, "5s", 7, "blocking_not_honoured"},
      {"held past three target durations", {"--ll-slow-hold"}, "9s", 0, "blocking_late"},
      {"hinted part 404", {"--ll-hint-404"}, "5s", 0, "hints_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--low-latency"};
    args.insert(args.end(), c.originFlags.begin(), c.originFlags.end());
    // A new origin for each case, so one case's fault flag never carries into the next.
    SampleOrigin origin(args);
    const Followed run = follow(origin.Url(kMedia), {}, c.duration);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_GT(run.doc["low_latency"][c.key].get<int>(), 0) << run.doc["low_latency"].dump();
  }
}

TEST(LowLatencyFollow, LatePartsRaiseTheLatencyByTheDelay) {
  // Each part is delayed by 400 ms, so the average latency must fall between 400 ms and 400 plus
  // one part target, 900 ms.
  SampleOrigin origin({"--low-latency", "--ll-late-ms", "400"});
  const Followed run = follow(origin.Url(kMedia), {});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const double latency = run.doc["low_latency"]["part_latency_avg_ms"].get<double>();
  EXPECT_GE(latency, 400);
  EXPECT_LE(latency, 400 + kPartTargetMs);
}

TEST(LowLatencyFollow, AnEdgeThatCachesWithoutTheQueryDoesNotHonourReloads) {
  SampleOrigin origin({"--low-latency"});
  NginxEdge edge(origin.Url(""));
  // StrippedUrl goes through an edge that caches without the query, so the blocking reloads get
  // the cached playlist back; the run ends with status 7, as when the origin ignores blocking.
  const Followed run = follow(edge.StrippedUrl(kMedia), {"--http2", "--cacert", edge.CaFile()});
  EXPECT_EQ(run.exitCode, 7) << run.err;
  EXPECT_GT(run.doc["low_latency"]["blocking_not_honoured"].get<int>(), 0);
}

TEST(LowLatencyFollow, WithoutTheFlagAPlaylistOfPartsIsFollowedAsClassicLive) {
  SampleOrigin origin({"--low-latency"});
  // Without --low-latency the run only prints a note on stderr: the report has no low_latency
  // section and no row carries a part.
  const auto r =
      RunQuorvel({"analyze", origin.Url(kMedia), "--live", "--output", "json", "--duration", "3s"},
                 std::chrono::seconds(30));
  EXPECT_NE(r.err.find("Note: playlist offers low-latency parts; --low-latency follows them"),
            std::string::npos)
      << r.err;
  const json doc = ParseJson(r.out);
  EXPECT_FALSE(doc.contains("low_latency"));
  for (const auto& row : doc["segments"]) EXPECT_FALSE(row.contains("part"));
}

TEST(LowLatencyFollow, AnUnreadableCaFileFailsBeforeAnyRequest) {
  // --access-log makes the origin log its requests, so finding no GET in that log shows that the
  // CA file failed before any request was made.
  SampleOrigin origin({"--access-log"});
  const auto r =
      RunQuorvel({"analyze", origin.Url("/master.m3u8"), "--cacert", "/nonexistent/ca.pem"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--cacert /nonexistent/ca.pem: cannot read the file"), std::string::npos)
      << r.err;
  EXPECT_EQ(origin.Log().find("GET"), std::string::npos) << origin.Log();
}

}  // namespace
