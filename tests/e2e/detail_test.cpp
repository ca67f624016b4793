// What --detail adds, end to end: connection phases over TLS with keep-alive, the
// protocol, codecs and their check against CODECS, and a live run that says when it was
// blind. Also the mends that need no flag: a failed init segment is reported, and a
// password in the URL never reaches a report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::ParseJson;
using testsupport::RunQuorvel;
using testsupport::TestServer;

// Reads a fixture whole, in binary, from the QUORVEL_FIXTURES directory.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// A master on plain HTTP whose one variant's segments live on a TLS edge reached by name,
/// so the first segment pays for a lookup, a connect and a handshake.
struct TlsLadder {
  // Serves TLS with a self-signed certificate, which is why the runs pass --insecure.
  TestServer edge{TestServer::Tls::kSelfSigned};
  TestServer origin;
  TlsLadder() {
    const std::string ts = fixture("ts/h264_aac_0.ts");
    std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 4; ++i) {
      const std::string path = "/seg" + std::to_string(i) + ".ts";
      edge.Serve(path, ts, "video/mp2t");
      // Absolute URLs by the name localhost, not an address, so the first segment needs a DNS
      // lookup and a new TLS connection.
      media += "#EXTINF:2,\nhttps://localhost:" + std::to_string(edge.Port()) + path + "\n";
    }
    media += "#EXT-X-ENDLIST\n";
    origin.Serve("/media.m3u8", media);
    // CODECS declares hvc1 while the fixture segments carry H.264 and AAC, so --detail must warn
    // of the mismatch.
    origin.Serve("/master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"hvc1.1.6.L93.B0,"
                 "mp4a.40.2\"\nmedia.m3u8\n");
  }
};

