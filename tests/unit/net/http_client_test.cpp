/*
 * Drives net::HttpClient against local servers and checks what each call returns. TestServer
 * serves set routes and records the requests it gets, while RawServer hands a callback the socket
 * and request head so exact bytes can be written back. Each test builds its own server and client.
 * Most tests go through the fixture's Get, which runs on the background context; the sink, cancel
 * and deadline tests call client.Get or GetAll with their own Request and context. A call either
 * fails with an error, when no usable head arrived, or returns a Response whose bodyError records
 * a failure after the head, and many tests check which side a failure lands on.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using core::ErrorKind;
using testsupport::RawServer;
using testsupport::TestServer;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs once, before any test of the suite builds a client.
  static void SetUpTestSuite() { testsupport::BypassProxyForLoopback(); }

  // Wraps HttpClient::Get with the background context, so the request has no deadline and cannot
  // be cancelled; the last Request field, the body sink, is left empty.
  static core::Result<net::Response> Get(net::HttpClient& client, const std::string& url,
                                         Headers headers = {}, bool keepBody = true) {
    return client.Get(*core::Context::Background(),
                      net::Request{url, std::move(headers), keepBody, {}});
  }
};

// Used to match error texts, which most tests check only in part.
bool contains(const std::string& s, std::string_view needle) {
  return s.find(needle) != std::string::npos;
}

// Every status from 2xx to 5xx yields a Response rather than an error, with statusText holding
// code and reason, and bytes equal to the length of the kept body.
TEST_F(HttpClientTest, AnyStatusIsAResponseWithItsStatusLine) {
  struct Case {
    int status;
    std::string statusText;
  };
  const std::vector<Case> cases = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
  };
  TestServer server;
  net::HttpClient client({});
  // One server and one client serve every case; each path is registered just before it is fetched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statusText);
    const std::string path = "/status/" + std::to_string(c.status);
    server.Status(path, c.status, "body of " + path);
    auto resp = Get(client, server.Url(path));
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->statusText, c.statusText);
    EXPECT_EQ(resp->body, "body of " + path);
    EXPECT_EQ(resp->bytes, static_cast<std::int64_t>(resp->body.size()));
    EXPECT_FALSE(resp->bodyError.has_value());
  }
}

// The reason phrase is what the server wrote, not a table lookup, and response header
// names come back canonical whatever case they were sent in.
TEST_F(HttpClientTest, StatusLineAndHeaderNamesComeFromTheWire) {
  struct Case {
    std::string name;
    std::string head;
    long status;
    std::string statusText;
  };
  const std::vector<Case> cases = {
      {"custom reason", "HTTP/1.1 404 Gone Fishing\r\n", 404, "404 Gone Fishing"},
      {"unknown code", "HTTP/1.1 599 Odd\r\n", 599, "599 Odd"},
  };
  // A fresh RawServer per case, since its callback captures the case by reference.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The head is written by hand so one header name arrives in lowercase and in uppercase; both
    // spellings must merge under one canonical name, with their values in arrival order.
    RawServer server([&](int fd, const std::string&, RawServer&) {
      RawServer::WriteAll(fd, c.head +
                                  "x-lower-case: a\r\nX-LOWER-CASE: b\r\ncontent-length: 2\r\n"
                                  "Connection: close\r\n\r\nok");
    });
    net::HttpClient client({});
    auto resp = Get(client, server.Url("/"));
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->statusText, c.statusText);
    EXPECT_EQ(resp->body, "ok");
    EXPECT_EQ(resp->headers["X-Lower-Case"], (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(resp->headers["Content-Length"], (std::vector<std::string>{"2"}));
    // Looking up the lowercase name finds nothing, so names are stored canonical and the lookup
    // itself does not fold case.
    EXPECT_FALSE(resp->headers.contains("x-lower-case"));
  }
}

// The Location is relative, so from /a/start it resolves to /a/next/final; the 302's own headers,
// its cookie included, must not leak into the final response.
TEST_F(HttpClientTest, RedirectIsFollowedAndOnlyFinalHeadersAreKept) {
  TestServer server;
  server.Handle("/a/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "next/final");
    res.set_header("X-Hop", "redirect");
    res.set_header("Set-Cookie", "hop=1; Path=/");
  });
  server.Handle("/a/next/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_header("X-Multi", "1");
    res.set_header("X-Multi", "2");
    res.set_content("done", "text/plain");
  });
  net::HttpClient client({});
  auto resp = Get(client, server.Url("/a/start"));
  ASSERT_TRUE(resp.has_value()) << resp.error().what();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->statusText, "200 OK");
  EXPECT_EQ(resp->body, "done");
  EXPECT_EQ(resp->headers["X-Final"], std::vector<std::string>{"yes"});
  EXPECT_EQ(resp->headers["X-Multi"], (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(resp->headers.contains("X-Hop"));
  EXPECT_FALSE(resp->headers.contains("Location"));
  EXPECT_FALSE(resp->headers.contains("Set-Cookie"));
  // Shows the relative Location reached the expected path on the server.
  ASSERT_TRUE(server.LastRequest("/a/next/final").has_value());
}

// A route that redirects to itself keeps looping until maxRedirects is spent, and the error then
// mentions redirects.
TEST_F(HttpClientTest, RedirectLoopStopsAtTheLimit) {
  TestServer server;
  server.Redirect("/loop", "/loop");
  net::ClientOptions options;
  options.maxRedirects = 3;
  net::HttpClient client(options);
  auto resp = Get(client, server.Url("/loop"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(contains(resp.error().what(), "redirects")) << resp.error().what();
  // The first request plus three redirects, then it gives up.
  EXPECT_EQ(server.Requests().size(), 4u);
}

// Each case sends its headers and reads back what the server recorded: Names gives the spellings
// sent that match the lookup, Values their values, so two empty lists mean the header was not
// sent. A name that is not valid, like x@bad, passes through unchanged, and entries that differ
// only in case collapse to the later value.
TEST_F(HttpClientTest, RequestHeadersAreSentUnderCanonicalNames) {
  struct Case {
    std::string name;
    Headers headers;
    std::string lookup;  // compared ignoring case
    std::vector<std::string> wantNames;
    std::vector<std::string> wantValues;
  };
  const std::vector<Case> cases = {
      {"default user agent", {}, "User-Agent", {"User-Agent"}, {"quorvel/1.0"}},
      {"user agent replaced", {{"user-agent", "x"}}, "User-Agent", {"User-Agent"}, {"x"}},
      {"canonicalised", {{"x-custom-thing", "v"}}, "X-Custom-Thing", {"X-Custom-Thing"}, {"v"}},
      {"mixed case canonicalised",
       {{"X-cUSTOM-tHING", "v"}},
       "x-custom-thing",
       {"X-Custom-Thing"},
       {"v"}},
      {"invalid name unchanged", {{"x@bad", "v"}}, "x@bad", {"x@bad"}, {"v"}},
      {"later entry replaces earlier", {{"X-A", "1"}, {"x-a", "2"}}, "X-A", {"X-A"}, {"2"}},
      {"no accept-encoding", {}, "Accept-Encoding", {}, {}},
  };
  TestServer server;
  server.Serve("/h", "ok");
  net::HttpClient client({});
  // All cases share one client, so each check also shows that headers from earlier cases were not
  // carried into later requests.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = Get(client, server.Url("/h"), c.headers);
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    const auto req = server.LastRequest("/h");
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->Names(c.lookup), c.wantNames);
    EXPECT_EQ(req->Values(c.lookup), c.wantValues);
  }
}

// The same client fetches /set, whose answer sets a cookie, and then /check; the second request
// must carry no Cookie header at all.
TEST_F(HttpClientTest, CookiesAreNotSentBack) {
  TestServer server;
  server.Handle("/set", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_content("set", "text/plain");
  });
  server.Serve("/check", "ok");
  net::HttpClient client({});
  ASSERT_TRUE(Get(client, server.Url("/set")).has_value());
  ASSERT_TRUE(Get(client, server.Url("/check")).has_value());
  const auto req = server.LastRequest("/check");
  ASSERT_TRUE(req.has_value());
  EXPECT_TRUE(req->Values("Cookie").empty());
}

// With keepBody false the 100 KiB body is still read and counted (bytes is 102400), but the body
// string stays empty.
TEST_F(HttpClientTest, DroppedBodyIsStillCounted) {
  TestServer server;
  server.Serve("/big", std::string(100 * 1024, 'x'), "application/octet-stream");
  net::HttpClient client({});
  auto resp = Get(client, server.Url("/big"), {}, /*keepBody=*/false);
  ASSERT_TRUE(resp.has_value()) << resp.error().what();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->bytes, 100 * 1024);
  EXPECT_TRUE(resp->body.empty());
}

