/*
 * Integration tests of hls::Fetcher against a local TestServer over loopback. They check what a
 * fetch result records: status, bytes counted on the wire, phase timings, TTFB and throughput,
 * whether the body is kept or streamed, and how analyze::ClassifyError labels failures. The
 * fixture sets the proxy bypass for loopback once per suite. It builds segment requests that
 * either keep the body or hand it to a sink. Each test runs its own server.
 */
#include "hls/segment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "analyze/session.hpp"
#include "core/context.hpp"
#include "sample_origin/origin.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TestServer;

class FetcherTest : public ::testing::Test {
 protected:
  // Runs once before the suite, so that no environment proxy sits between the fetcher and the
  // loopback server.
  static void SetUpTestSuite() { testsupport::BypassProxyForLoopback(); }

  static hls::Segment Segment(const std::string& url) {
    hls::Segment s;
    s.URL = url;
    return s;
  }
  // Keeps or discards the body in memory, without any sink.
  static fetch::Request Request(const hls::Segment& s, bool keepBody) {
    fetch::Request r = hls::RequestFor(s);
    r.keepBody = keepBody;
    return r;
  }
  // Streams the body to the sink instead of holding it.
  static fetch::Request Request(const hls::Segment& s, net::BodySink sink) {
    return hls::RequestFor(s, sink);
  }

  core::Context::Ptr ctx_ = core::Context::Background();
};

// A 404 comes back as a response, not an Error. Size 15 is the length of the server's body text,
// which is counted but not kept because keepBody is false. The failure still classifies as
// http_4xx from the status.
TEST_F(FetcherTest, ErrorStatusIsDataNotAnError) {
  TestServer server;
  server.Status("/gone.ts", 404, "no such segment");
  hls::Fetcher f({});
  const auto r = f.Fetch(*ctx_, Request(Segment(server.Url("/gone.ts")), false));
  EXPECT_FALSE(r.Error.has_value());
  EXPECT_EQ(r.Response.status, 404);
  EXPECT_EQ(r.Response.statusText, "404 Not Found");
  EXPECT_EQ(r.Size, 15);
  EXPECT_TRUE(r.Response.body.empty());
  EXPECT_EQ(model::FailureText(analyze::ClassifyError(&r)), "http_4xx");
}

TEST_F(FetcherTest, CompressedBodyIsDecodedButCountedOnTheWire) {
  const std::string text(200000, 'a');
  const std::string packed = origin::Gzip(text);
  ASSERT_FALSE(packed.empty());
  // Makes sure compression really shrinks the body, so the wire size and the decoded size cannot
  // be confused below.
  ASSERT_LT(packed.size() * 10, text.size());
  TestServer server;
  server.Handle("/z.ts", [packed](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "video/mp2t");
  });
  const auto size = static_cast<std::int64_t>(packed.size());

  hls::Fetcher compressed({.headers = {}, .habits = {.compressed = true}});
  const auto kept = compressed.Fetch(*ctx_, Request(Segment(server.Url("/z.ts")), true));
  ASSERT_FALSE(kept.Error.has_value()) << kept.Error->what();
  EXPECT_TRUE(kept.Response.body == text);
  EXPECT_EQ(kept.Size, size);
  // Throughput is computed from the compressed wire size, not from the 200000 decoded bytes.
  EXPECT_DOUBLE_EQ(kept.Throughput, hls::ThroughputKbps(size, kept.DownloadTime));
  auto req = server.LastRequest("/z.ts");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Values("Accept-Encoding"), std::vector<std::string>{"gzip, br"});

  std::int64_t fed = 0;
  auto feed = [&fed](net::Chunk chunk) { fed += static_cast<std::int64_t>(chunk.size()); };
  const auto streamed = compressed.Fetch(*ctx_, Request(Segment(server.Url("/z.ts")), feed));
  // The sink receives the decoded bytes, yet Size still reports the packed size.
  EXPECT_EQ(fed, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(streamed.Size, size);

  // Without the habit nothing is asked for, and the bytes pass through as they came.
  hls::Fetcher plain({});
  const auto raw = plain.Fetch(*ctx_, Request(Segment(server.Url("/z.ts")), true));
  EXPECT_TRUE(raw.Response.body == packed);
  EXPECT_EQ(raw.Size, size);
  req = server.LastRequest("/z.ts");
  ASSERT_TRUE(req);
  EXPECT_TRUE(req->Values("Accept-Encoding").empty());
}

