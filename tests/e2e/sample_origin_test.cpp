// The bundled sample stream served by the sample origin: every playlist and segment is
// reachable and well-formed, quorvel reads it, and the origin's live replay and injected
// faults behave as the demo and the other end-to-end tests rely on.
#include "support/sample_origin.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::RunProcess;
using testsupport::SampleOrigin;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, which the
// segment test rejects with its ASSERT_FALSE.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on '\n' and drops one trailing '\r', so CRLF and LF playlists give the same lines; a
// final newline adds no empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The 10 s read timeout makes a stalled or too slow origin fail the request rather than hang the
// test.
httplib::Client client(const SampleOrigin& origin) {
  httplib::Client c("127.0.0.1", origin.Port());
  c.set_read_timeout(10, 0);
  return c;
}

// allow_exceptions false makes unparsable output a discarded value instead of a throw, so a failed
// run shows up as the exit-code expectation plus failed lookups.
nlohmann::json manifestJson(const std::string& url) {
  auto r = RunProcess(QUORVEL_BINARY, {"manifest", "--output", "json", url});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
}

// Both master playlists must describe the same three-rung ladder and differ only in where the
// variants live; the first variant's URL checks that its relative URI is resolved against the
// origin.
TEST(SampleOriginTest, QuorvelReadsBothLadders) {
  SampleOrigin origin;
  struct Case {
    const char* master;
    const char* firstVariant;
  };
  for (const auto& c : {Case{"/master.m3u8", "/ts/240p/index.m3u8"},
                        Case{"/master-fmp4.m3u8", "/fmp4/240p/index.m3u8"}}) {
    SCOPED_TRACE(c.master);
    auto doc = manifestJson(origin.Url(c.master));
    ASSERT_TRUE(doc.contains("variants")) << doc.dump();
    const auto& variants = doc["variants"];
    ASSERT_EQ(variants.size(), 3u);
    EXPECT_EQ(variants[0]["resolution"], "426x240");
    EXPECT_EQ(variants[1]["resolution"], "640x360");
    EXPECT_EQ(variants[2]["resolution"], "854x480");
    EXPECT_EQ(variants[0]["url"], origin.Url(c.firstVariant));
    for (const auto& v : variants) {
      EXPECT_EQ(v["codecs"], "avc1.64001e,mp4a.40.2");
      EXPECT_GT(v["bandwidth_kbps"].get<int>(), 0);
    }
  }
  // The TS, fMP4 and byte-range forms of a rendition all read as the same 12-segment VOD with a 2
  // s target.
  for (const char* media : {"/ts/480p/index.m3u8", "/fmp4/360p/index.m3u8", "/byterange.m3u8"}) {
    SCOPED_TRACE(media);
    auto doc = manifestJson(origin.Url(media));
    EXPECT_EQ(doc["type"], "VOD");
    EXPECT_EQ(doc["segment_count"], 12);
    EXPECT_EQ(doc["target_duration_s"], 2);
  }
}

