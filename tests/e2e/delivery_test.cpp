// How quorvel meets an origin that behaves like a real delivery stack: gzipped playlists,
// a cookie that gates the segments, and redirected playlists and segments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"

namespace {

using json = nlohmann::json;
using testsupport::RunQuorvel;
using testsupport::SampleOrigin;

/// A one-shot JSON run of four segments of the sample master playlist.
json analyze(const SampleOrigin& origin, std::vector<std::string> extra, int exitCode = 0) {
  // Flags from `extra` are appended after the URL and the fixed options.
  std::vector<std::string> args{
      "analyze", origin.Url("/master.m3u8"), "--output", "json", "--segments", "4"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto r = RunQuorvel(args);
  // EXPECT rather than ASSERT, so the output is still parsed and returned when the exit code is
  // wrong.
  EXPECT_EQ(r.exitCode, exitCode) << r.err;
  return testsupport::ParseJson(r.out);
}

/// Lines of the origin's access log that name `needle`.
std::vector<std::string> logLines(const SampleOrigin& origin, std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& line : testsupport::Lines(origin.Log())) {
    // Plain substring match: "GET " counts every request line, and the log keeps growing across
    // runs on one origin.
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

/// What a segment row read, leaving out what changes between runs (times, rates).
json readings(const json& row) {
  json kept = json::object();
  for (const auto& [key, value] : row.items()) {
    // Drops keys ending "_ms", any key mentioning throughput, the timestamp and the remote
    // address; e.g. {"http_status":200,"dns_ms":3,"size_bytes":5000} keeps only http_status and
    // size_bytes.
    if (key.ends_with("_ms") || key.find("throughput") != std::string::npos || key == "timestamp" ||
        key == "remote_addr") {
      continue;
    }
    kept[key] = value;
  }
  return kept;
}

TEST(DeliveryE2E, CompressedReadsGzippedPlaylistsAndAsksOnlyWhenTold) {
  SampleOrigin origin({"--gzip", "--access-log"});
  const json plain = analyze(origin, {"--parse-segments"});
  // Taken after the first run so the second run's requests can be found by subtraction from the
  // growing log.
  const std::size_t plainRequests = logLines(origin, "GET ").size();
  ASSERT_GE(plainRequests, 6u);  // master, media playlist, four segments
  // Without --compressed no request sends accept-encoding, even though this origin can gzip.
  EXPECT_TRUE(logLines(origin, "accept-encoding=").empty()) << origin.Log();

  const json packed = analyze(origin, {"--parse-segments", "--compressed"});
  const auto asked = logLines(origin, "accept-encoding=\"gzip, br\"");
  // Every request of the compressed run, playlists and segments, must ask for gzip: the new GET
  // lines equal the lines carrying the header.
  EXPECT_EQ(asked.size(), logLines(origin, "GET ").size() - plainRequests) << origin.Log();

  ASSERT_EQ(packed["segments"].size(), 4u) << packed.dump();
  ASSERT_EQ(plain["segments"].size(), 4u) << plain.dump();
  EXPECT_EQ(packed["manifest"], plain["manifest"]);
  EXPECT_EQ(packed["tested_variant"], plain["tested_variant"]);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packed["segments"][i]["http_status"], 200);
    // Decoding the playlist must leave each segment's readings unchanged; only the timing fields
    // stripped by readings() may differ.
    EXPECT_EQ(readings(packed["segments"][i]), readings(plain["segments"][i]));
  }
  EXPECT_EQ(packed["summary"]["error_rate_pct"], 0);

  // With --detail each playlist gives both sizes: the wire's, and the text's once decoded.
  const json detailPlain = analyze(origin, {"--detail"});
  const json detailPacked = analyze(origin, {"--detail", "--compressed"});
  const json& m0 = detailPlain["manifest"];
  const json& m1 = detailPacked["manifest"];
  // Uncompressed, the wire size equals the decoded size.
  EXPECT_EQ(m0["media_playlist_wire_bytes"], m0["media_playlist_bytes"]) << m0.dump();
  EXPECT_EQ(m1["media_playlist_bytes"], m0["media_playlist_bytes"]) << m1.dump();
  // Gzip must bring the media playlist's wire size below half its decoded size.
  EXPECT_LT(m1["media_playlist_wire_bytes"].get<std::int64_t>(),
            m1["media_playlist_bytes"].get<std::int64_t>() / 2)
      << m1.dump();
  EXPECT_EQ(m1["master_playlist_bytes"], m0["master_playlist_bytes"]);
  // The byte-count fields appear only under --detail.
  EXPECT_FALSE(plain["manifest"].contains("media_playlist_bytes"));

  // The playlist itself, as the manifest command reads it.
  const auto a = RunQuorvel({"manifest", "--output", "json", origin.Url("/master.m3u8")});
  const auto b =
      RunQuorvel({"manifest", "--output", "json", "--compressed", origin.Url("/master.m3u8")});
  ASSERT_EQ(a.exitCode, 0) << a.err;
  ASSERT_EQ(b.exitCode, 0) << b.err;
  // manifest must list the same variants with and without --compressed.
  EXPECT_EQ(testsupport::ParseJson(a.out)["variants"], testsupport::ParseJson(b.out)["variants"]);
}

TEST(DeliveryE2E, CookiesPassTheCookieGate) {
  SampleOrigin origin({"--cookie-gate"});
  struct Case {
    std::vector<std::string> flags;
    int status;
    double errorRate;
    int exitCode;  // 6: no segment fetched
  };
  // Without --cookies all four segments get 403, the error rate is 100 and the exit code 6; with
  // it, alone or with --compressed, all four get 200.
  for (const auto& c : {Case{{"--cookies"}, 200, 0, 0}, Case{{}, 403, 100, 6},
                        Case{{"--cookies", "--compressed"}, 200, 0, 0}}) {
    SCOPED_TRACE(c.flags.empty() ? "no flags" : c.flags.back());
    const json doc = analyze(origin, c.flags, c.exitCode);
    ASSERT_EQ(doc["segments"].size(), 4u) << doc.dump();
    for (const auto& s : doc["segments"]) EXPECT_EQ(s["http_status"], c.status);
    EXPECT_EQ(doc["summary"]["error_rate_pct"].get<double>(), c.errorRate);
  }
}

// The other commands that take --cookies keep them the same way.
TEST(DeliveryE2E, CookiesPassTheGateInMonitorAndCompare) {
  SampleOrigin origin({"--cookie-gate", "--live"});
  const std::string master = origin.Url("/master.m3u8");
  for (const bool cookies : {true, false}) {
    SCOPED_TRACE(cookies ? "--cookies" : "without");
    std::vector<std::string> monitor{"monitor", master, "--output", "json", "--duration", "4s"};
    if (cookies) monitor.push_back("--cookies");
    const auto m = RunQuorvel(monitor);
    const json doc = testsupport::ParseJson(m.out);
    // ASSERT so an empty segment list fails instead of passing the loop below vacuously.
    ASSERT_FALSE(doc["segments"].empty()) << m.out << m.err;
    for (const auto& seg : doc["segments"]) EXPECT_EQ(seg["http_status"], cookies ? 200 : 403);

    std::vector<std::string> compare{"compare", master, master, "--segments", "2", "--no-ansi"};
    if (cookies) compare.push_back("--cookies");
    const auto c = RunQuorvel(compare);
    std::string errorRates;
    for (const auto& line : testsupport::Lines(c.out)) {
      // Keeps the last line starting "Error Rate", the one carrying the rates.
      if (line.starts_with("Error Rate")) errorRates = line;
    }
    const std::string rate = cookies ? "0.0%" : "100.0%";
    std::size_t found = 0;
    // Counts the rate preceded by a space, once for each of the two compared URLs; the space stops
    // " 0.0%" matching inside "100.0%".
    for (auto at = errorRates.find(" " + rate); at != std::string::npos;
         at = errorRates.find(" " + rate, at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, 2u) << c.out;
  }
}

TEST(DeliveryE2E, RedirectedPlaylistsAndSegmentsAreMeasured) {
  struct Case {
    const char* flag;
    const char* redirected;  // a request the origin answered with 302
  };
  // A fresh origin per case, so its log holds only that run; the flag makes the origin answer the
  // named request with 302.
  for (const auto& c : {Case{"--redirect-playlists", "GET /master.m3u8 -> 302"},
                        Case{"--redirect-segments", "GET /ts/480p/segment_000.ts -> 302"}}) {
    SCOPED_TRACE(c.flag);
    SampleOrigin origin({c.flag, "--access-log"});
    const json doc = analyze(origin, {"--parse-segments"});
    ASSERT_EQ(doc["segments"].size(), 4u) << doc.dump();
    for (const auto& s : doc["segments"]) {
      EXPECT_EQ(s["http_status"], 200);
      // Over 1000 bytes shows the body after the redirect was read, not the 302 response's own.
      EXPECT_GT(s["size_bytes"].get<long>(), 1000);
    }
    EXPECT_EQ(doc["summary"]["error_rate_pct"], 0);
    // Exactly one logged 302 shows the redirect was hit once and then followed.
    EXPECT_EQ(logLines(origin, c.redirected).size(), 1u) << origin.Log();
  }
}

}  // namespace