TEST(Detail, TlsPhasesOnTheFirstSegmentOnly) {
  // Keeps any proxy from the environment out of requests to the local servers.
  testsupport::BypassProxyForLoopback();
  TlsLadder s;
  const auto url = s.origin.Url("/master.m3u8");
  const auto r = RunQuorvel({"analyze", url, "--output", "json", "--insecure", "--detail",
                             "--parse-segments", "--segments", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = ParseJson(r.out);
  const auto& rows = doc["segments"];
  ASSERT_EQ(rows.size(), 4u);
  // Lookup, connect and handshake times appear on row 0 only; rows 1 to 3 reuse its kept-alive
  // connection.
  for (const char* key : {"dns_ms", "connect_ms", "tls_ms"}) {
    EXPECT_TRUE(rows[0].contains(key)) << key;
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_FALSE(rows[i].contains(key)) << key << i;
  }
  for (const auto& row : rows) {
    EXPECT_EQ(row["protocol"], "HTTP/1.1");
    EXPECT_EQ(row["video_codec"], "H.264");
    EXPECT_EQ(row["audio_codec"], "AAC");
  }
  const auto& c = doc["summary"]["connections"];
  EXPECT_EQ(c["new"], 1);
  // One new connection over four segments: three reused, 3/4 = 75%.
  EXPECT_EQ(c["reused_pct"], 75);
  // With a single TLS handshake, the average equals row 0's tls_ms.
  EXPECT_EQ(c["tls_avg_ms"], rows[0]["tls_ms"]);
  EXPECT_EQ(doc["summary"]["codecs_found"], (nlohmann::json{"H.264", "AAC"}));

  const auto console = RunQuorvel({"analyze", url, "--quiet", "--no-ansi", "--insecure", "--detail",
                                   "--parse-segments", "--segments", "4"});
  // Pins the console layout exactly, padding included.
  EXPECT_NE(console.out.find("\nConnections:\n  New Connections:   1\n  Reused:            75%\n"),
            std::string::npos)
      << console.out;
  EXPECT_NE(console.out.find("! segments carry avc but CODECS declares hvc1.1.6.L93.B0,mp4a.40.2"),
            std::string::npos)
      << console.out;

  // Without the flag, none of it.
  const auto plain = RunQuorvel(
      {"analyze", url, "--output", "json", "--insecure", "--parse-segments", "--segments", "4"});
  // Raw substring search: none of these names may appear anywhere in the output without --detail.
  for (const char* key : {"dns_ms", "protocol", "video_codec", "connections", "codecs_found"}) {
    EXPECT_EQ(plain.out.find(key), std::string::npos) << key;
  }
}

TEST(Detail, FailedInitSegmentIsReported) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  // The EXT-X-MAP init segment answers 404 while the one fMP4 segment is served, and the run must
  // still exit 0.
  server.Status("/init.mp4", 404);
  server.Serve("/h264_0.m4s", fixture("fmp4/h264_0.m4s"), "video/mp4");
  server.Serve("/media.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n"
               "#EXTINF:2,\nh264_0.m4s\n#EXT-X-ENDLIST\n");
  const auto url = server.Url("/media.m3u8");
  const auto r = RunQuorvel({"analyze", url, "--output", "json", "--parse-segments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = ParseJson(r.out);
  EXPECT_EQ(doc["init_segment_error"],
            server.Url("/init.mp4") + ": init segment fetch failed: 404 Not Found");
  // The segment row records that it was parsed without its init segment.
  EXPECT_EQ(doc["segments"][0]["read_without_init"], true);

  const auto console = RunQuorvel({"analyze", url, "--quiet", "--no-ansi", "--parse-segments"});
  EXPECT_NE(console.out.find("Segment Warnings:\n  ! " + server.Url("/init.mp4") +
                             ": init segment fetch failed: 404 Not Found; fMP4 segments read "
                             "without it\n"),
            std::string::npos)
      << console.out;
}

TEST(Detail, PasswordInTheUrlNeverReachesAReport) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  server.Serve("/media.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\ns.ts\n#EXT-X-ENDLIST\n");
  // One 188-byte TS packet's length, filled with 'G', the TS sync byte.
  server.Serve("/s.ts", std::string(188, 'G'), "video/mp2t");
  std::string url = server.Url("/media.m3u8");
  // Puts a user and password right after "//", ahead of the host.
  url.insert(url.find("//") + 2, "bob:s3cret@");
  const std::vector<std::vector<std::string>> runs = {
      {"analyze", url, "--output", "json"},  {"analyze", url, "--quiet", "--no-ansi"},
      {"analyze", url, "--no-ansi"},         {"manifest", url, "--verbose", "--no-ansi"},
      {"manifest", url, "--output", "json"}, {"compare", url, url, "--no-ansi", "--segments", "1"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    const auto r = RunQuorvel(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Neither stdout nor stderr may contain the password, in any command or format.
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    // Reports keep the user name and mask the password as ***.
    EXPECT_NE(r.out.find("bob:***@127.0.0.1"), std::string::npos) << r.out;
  }
  // The requests still carry the credentials.
  const auto seen = server.LastRequest("/s.ts");
  ASSERT_TRUE(seen);
  // Only reports are masked: the segment request still carries Basic authorization built from the
  // URL's credentials.
  EXPECT_EQ(seen->Values("Authorization"), std::vector<std::string>{"Basic Ym9iOnMzY3JldA=="});
}

TEST(Detail, LiveRunSaysWhenItWasBlind) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  const auto start = std::chrono::steady_clock::now();
  // One new 1 s segment a second, a window of two; down from 2 s to 6.5 s.
  server.Handle("/live.m3u8", [start](const httplib::Request&, httplib::Response& res) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    // From 2 s to 6.5 s every reload gets a bare 503.
    if (ms >= 2000 && ms < 6500) {
      res.status = 503;
      return;
    }
    const long first = ms / 1000;
    std::string body =
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
    for (long i = first; i < first + 2; ++i) body += "#EXTINF:1,\ns" + std::to_string(i) + ".ts\n";
    res.set_content(body, "application/vnd.apple.mpegurl");
  });
  // Serves s0 to s19; within 9 s first reaches at most 9, so s10 is the highest listed.
  for (int i = 0; i < 20; ++i) {
    server.Serve("/s" + std::to_string(i) + ".ts", std::string(188 * 4, 'G'), "video/mp2t");
  }
  const auto r = RunQuorvel(
      {"monitor", server.Url("/live.m3u8"), "--output", "json", "--duration", "9s", "--detail"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = ParseJson(r.out);
  const auto& live = doc["live"];
  // A 4.5 s outage with 1 s target duration gives room for at least three failed reloads.
  EXPECT_GE(live["reload_failures"].get<int>(), 3);
  EXPECT_EQ(live["last_reload_error"], "HTTP 503: 503 Service Unavailable");
  // Segments 2..5 came and went while the origin was down; the window of two keeps at most
  // one of them when it comes back.
  EXPECT_GE(live["segments_missed"].get<int>(), 2);
  std::vector<long> seqs;
  for (const auto& row : doc["segments"]) seqs.push_back(row["sequence"].get<long>());
  for (std::size_t i = 1; i < seqs.size(); ++i) {
    // Sequences must strictly rise: no segment recorded twice.
    EXPECT_GT(seqs[i], seqs[i - 1]);
  }
  const long gaps =
      seqs.empty() ? 0 : seqs.back() - seqs.front() + 1 - static_cast<long>(seqs.size());
  EXPECT_EQ(live["segments_missed"].get<long>(), gaps);
}

}  // namespace

namespace {

// A stream router answers 302 to the edge; the segments are beside the edge's playlist.
TEST(Redirects, RedirectedPlaylistMeasuresEverySegment) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  // The router path only redirects; nothing is served under /router itself.
  server.Redirect("/router/master.m3u8", "/edge1/master.m3u8");
  server.Serve("/edge1/master.m3u8",
               "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n");
  std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < 3; ++i) {
    media += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    // Segments live under /edge1/low, so relative URIs must resolve against the URL after the
    // redirect, not the router's.
    server.Serve("/edge1/low/s" + std::to_string(i) + ".ts", std::string(1000, 'G'), "video/mp2t");
  }
  server.Serve("/edge1/low/index.m3u8", media + "#EXT-X-ENDLIST\n");
  const auto url = server.Url("/router/master.m3u8");
  const auto r = RunQuorvel({"analyze", url, "--output", "json", "--segments", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = ParseJson(r.out);
  // The report keeps the URL as given, not where it was redirected.
  EXPECT_EQ(doc["url"], url);  // what the user typed
  EXPECT_EQ(doc["summary"]["segments_fetched"], 3);
  EXPECT_EQ(doc["summary"]["segments_failed"], 0);
  EXPECT_EQ(doc["segments"][0]["url"], server.Url("/edge1/low/s0.ts"));
  // final_url is reported only under --detail.
  EXPECT_FALSE(doc["manifest"].contains("final_url"));

  // With --detail: where the master was served from, and each redirected segment's hops.
  server.Redirect("/edge1/low/s1.ts", "/edge2/s1.ts");
  server.Serve("/edge2/s1.ts", std::string(1000, 'G'), "video/mp2t");
  const auto d = RunQuorvel({"analyze", url, "--output", "json", "--segments", "3", "--detail"});
  ASSERT_EQ(d.exitCode, 0) << d.err;
  const auto detail = ParseJson(d.out);
  EXPECT_EQ(detail["manifest"]["master_url"], url);
  EXPECT_EQ(detail["manifest"]["final_url"], server.Url("/edge1/master.m3u8"));
  const auto& rows = detail["segments"];
  EXPECT_FALSE(rows[0].contains("redirects"));
  // One hop counted for s1, with its time, and the status is that of the final response.
  EXPECT_EQ(rows[1]["redirects"], 1);
  EXPECT_TRUE(rows[1].contains("redirect_ms"));
  EXPECT_EQ(rows[1]["http_status"], 200);
  EXPECT_FALSE(rows[2].contains("redirect_ms"));
}

}  // namespace