// Every media playlist of the sample stream: each segment, init section and byte range it
// names is served whole and exactly, and starts like its container should.
TEST(SampleOriginTest, ServesEverySegmentOfTheSampleStream) {
  SampleOrigin origin;
  auto http = client(origin);
  const fs::path root = SampleOrigin::SampleStreamDir();
  int checked = 0;
  // Only media playlists are checked; a file naming any #EXT-X-STREAM-INF is a master and is
  // skipped whole.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".m3u8") continue;
    const std::string text = readFile(entry.path());
    if (text.find("#EXT-X-STREAM-INF") != std::string::npos) continue;
    const fs::path dir = entry.path().parent_path();
    // Holds the last #EXT-X-BYTERANGE value until the next URI line uses it, then it is cleared
    // after that entry is checked.
    std::string range;
    for (const auto& line : lines(text)) {
      std::string uri;
      // 17 is the length of the "#EXT-X-BYTERANGE:" prefix.
      if (line.rfind("#EXT-X-BYTERANGE:", 0) == 0) {
        range = line.substr(17);
        continue;
      }
      // Checked before the generic '#' skip so init sections are fetched too; 16 is the length of
      // the prefix up to the opening quote, and the URI runs to the next quote.
      if (line.rfind("#EXT-X-MAP:URI=\"", 0) == 0) {
        uri = line.substr(16, line.find('"', 16) - 16);
      } else if (line.empty() || line[0] == '#') {
        continue;
      } else {
        uri = line;
      }
      const fs::path file = dir / uri;
      SCOPED_TRACE(file.string());
      std::string want = readFile(file);
      ASSERT_FALSE(want.empty());
      httplib::Headers headers;
      if (!range.empty()) {
        const auto at = range.find('@');
        // The value is "length@offset": "1000@2000" asks for bytes=2000-2999 and expects that same
        // 1000-byte slice of the file.
        const auto length = std::stoull(range.substr(0, at));
        const auto offset = std::stoull(range.substr(at + 1));
        headers.emplace(
            "Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
        want = want.substr(offset, length);
      }
      // Appended rather than "/" + ...: g++ 12 misreads that operator+ as an overlapping copy.
      std::string path = "/";
      path += fs::relative(file, root).string();
      auto res = http.Get(path, headers);
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      // A ranged request must come back as 206 Partial Content, a whole file as 200.
      EXPECT_EQ(res->status, range.empty() ? 200 : 206);
      EXPECT_TRUE(res->body == want) << "body differs from the file";
      // A TS body must be whole 188-byte packets, each starting with the 0x47 sync byte.
      if (file.extension() == ".ts") {
        ASSERT_EQ(want.size() % 188, 0u);
        for (std::size_t i = 0; i < want.size(); i += 188)
          ASSERT_EQ(want[i], '\x47') << "packet at " << i;
      } else {
        // Anything else is read as MP4 boxes: bytes 4 to 7 name the first box, ftyp for an .mp4
        // init section and styp for a media segment.
        ASSERT_GE(want.size(), 8u);
        EXPECT_EQ(want.substr(4, 4), file.extension() == ".mp4" ? "ftyp" : "styp");
      }
      range.clear();
      ++checked;
    }
  }
  // 3 TS ladders and the byte-range one of 12 segments; 3 fMP4 video ladders of 12 and the
  // audio of 13, each with its init section.
  EXPECT_EQ(checked, 4 * 12 + 3 * 13 + 14);
}

// The root index must link both master playlists, and each kind of file carries its own content
// type and caching.
TEST(SampleOriginTest, AnswersLikeAStaticOrigin) {
  SampleOrigin origin;
  auto http = client(origin);
  auto index = http.Get("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->body.find("/master.m3u8"), std::string::npos);
  EXPECT_NE(index->body.find("/master-fmp4.m3u8"), std::string::npos);

  auto playlist = http.Get("/master.m3u8");
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  auto segment = http.Get("/ts/240p/segment_000.ts");
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->get_header_value("Content-Type"), "video/mp2t");
  EXPECT_EQ(segment->get_header_value("Cache-Control"), "public, max-age=86400");
  EXPECT_FALSE(segment->has_header("X-Cache"));  // only with --cache

  // A directory path and a path climbing out of the served root must both answer 404, like a file
  // that does not exist.
  for (const char* missing :
       {"/nope.m3u8", "/ts/240p/", "/../examples/sample-stream/master.m3u8"}) {
    SCOPED_TRACE(missing);
    auto res = http.Get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
}

// The lambda returns the playlist's media sequence, or -1 when the request fails or the tag is
// absent.
TEST(SampleOriginTest, LiveModeSlidesTheWindow) {
  SampleOrigin origin({"--live", "--live-window", "4"});
  auto http = client(origin);
  auto mediaSequence = [&http](const std::string& path) {
    auto res = http.Get(path);
    EXPECT_TRUE(res);
    for (const auto& line : lines(res ? res->body : "")) {
      if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) return std::stoi(line.substr(22));
    }
    return -1;
  };
  const int first = mediaSequence("/ts/360p/index.m3u8");
  ASSERT_GE(first, 0);

  // With --live-window 4 quorvel must see a live playlist holding exactly the window of 4
  // segments.
  auto doc = manifestJson(origin.Url("/ts/360p/index.m3u8"));
  EXPECT_EQ(doc["type"], "LIVE");
  EXPECT_EQ(doc["segment_count"], 4);
  auto live = http.Get("/fmp4/240p/index.m3u8");
  ASSERT_TRUE(live);
  // A live media playlist never ends, keeps its init-section tag, dates its segments and may be
  // cached for only 1 s.
  EXPECT_EQ(live->body.find("#EXT-X-ENDLIST"), std::string::npos);
  EXPECT_NE(live->body.find("#EXT-X-MAP:URI=\"init.mp4\""), std::string::npos);
  EXPECT_NE(live->body.find("#EXT-X-PROGRAM-DATE-TIME:"), std::string::npos);
  EXPECT_EQ(live->get_header_value("Cache-Control"), "max-age=1");
  // The master playlist is served as it is.
  auto master = http.Get("/master.m3u8");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->body, readFile(SampleOrigin::SampleStreamDir() / "master.m3u8"));

  // A new segment every 2 s.
  std::this_thread::sleep_for(2100ms);
  const int later = mediaSequence("/ts/360p/index.m3u8");
  EXPECT_GE(later, first + 1);
  EXPECT_LE(later, first + 2);
}