// Collects what a sink is handed, chunk by chunk.
struct ChunkLog {
  std::string bytes;
  int chunks = 0;
  // Copies each chunk's bytes as chars and counts the call, so a test can check both the order of
  // the bytes and that they came in more than one piece.
  void operator()(net::Chunk chunk) {
    bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    ++chunks;
  }
};

// Byte i is (i*131 + i/4099) mod 256: i=0 gives 0, i=1 gives 131, i=2 gives 262 mod 256 = 6. The
// i/4099 term shifts the pattern every 4099 bytes, so a lost or repeated stretch is unlikely to
// line up again by chance.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return s;
}

TEST_F(HttpClientTest, SinkIsHandedTheWholeBodyInOrder) {
  // Large enough that the test can require more than one chunk, and the extra 17 bytes keep the
  // length off a round size.
  const std::string body = patterned(3 * 1024 * 1024 + 17);
  TestServer server;
  server.Serve("/big", body, "application/octet-stream");
  net::HttpClient client({});
  // Runs with and without keepBody: the sink gets every byte either way, and only with keepBody
  // does the body string hold them as well.
  for (const bool keepBody : {false, true}) {
    SCOPED_TRACE(keepBody ? "kept too" : "not kept");
    ChunkLog log;
    auto resp = client.Get(*core::Context::Background(),
                           net::Request{server.Url("/big"), {}, keepBody, log});
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_FALSE(resp->bodyError.has_value());
    EXPECT_GT(log.chunks, 1);
    // Compared with == rather than EXPECT_EQ so that a mismatch prints only the length, not
    // megabytes of data.
    EXPECT_TRUE(log.bytes == body) << "got " << log.bytes.size() << " bytes";
    EXPECT_EQ(resp->bytes, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(resp->body.size(), keepBody ? body.size() : 0u);
  }
}

// Bodies of answers that are not the response (an interim 1xx, a redirect that is
// followed) never reach the sink, nor the byte count.
TEST_F(HttpClientTest, SinkSeesOnlyTheFinalResponsesBody) {
  struct Case {
    std::string name;
    std::string firstAnswer;  // to the first request; the final one is "final!"
  };
  const std::vector<Case> cases = {
      {"interim 100", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"redirect with a body",
       "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 22\r\nConnection: close"
       "\r\n\r\nthe redirect's own body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request for /final is told apart by its request line. Any other request gets the case's
    // first answer, followed on the same stream by the final 200.
    RawServer server([&](int fd, const std::string& head, RawServer&) {
      const bool final = head.starts_with("GET /final ");
      RawServer::WriteAll(fd, (final ? "" : c.firstAnswer) +
                                  "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n"
                                  "Connection: close\r\n\r\nfinal!");
    });
    net::HttpClient client({});
    ChunkLog log;
    auto resp = client.Get(*core::Context::Background(),
                           net::Request{server.Url("/start"), {}, false, log});
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_EQ(resp->status, 200);
    // Only the six bytes of final! reach the sink and the count, whatever came before them.
    EXPECT_EQ(log.bytes, "final!");
    EXPECT_EQ(resp->bytes, 6);
  }
}

// The head announces 100000 bytes, but only 70000 arrive before the connection closes. The head
// still makes a Response, the sink keeps the 70000 bytes that arrived, and the shortfall becomes a
// kEof body error.
TEST_F(HttpClientTest, SinkKeepsWhatArrivedBeforeTheBodyBroke) {
  TestServer server;
  server.Truncated("/short", 100000, patterned(70000));
  net::HttpClient client({});
  ChunkLog log;
  auto resp =
      client.Get(*core::Context::Background(), net::Request{server.Url("/short"), {}, false, log});
  ASSERT_TRUE(resp.has_value()) << resp.error().what();
  ASSERT_TRUE(resp->bodyError.has_value());
  EXPECT_EQ(resp->bodyError->Kind(), ErrorKind::kEof);
  EXPECT_TRUE(log.bytes == patterned(70000)) << "got " << log.bytes.size() << " bytes";
  EXPECT_EQ(resp->bytes, 70000);
}

// BodySink can also pair a context pointer with a plain function. The lambda captures nothing, so
// it converts to a function pointer, and it casts the pointer back to the string it appends to.
TEST_F(HttpClientTest, SinkFromAContextPointerAndAFunction) {
  TestServer server;
  server.Serve("/p", "payload");
  net::HttpClient client({});
  std::string got;
  net::Request req{server.Url("/p"), {}, false, {}};
  req.onChunk = net::BodySink(&got, [](void* ctx, net::Chunk chunk) {
    static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(chunk.data()),
                                           chunk.size());
  });
  auto resp = client.Get(*core::Context::Background(), req);
  ASSERT_TRUE(resp.has_value()) << resp.error().what();
  EXPECT_EQ(got, "payload");
}

// A request's body limit ends the transfer as soon as the body is announced or counted
// past it, before the excess reaches the sink; a body at the limit, and the bodies of
// answers that are not the response, do not count against it.
TEST_F(HttpClientTest, BodyLimitStopsTheTransfer) {
  struct Case {
    const char* path;
    std::int64_t limit;
    bool refused;
    std::int64_t announced;  // what the sink is told first: -1 nothing announced, 0 refused
  };
  // At a limit of 100, a 100-byte body passes and is announced as 100, while at 99 the announced
  // 100 is refused before the body starts. The /announced body announces 1<<30 bytes and is
  // refused at once against 65536. The endless body announces nothing (-1) and is cut once its
  // count passes 65536. The redirect's own 4096-byte body is not counted, so its target's 100
  // bytes pass at 100.
  const Case cases[] = {
      {"/exact", 100, false, 100},   {"/exact", 99, true, 0},        {"/announced", 65536, true, 0},
      {"/endless", 65536, true, -1}, {"/redirect", 100, false, 100},
  };
  TestServer server;
  server.Serve("/exact", patterned(100), "application/octet-stream");
  server.EndlessPlaylist("/announced", std::size_t{1} << 30);
  server.EndlessPlaylist("/endless");
  server.Handle("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/exact");
    res.set_content(std::string(4096, 'r'), "text/html");
  });
  net::HttpClient client({});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    // Log adds a BodyStart overload; the using declaration keeps ChunkLog's Chunk overload
    // visible, because a new operator() would otherwise hide it.
    struct Log : ChunkLog {
      std::int64_t announced = -2;  // -2: never told
      using ChunkLog::operator();
      void operator()(net::BodyStart s) { announced = s.announcedBytes; }
    } log;
    net::Request req{server.Url(c.path), {}, false, log};
    req.maxBodyBytes = c.limit;
    auto resp = client.Get(*core::Context::Background(), req);
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_EQ(resp->status, 200);
    // In every case no more than the limit is counted, and the sink saw exactly what was counted.
    EXPECT_LE(resp->bytes, c.limit);
    EXPECT_EQ(static_cast<std::int64_t>(log.bytes.size()), resp->bytes);
    if (c.refused) {
      ASSERT_TRUE(resp->bodyError.has_value());
      EXPECT_EQ(resp->bodyError->Kind(), ErrorKind::kTooLarge);
      // The message names the limit exactly, for example body larger than 99 bytes.
      EXPECT_EQ(resp->bodyError->what(), "body larger than " + std::to_string(c.limit) + " bytes");
    } else {
      EXPECT_FALSE(resp->bodyError.has_value()) << resp->bodyError->what();
      EXPECT_EQ(log.bytes, patterned(100));
    }
    if (c.announced != 0) {
      EXPECT_EQ(log.announced, c.announced);
    } else {
      // Refused on its announcement: the body is never started.
      EXPECT_EQ(log.announced, -2);
      EXPECT_EQ(resp->bytes, 0);
    }
  }
}