// A length L at offset O becomes bytes=O-(O+L-1), with the last byte capped at the int64 limit.
// For {kMax, kMax}, O+L-1 would overflow, so the end is held to kMax.
TEST_F(FetcherTest, ByteRangeBecomesInclusiveRangeHeader) {
  struct Case {
    std::int64_t length, offset;
    std::string header;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {1000, 2000, "bytes=2000-2999"},
      {1000, 0, "bytes=0-999"},
      // Playlist numbers read at the int64 limits: the last byte is held to them.
      {kMax, kMax, "bytes=9223372036854775807-9223372036854775807"},
      {kMax - 10, 20, "bytes=20-9223372036854775807"},
  };
  TestServer server;
  server.Serve("/seg.ts", "x");
  // The configured header is lower-case on purpose: the segment's Range must replace it rather
  // than go out as a second header.
  hls::Fetcher f({.headers = {{"range", "bytes=0-0"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto s = Segment(server.Url("/seg.ts"));
    s.ByteRange = hls::ByteRange{c.length, c.offset};
    f.Fetch(*ctx_, Request(s, false));
    const auto req = server.LastRequest("/seg.ts");
    ASSERT_TRUE(req);
    // The segment's own range replaces a configured one.
    EXPECT_EQ(req->Values("Range"), std::vector<std::string>{c.header});
  }
}

// The second fetch reuses the first one's connection. It records no address and no DNS, connect or
// TLS time, but still has a positive TTFB and throughput.
TEST_F(FetcherTest, ReusedConnectionHasNoPhaseTimesOrAddress) {
  TestServer server;
  server.Serve("/a.ts", std::string(5000, 'a'));
  hls::Fetcher f({});
  const auto first = f.Fetch(*ctx_, Request(Segment(server.Url("/a.ts")), true));
  const auto second = f.Fetch(*ctx_, Request(Segment(server.Url("/a.ts")), true));
  ASSERT_FALSE(first.Error.has_value());
  ASSERT_FALSE(second.Error.has_value());

  EXPECT_EQ(first.Response.remoteAddr, "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(first.Response.timings.dnsUs, 0) << "numeric host: no name resolution";
  EXPECT_GT(first.Response.timings.connectUs, 0);
  EXPECT_EQ(first.Response.timings.tlsUs, 0) << "plain HTTP";
  EXPECT_EQ(first.Response.body, std::string(5000, 'a'));
  EXPECT_EQ(first.Size, 5000);

  EXPECT_EQ(second.Response.remoteAddr, "");
  EXPECT_EQ(second.Response.timings.dnsUs, 0);
  EXPECT_EQ(second.Response.timings.connectUs, 0);
  EXPECT_EQ(second.Response.timings.tlsUs, 0);
  EXPECT_GT(second.TTFB(), 0ns);
  EXPECT_GE(second.DownloadTime, second.TTFB());
  EXPECT_GT(second.Throughput, 0);
}

// Kbps is bytes × 8 / seconds / 1000. For example, 1,000,000 bytes in 1 s is 8,000,000 bits, which
// is 8000 kbps. Zero bytes or a zero duration gives 0 rather than dividing by zero.
TEST_F(FetcherTest, ThroughputIsKilobitsPerSecondOverTheWholeDownload) {
  EXPECT_DOUBLE_EQ(hls::ThroughputKbps(1'000'000, 1s), 8000);
  EXPECT_DOUBLE_EQ(hls::ThroughputKbps(125'000, 500ms), 2000);
  EXPECT_EQ(hls::ThroughputKbps(0, 1s), 0);
  EXPECT_EQ(hls::ThroughputKbps(1000, 0ns), 0);
}

// Both failures keep the 200 status and report zero TTFB and throughput. The cut, non-kept body
// counts the 10 bytes that arrived. The stalled, kept body counts nothing, and its timeout
// classifies as timeout.
TEST_F(FetcherTest, BodyFailuresKeepTheHeadAndAreClassified) {
  TestServer server;
  server.Truncated("/cut.ts", 1000, std::string(10, 'x'));
  server.StallBody("/stall.ts", "first", 1000, 5s);
  hls::Fetcher f({.timeout = 500ms, .headers = {}});

  const auto cut = f.Fetch(*ctx_, Request(Segment(server.Url("/cut.ts")), false));
  ASSERT_TRUE(cut.Error.has_value());
  EXPECT_EQ(cut.Response.status, 200);
  EXPECT_TRUE(cut.Error->what().starts_with("reading body: unexpected EOF")) << cut.Error->what();
  EXPECT_EQ(cut.Size, 10) << "bytes counted before the cut";
  EXPECT_EQ(cut.TTFB(), 0ns);
  EXPECT_EQ(cut.Throughput, 0);
  EXPECT_EQ(model::FailureText(analyze::ClassifyError(&cut)), "short_read");

  const auto stalled = f.Fetch(*ctx_, Request(Segment(server.Url("/stall.ts")), true));
  ASSERT_TRUE(stalled.Error.has_value());
  EXPECT_EQ(stalled.Response.status, 200);
  EXPECT_TRUE(stalled.Error->what().starts_with("reading body: ")) << stalled.Error->what();
  EXPECT_EQ(stalled.Size, 0) << "a kept body that failed is not counted";
  EXPECT_EQ(stalled.TTFB(), 0ns);
  EXPECT_EQ(model::FailureText(analyze::ClassifyError(&stalled)), "timeout");
}

// A sink sees every byte of the body and the row still counts them all; nothing is held.
TEST_F(FetcherTest, StreamedBodyIsCountedButNotHeld) {
  struct Case {
    std::string name;
    std::string path;
    std::string arrives;
    bool fails;
  };
  // A 1 MiB body, sent whole, to check that a large body is counted in full while nothing is held.
  const std::string whole(1 << 20, 'w');
  const std::string cut(5000, 'c');
  const std::vector<Case> cases = {
      {"whole body", "/whole.ts", whole, false},
      {"cut short", "/cut.ts", cut, true},
  };
  TestServer server;
  server.Serve("/whole.ts", whole, "video/mp2t");
  server.Truncated("/cut.ts", 9000, cut);
  hls::Fetcher f({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    auto feed = [&](net::Chunk chunk) {
      seen.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    };
    const auto r = f.Fetch(*ctx_, Request(Segment(server.Url(c.path)), feed));
    EXPECT_EQ(r.Response.status, 200);
    EXPECT_TRUE(seen == c.arrives) << "sink got " << seen.size() << " bytes";
    EXPECT_EQ(r.Size, static_cast<std::int64_t>(c.arrives.size()));
    // Streaming never fills Response.body, whether the fetch succeeds or fails.
    EXPECT_TRUE(r.Response.body.empty());
    if (c.fails) {
      ASSERT_TRUE(r.Error.has_value());
      EXPECT_TRUE(r.Error->what().starts_with("reading body: unexpected EOF")) << r.Error->what();
      EXPECT_EQ(r.Error->Kind(), core::ErrorKind::kEof);
    } else {
      EXPECT_FALSE(r.Error.has_value()) << r.Error->what();
      EXPECT_GT(r.TTFB(), 0ns);
      EXPECT_GT(r.Throughput, 0);
    }
  }
}

TEST_F(FetcherTest, TransportFailuresHaveNoStatus) {
  // Nothing listens on this port, so the connection fails before any response arrives.
  const int port = testsupport::FreePort();
  hls::Fetcher f({.timeout = 2s, .headers = {}});
  const auto r =
      f.Fetch(*ctx_, Request(Segment("http://127.0.0.1:" + std::to_string(port) + "/x.ts"), false));
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(r.Response.status, 0);
  EXPECT_EQ(r.Response.statusText, "");
  EXPECT_TRUE(r.Response.headers.empty());
  EXPECT_GE(r.DownloadTime, 0ns);
  // With no status and no bytes, the failure classifies as short_read.
  EXPECT_EQ(model::FailureText(analyze::ClassifyError(&r)), "short_read");
}

TEST_F(FetcherTest, StallBeforeHeadersIsATimeout) {
  TestServer server;
  server.DelayHeaders("/slow.ts", 3s);
  hls::Fetcher f({.timeout = 300ms, .headers = {}});
  const auto r = f.Fetch(*ctx_, Request(Segment(server.Url("/slow.ts")), false));
  ASSERT_TRUE(r.Error.has_value());
  EXPECT_EQ(r.Error->Kind(), core::ErrorKind::kTimeout);
  // No bytes and no status: the class says short read even though the text says timeout.
  EXPECT_EQ(model::FailureText(analyze::ClassifyError(&r)), "short_read");
}

TEST_F(FetcherTest, SegmentsIgnoreTheEnvironmentProxy) {
  TestServer server;
  server.Serve("/direct.ts", "ok");
  // A proxy that does not exist: going through it would fail.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  hls::Fetcher f({});
  const auto r = f.Fetch(*ctx_, Request(Segment(server.Url("/direct.ts")), true));
  // The environment is restored and the bypass set again before any assertion, so a failing ASSERT
  // cannot leave the proxy in place for later tests.
  unsetenv("http_proxy");
  testsupport::BypassProxyForLoopback();
  ASSERT_FALSE(r.Error.has_value()) << r.Error->what();
  EXPECT_EQ(r.Response.body, "ok");
}

}  // namespace