// Faults are counted per segment request: with every 3rd failing and every 4th truncated, requests
// 1 and 2 succeed, 3 gets 502 and 4 is cut short.
TEST(SampleOriginTest, InjectsFaultsIntoSegmentsOnly) {
  SampleOrigin origin(
      {"--fail-every", "3", "--fail-status", "502", "--truncate-every", "4", "--access-log"});
  auto http = client(origin);
  const std::string want = readFile(SampleOrigin::SampleStreamDir() / "ts/480p/segment_001.ts");
  // Playlists are never counted or faulted.
  for (int i = 0; i < 5; ++i) {
    auto res = http.Get("/ts/480p/index.m3u8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    auto res = http.Get("/ts/480p/segment_001.ts");
    if (n == 3) {
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 502);
      EXPECT_EQ(res->get_header_value("X-Origin-Fault"), "fail");
    } else if (n == 4) {
      // The truncated response declares the full length but stops early, so the client must report
      // an error.
      EXPECT_FALSE(res) << "a truncated body must fail the read, got " << res->body.size()
                        << " bytes";
    } else {
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_TRUE(res->body == want);
    }
  }
  // The log shows 200 for the truncated request, since its status line went out before the body
  // was cut.
  EXPECT_NE(origin.Log().find("GET /ts/480p/segment_001.ts -> 200 fault=truncate"),
            std::string::npos)
      << origin.Log();
}

// The first fetch pays 150 ms latency plus about 164 ms of pacing (40984 × 8 bits at 2000 kbit/s),
// hence at least 300 ms.
TEST(SampleOriginTest, CacheHeadersLatencyAndPacing) {
  SampleOrigin origin({"--cache", "--latency-ms", "150", "--rate-kbps", "2000"});
  auto http = client(origin);
  const auto start = std::chrono::steady_clock::now();
  auto first = http.Get("/ts/240p/segment_000.ts");  // 40984 bytes: about 160 ms at 2 Mbit/s
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_header_value("X-Cache"), "MISS");
  EXPECT_EQ(first->get_header_value("Age"), "0");
  EXPECT_EQ(first->get_header_value("Via"), "1.1 sample-origin (Varnish)");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  auto again = http.Get("/ts/240p/segment_000.ts");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_header_value("X-Cache"), "HIT");
  // Playlists pass straight through.
  const auto t0 = std::chrono::steady_clock::now();
  auto playlist = http.Get("/master.m3u8");
  ASSERT_TRUE(playlist);
  EXPECT_FALSE(playlist->has_header("X-Cache"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 150ms);
}

TEST(SampleOriginTest, StopsAtOnceDuringAStalledResponse) {
  // With every request stalled for 60 s, Stop must still end the origin in under 2 s with exit
  // status 0.
  SampleOrigin origin({"--stall-every", "1", "--stall-ms", "60000"});
  std::thread stalled([&origin] {
    auto http = client(origin);
    http.Get("/ts/240p/segment_000.ts");  // ends when the origin goes away
  });
  // The pause lets the request reach the origin and stall before Stop is called; the thread is
  // joined only afterwards because its request ends only when the origin closes.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  const int status = origin.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  stalled.join();
}

// Ctrl+C in the terminal that runs the demo's origin ends it in order, as SIGTERM does.
TEST(SampleOriginTest, InterruptEndsItCleanly) {
  SampleOrigin origin({"--stall-every", "1", "--stall-ms", "60000"});
  std::thread stalled([&origin] {
    auto http = client(origin);
    http.Get("/ts/240p/segment_000.ts");
  });
  std::this_thread::sleep_for(300ms);
  // SIGINT goes straight to the origin process, as the terminal would send it on Ctrl+C.
  ASSERT_EQ(::kill(origin.Pid(), SIGINT), 0);
  const auto start = std::chrono::steady_clock::now();
  // Watched without reaping it, so that Stop still collects the status and never signals a
  // pid that could have been handed on.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(origin.Pid()), &ended, WEXITED | WNOHANG | WNOWAIT) ==
             0 &&
         ended.si_pid == 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_NE(ended.si_pid, 0) << "still running";
  // Stop reaps the already exited origin and returns its status, which must be a normal exit with
  // 0.
  const int status = origin.Stop();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  stalled.join();
}

}  // namespace