// What ends a transfer decides its kind: the client's own limit, the context's deadline
// (whichever comes first), the context being cancelled, or the peer going away.
TEST_F(HttpClientTest, FailuresCarryTheirKind) {
  struct Case {
    std::string name;
    std::function<void(TestServer&)> setup;
    std::chrono::milliseconds clientTimeout;  // 0: none
    std::chrono::milliseconds ctxTimeout;     // 0: none
    bool headArrives;
    ErrorKind kind;
    std::string text;
  };
  // stallHead holds the head back for 30 s; stallBody lets the head through and then stalls within
  // the body.
  const auto stallHead = [](TestServer& s) { s.DelayHeaders("/p", 30s); };
  const auto stallBody = [](TestServer& s) { s.StallBody("/p", "abc", 100, 30s); };
  const std::vector<Case> cases = {
      {"client limit first, before head", stallHead, 300ms, 5s, false, ErrorKind::kTimeout,
       "timeout awaiting response headers"},
      {"deadline first, before head", stallHead, 5s, 300ms, false, ErrorKind::kDeadline,
       "context deadline exceeded"},
      {"client limit first, in body", stallBody, 300ms, 5s, true, ErrorKind::kTimeout,
       "timeout reading body"},
      {"deadline first, in body", stallBody, 5s, 300ms, true, ErrorKind::kDeadline,
       "context deadline exceeded"},
      {"deadline, no client limit", stallBody, 0ms, 300ms, true, ErrorKind::kDeadline,
       "context deadline exceeded"},
      {"peer closes the body early", [](TestServer& s) { s.Truncated("/p", 10, "abc"); }, 5s, 0ms,
       true, ErrorKind::kEof, "unexpected EOF"},
  };
  // Each case gets a new server and a client whose timeout comes from the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    c.setup(server);
    net::HttpClient client({.timeout = c.clientTimeout});
    // A zero ctxTimeout uses the background context, which has no deadline.
    auto ctx = c.ctxTimeout.count() > 0
                   ? core::Context::WithTimeout(core::Context::Background(), c.ctxTimeout)
                   : core::Context::Background();
    const auto start = Clock::now();
    auto resp = client.Get(*ctx, net::Request{server.Url("/p"), {}, false, {}});
    // The stalls last 30 s, so finishing in under 3 s shows that the shorter of the two timers
    // ended the request.
    EXPECT_LT(Clock::now() - start, 3s);
    std::optional<core::Error> err;
    // Before the head arrives a failure is the call's error; after it, the failure is the
    // Response's bodyError.
    if (c.headArrives) {
      ASSERT_TRUE(resp.has_value()) << resp.error().what();
      err = resp->bodyError;
    } else {
      ASSERT_FALSE(resp.has_value());
      err = resp.error();
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Kind(), c.kind) << err->what();
    EXPECT_TRUE(contains(err->what(), c.text)) << err->what();
  }
}

