// What a run refuses to send or to read, seen from outside: the built binary against
// servers on 127.0.0.1 that record the raw request or serve a playlist without end.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::FirstLine;
using testsupport::RawServer;
using testsupport::RunQuorvel;
using testsupport::TestServer;

/// Answers every request with a one-segment playlist and keeps each raw request head.
class RecordingServer {
 public:
  RecordingServer()
      : server_([this](int fd, const std::string& head, RawServer&) {
          {
            std::lock_guard lock(mu_);
            heads_.push_back(head);
          }
          RawServer::WriteAll(fd,
                              "HTTP/1.1 200 OK\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
                              "#EXTM3U\n#EXTINF:2,\na.ts\n");
        }) {}

  std::string Url() const { return server_.Url("/m.m3u8"); }
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> heads_;
  RawServer server_;
};

// A header that would end its line early is refused before any connection is made, on
// every command that sends headers; the message names the header but not its value.
TEST(RequestSafetyE2E, HeaderInjectionIsRefusedBeforeAnyRequest) {
  testsupport::BypassProxyForLoopback();
  RecordingServer server;
  struct Case {
    std::string header;
    std::string wantLine;
  };
  const std::vector<Case> cases = {
      {"X-A: secret\r\nX-Injected: 1",
       "Error: invalid header \"X-A\": value contains a line break (-H)"},
      {"X-A: secret\nX-Injected: 1",
       "Error: invalid header \"X-A\": value contains a line break (-H)"},
      {"X A: secret",
       "Error: invalid header \"X A\": name contains a character not allowed in "
       "header names (-H)"},
      {": secret", "Error: invalid header: empty name (-H)"},
  };
  for (const char* command : {"manifest", "analyze", "monitor"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.wantLine);
      const auto r = RunQuorvel({command, server.Url(), "-H", c.header, "--output", "json"});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(FirstLine(r.err), c.wantLine);
      EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(server.Heads().empty()) << server.Heads().front();

  // A valid value with a colon and trailing spaces goes out byte for byte, as one line.
  const auto ok = RunQuorvel({"manifest", server.Url(), "-H", "X-Token: a:b  "});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  const auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("\r\nX-Token: a:b  \r\n"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("Injected"), std::string::npos);
}

// A credential given with -H reaches the server and appears in no report.
TEST(RequestSafetyE2E, AuthorizationValueIsNeverPrinted) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  server.Serve("/m.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
               "#EXT-X-ENDLIST\n");
  server.Serve("/a.ts", std::string(4000, 'x'), "video/mp2t");
  server.Serve("/b.ts", std::string(4000, 'y'), "video/mp2t");
  const std::vector<std::vector<std::string>> runs = {
      {"analyze", "--output", "json"},
      {"analyze", "--quiet"},
      {"analyze", "--quiet", "--verbose", "--trace-ips"},
      {"manifest", "--verbose"},
      {"manifest", "--output", "json"},
  };
  for (auto args : runs) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    args.insert(args.begin() + 1, server.Url("/m.m3u8"));
    args.insert(args.end(), {"-H", "Authorization: Bearer secret-token-42"});
    const auto r = RunQuorvel(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find("secret-token-42"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("secret-token-42"), std::string::npos) << r.err;
    const auto req = server.LastRequest("/m.m3u8");
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->Values("Authorization"), std::vector<std::string>{"Bearer secret-token-42"});
  }
}

// A playlist past --max-playlist-size is refused whether its length is announced or only
// counted, with the limit as the user wrote it; one at the limit is read. So is one whose
// text fits but whose records would not (a 16-byte segment is a 96-byte record).
TEST(RequestSafetyE2E, PlaylistSizeLimit) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  std::string text = "#EXTM3U\n#EXTINF:4,\na.ts\n#";
  text += std::string(1023 - text.size(), 'c') + "\n";
  std::string dense = "#EXTM3U\n";
  while (dense.size() < 1000) dense += "#EXTINF:4,\na.ts\n";
  server.Serve("/at-limit.m3u8", text);
  server.Serve("/over.m3u8", text + "b.ts\n");
  server.Serve("/dense.m3u8", dense);
  server.EndlessPlaylist("/chunked.m3u8");
  server.EndlessPlaylist("/announced.m3u8", std::size_t{1} << 30);

  const auto ok = RunQuorvel({"manifest", server.Url("/at-limit.m3u8"), "--max-playlist-size",
                              "1KiB", "--output", "json"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  for (const char* path : {"/over.m3u8", "/chunked.m3u8", "/announced.m3u8", "/dense.m3u8"}) {
    SCOPED_TRACE(path);
    const auto r = RunQuorvel({"manifest", server.Url(path), "--max-playlist-size", "1KiB"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FirstLine(r.err),
              "Error: failed to fetch manifest: playlist larger than 1 KiB (--max-playlist-size)");
    // analyze: a playlist that cannot be loaded is status 5, and the exit condition says why.
    const auto a =
        RunQuorvel({"analyze", server.Url(path), "--max-playlist-size", "1024", "--quiet"});
    EXPECT_EQ(a.exitCode, 5) << a.err;
    EXPECT_EQ(a.err, "Exit condition: playlist larger than 1 KiB (--max-playlist-size)\n");
  }
  const auto bad =
      RunQuorvel({"manifest", server.Url("/at-limit.m3u8"), "--max-playlist-size", "1KB"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(FirstLine(bad.err).starts_with(
      "Error: invalid argument \"1KB\" for \"--max-playlist-size\" flag"))
      << bad.err;
}

// Under the default limit an endless playlist is cut at 64 MiB, and memory stays bounded
// by the records of what was read, not by what the server would send.
TEST(RequestSafetyE2E, EndlessPlaylistKeepsMemoryBounded) {
  testsupport::BypassProxyForLoopback();
  TestServer server;
  server.EndlessPlaylist("/chunked.m3u8");
  server.EndlessPlaylist("/announced.m3u8", std::size_t{1} << 30);
  for (const char* path : {"/chunked.m3u8", "/announced.m3u8"}) {
    SCOPED_TRACE(path);
    const auto r = RunQuorvel({"manifest", server.Url(path)}, 60s);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(FirstLine(r.err),
              "Error: failed to fetch manifest: playlist larger than 64 MiB (--max-playlist-size)");
    EXPECT_GT(r.peakRssKiB, 0);
    EXPECT_LT(r.peakRssKiB, (64 + 16) * 1024);
  }
}

}  // namespace