TEST_F(HttpClientTest, ConnectionClosedWithoutAnAnswerIsEof) {
  // The handler writes nothing, so no answer arrives and the call fails as kEof with EOF in its
  // text.
  RawServer server([](int, const std::string&, RawServer&) {});
  net::HttpClient client({});
  auto resp = Get(client, server.Url("/"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().Kind(), ErrorKind::kEof) << resp.error().what();
  EXPECT_TRUE(contains(resp.error().what(), "EOF")) << resp.error().what();
}

// A 500 ms client timeout against a 10 s header delay: the call fails as kTimeout long before the
// server would answer.
TEST_F(HttpClientTest, TimeoutBeforeHeadersIsAnError) {
  TestServer server;
  server.DelayHeaders("/stall", 10s);
  net::ClientOptions options;
  options.timeout = 500ms;
  net::HttpClient client(options);
  const auto start = Clock::now();
  auto resp = Get(client, server.Url("/stall"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().Kind(), ErrorKind::kTimeout);
  EXPECT_TRUE(contains(resp.error().what(), "timeout")) << resp.error().what();
  EXPECT_LT(Clock::now() - start, 5s);
}

// The limit covers the whole request: a body that keeps trickling in still runs out.
TEST_F(HttpClientTest, TimeoutInBodyIsABodyError) {
  struct Case {
    std::string name;
    std::function<void(TestServer&)> setup;
    // Upper bound on the bytes counted before the timeout; at least one byte must also arrive.
    std::int64_t maxBytes;
  };
  // Stalled, at most the ten bytes given to StallBody can be counted. Trickling, the cap of 39
  // shows the 40-byte body did not finish, so the limit cut it off while bytes were still coming.
  const std::vector<Case> cases = {
      {"stalled", [](TestServer& s) { s.StallBody("/body", "0123456789", 1000, 10s); }, 10},
      {"trickling", [](TestServer& s) { s.SlowBody("/body", std::string(40, 'y'), 4, 100ms); }, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    c.setup(server);
    net::ClientOptions options;
    options.timeout = 500ms;
    net::HttpClient client(options);
    auto resp = Get(client, server.Url("/body"));
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_EQ(resp->status, 200);
    ASSERT_TRUE(resp->bodyError.has_value());
    EXPECT_EQ(resp->bodyError->Kind(), ErrorKind::kTimeout);
    EXPECT_TRUE(contains(resp->bodyError->what(), "timeout")) << resp->bodyError->what();
    EXPECT_GT(resp->bytes, 0);
    EXPECT_LE(resp->bytes, c.maxBytes);
  }
}

// A slow body under a 10 s limit arrives whole, so slowness alone is not an error.
TEST_F(HttpClientTest, SlowBodyWithinTheLimitArrivesWhole) {
  TestServer server;
  const std::string body(40, 'z');
  server.SlowBody("/slow", body, 8, 20ms);
  net::ClientOptions options;
  options.timeout = 10s;
  net::HttpClient client(options);
  auto resp = Get(client, server.Url("/slow"));
  ASSERT_TRUE(resp.has_value()) << resp.error().what();
  EXPECT_FALSE(resp->bodyError.has_value());
  EXPECT_EQ(resp->body, body);
}

// The head announces 1000 bytes but only ten follow: body and bytes keep those ten, and bodyError
// is kEof with unexpected EOF in its text.
TEST_F(HttpClientTest, TruncatedBodyIsUnexpectedEof) {
  TestServer server;
  server.Truncated("/short", 1000, "0123456789");
  net::HttpClient client({});
  auto resp = Get(client, server.Url("/short"));
  ASSERT_TRUE(resp.has_value()) << resp.error().what();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "0123456789");
  EXPECT_EQ(resp->bytes, 10);
  ASSERT_TRUE(resp->bodyError.has_value());
  EXPECT_EQ(resp->bodyError->Kind(), ErrorKind::kEof);
  EXPECT_TRUE(contains(resp->bodyError->what(), "unexpected EOF")) << resp->bodyError->what();
}

// Nothing is expected to listen on the port FreePort returns, so the connection is refused and
// reported as kRefused.
TEST_F(HttpClientTest, ConnectionRefused) {
  const int port = testsupport::FreePort();
  net::HttpClient client({});
  auto resp = Get(client, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().Kind(), ErrorKind::kRefused);
  EXPECT_TRUE(contains(resp.error().what(), "connection refused")) << resp.error().what();
}

// The .invalid domain is reserved and never resolves, so the lookup fails as kDns.
TEST_F(HttpClientTest, UnknownHostIsADnsError) {
  net::HttpClient client({});
  auto resp = Get(client, "http://nonexistent.invalid/x");
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().Kind(), ErrorKind::kDns) << resp.error().what();
}

// The first client verifies certificates by default and fails as kTls, with a message that starts
// with the method and the quoted URL. The second turns verifyTls off, gets the body and reports a
// nonzero TLS time.
TEST_F(HttpClientTest, SelfSignedCertificate) {
  TestServer server(TestServer::Tls::kSelfSigned);
  server.Serve("/secure", "secret");
  {
    net::HttpClient client({});
    auto resp = Get(client, server.Url("/secure"));
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().Kind(), ErrorKind::kTls);
    const std::string text = resp.error().what();
    EXPECT_TRUE(
        text.starts_with("Get \"https://127.0.0.1:" + std::to_string(server.Port()) + "/secure\""))
        << text;
    EXPECT_TRUE(contains(text, "tls:")) << text;
  }
  {
    net::ClientOptions options;
    options.verifyTls = false;
    net::HttpClient client(options);
    auto resp = Get(client, server.Url("/secure"));
    ASSERT_TRUE(resp.has_value()) << resp.error().what();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "secret");
    EXPECT_GT(resp->timings.tlsUs, 0);
  }
}

// Cancelling from another thread ends a request stuck on a server that would answer
// only after 30 s; before the head it is an error, after it a body error.
TEST_F(HttpClientTest, CancelEndsAStalledRequestPromptly) {
  struct Case {
    std::string name;
    std::function<void(TestServer&)> setup;
    bool headArrives;
  };
  const std::vector<Case> cases = {
      {"before head", [](TestServer& s) { s.DelayHeaders("/p", 30s); }, false},
      {"in body", [](TestServer& s) { s.StallBody("/p", "abc", 100, 30s); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    c.setup(server);
    net::HttpClient client({});
    auto ctx = core::Context::WithCancel(core::Context::Background());
    // The thread holds its own copy of the context pointer and cancels after 200 ms, while Get is
    // blocked on the stalled server.
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(200ms);
      ctx->Cancel();
    });
    const auto start = Clock::now();
    auto resp = client.Get(*ctx, net::Request{server.Url("/p"), {}, true, {}});
    const auto elapsed = Clock::now() - start;
    // Joined before any ASSERT can return, so the std::thread is never destroyed while joinable,
    // which would terminate the program.
    canceller.join();
    EXPECT_LT(elapsed, 2s);
    // At least 150 ms shows the request was still running when the cancel landed, and was not
    // ended early for another reason.
    EXPECT_GE(elapsed, 150ms);
    std::optional<core::Error> err;
    if (c.headArrives) {
      ASSERT_TRUE(resp.has_value()) << resp.error().what();
      EXPECT_EQ(resp->status, 200);
      err = resp->bodyError;
    } else {
      ASSERT_FALSE(resp.has_value());
      err = resp.error();
    }
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Kind(), ErrorKind::kCanceled);
    EXPECT_TRUE(contains(err->what(), "context canceled")) << err->what();
  }
}

// The context's 300 ms deadline ends the wait for headers as kDeadline, with the client built from
// default options.
TEST_F(HttpClientTest, ContextDeadlineEndsARequest) {
  TestServer server;
  server.DelayHeaders("/p", 30s);
  net::HttpClient client({});
  auto ctx = core::Context::WithTimeout(core::Context::Background(), 300ms);
  const auto start = Clock::now();
  auto resp = client.Get(*ctx, net::Request{server.Url("/p"), {}, true, {}});
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().Kind(), ErrorKind::kDeadline);
  EXPECT_TRUE(contains(resp.error().what(), "context deadline exceeded")) << resp.error().what();
}

// The context is cancelled before Get is called: the call fails as kCanceled and the server
// records no request.
TEST_F(HttpClientTest, AlreadyCancelledContextSendsNothing) {
  TestServer server;
  server.Serve("/p", "ok");
  net::HttpClient client({});
  auto ctx = core::Context::WithCancel(core::Context::Background());
  ctx->Cancel();
  auto resp = client.Get(*ctx, net::Request{server.Url("/p"), {}, true, {}});
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().Kind(), ErrorKind::kCanceled);
  EXPECT_TRUE(server.Requests().empty());
}

// Two calls on one client, the second over the first's connection. The host is a literal IP, so
// DNS time is 0 for both, and plain HTTP gives 0 TLS time. The reused connection reports no
// connect time and an empty remoteAddr.
TEST_F(HttpClientTest, SecondRequestReusesTheConnection) {
  TestServer server;
  server.Serve("/one", "1");
  server.Serve("/two", "2");
  net::HttpClient client({});
  auto first = Get(client, server.Url("/one"));
  auto second = Get(client, server.Url("/two"));
  ASSERT_TRUE(first.has_value()) << first.error().what();
  ASSERT_TRUE(second.has_value()) << second.error().what();

  EXPECT_TRUE(first->timings.newConnection);
  EXPECT_EQ(first->remoteAddr, "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(first->timings.dnsUs, 0);
  EXPECT_EQ(first->timings.tlsUs, 0);
  EXPECT_GT(first->timings.firstByteUs, 0);
  EXPECT_GE(first->timings.totalUs, first->timings.firstByteUs);

  EXPECT_FALSE(second->timings.newConnection);
  EXPECT_EQ(second->remoteAddr, "");
  EXPECT_EQ(second->timings.dnsUs, 0);
  EXPECT_EQ(second->timings.connectUs, 0);
  EXPECT_EQ(second->timings.tlsUs, 0);
  EXPECT_EQ(second->body, "2");
}

// Each bad URL must give a nonempty error; only the cases with wantText also check its wording.
TEST_F(HttpClientTest, InvalidUrlsAreErrors) {
  struct Case {
    std::string url;
    std::string wantText;  // empty: any message
  };
  const std::vector<Case> cases = {
      {"not a url", ""},
      {"ftp://x/y", "unsupported protocol scheme"},
      {"", ""},
      {"http://", ""},
      {"http://[::1/x", ""},
      {"file:///etc/passwd", "unsupported protocol scheme"},
  };
  net::HttpClient client({});
  for (const auto& c : cases) {
    SCOPED_TRACE("url: \"" + c.url + "\"");
    auto resp = Get(client, c.url);
    ASSERT_FALSE(resp.has_value());
    const std::string text = resp.error().what();
    EXPECT_FALSE(text.empty());
    if (!c.wantText.empty()) {
      EXPECT_TRUE(contains(text, c.wantText)) << text;
    }
  }
}

// /held waits up to a second (100 x 10 ms) for /fast to arrive, which can happen only if both run
// at the same time. Answers come back in request order, and the ftp URL fails on its own without
// stopping the others. First-byte times count from each request's own start, so /held's is at
// least its 300 ms sleep and /fast's is lower.
TEST_F(HttpClientTest, GetAllRunsRequestsTogetherEachTimedFromItsOwnStart) {
  TestServer server;
  std::atomic<bool> fastArrived{false};
  std::atomic<bool> fastSeenWhileHeld{false};
  server.Handle("/held", [&](const httplib::Request&, httplib::Response& res) {
    // Held until the other request has been answered, as a blocking reload waits for a
    // part: run one after the other, this would never see it.
    for (int i = 0; i < 100 && !fastArrived.load(); ++i) server.Sleep(10ms);
    fastSeenWhileHeld = fastArrived.load();
    server.Sleep(300ms);
    res.set_content("held", "text/plain");
  });
  server.Handle("/fast", [&](const httplib::Request&, httplib::Response& res) {
    fastArrived = true;
    res.set_content("fast", "text/plain");
  });
  net::HttpClient client({});
  const std::vector<net::Request> requests = {
      net::Request{server.Url("/held"), {}, true, {}},
      net::Request{server.Url("/fast"), {}, true, {}},
      net::Request{"ftp://x/y", {}, true, {}},
  };
  auto answers = client.GetAll(*core::Context::Background(), requests);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].has_value()) << answers[0].error().what();
  ASSERT_TRUE(answers[1].has_value()) << answers[1].error().what();
  EXPECT_TRUE(fastSeenWhileHeld);
  EXPECT_EQ(answers[0]->body, "held");
  EXPECT_EQ(answers[1]->body, "fast");
  // HTTP/1.1 cannot share a connection between two requests in flight.
  EXPECT_TRUE(answers[0]->timings.newConnection);
  EXPECT_TRUE(answers[1]->timings.newConnection);
  EXPECT_GE(answers[0]->timings.firstByteUs, 300'000);
  EXPECT_LT(answers[1]->timings.firstByteUs, answers[0]->timings.firstByteUs);
  ASSERT_FALSE(answers[2].has_value());
  EXPECT_TRUE(contains(answers[2].error().what(), "unsupported protocol scheme"));

  // The handles go back to single requests as they were.
  auto again = Get(client, server.Url("/fast"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body, "fast");
}

// Headers for /held are delayed 30 s; cancelling at 300 ms must end GetAll within 2 s and leave
// that answer a kCanceled error. The answer for /fast is not checked.
TEST_F(HttpClientTest, GetAllCancelledWhileOneIsHeldEndsItAsCancelled) {
  TestServer server;
  server.Serve("/fast", "fast", "text/plain");
  server.DelayHeaders("/held", 30s);
  net::HttpClient client({});
  auto ctx = core::Context::WithCancel(core::Context::Background());
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx->Cancel();
  });
  const std::vector<net::Request> requests = {
      net::Request{server.Url("/fast"), {}, true, {}},
      net::Request{server.Url("/held"), {}, true, {}},
  };
  const auto start = Clock::now();
  auto answers = client.GetAll(*ctx, requests);
  canceller.join();
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_EQ(answers.size(), 2u);
  // If /held unexpectedly got a Response, the message shows its status and byte count.
  ASSERT_FALSE(answers[1].has_value()) << answers[1]->status << " " << answers[1]->bytes;
  EXPECT_EQ(answers[1].error().Kind(), ErrorKind::kCanceled);
}

}  // namespace
