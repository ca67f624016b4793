// The origin's response shapers together: each case turns on two that meet on one request,
// so a shaper run out of its place answers differently.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sample_origin/origin.hpp"

namespace origin {
namespace {

// A segment of the TS ladder's 240p rendition, used by the gate, redirect, fault and cache cases.
constexpr const char* kSegment = "/ts/240p/segment_000.ts";
constexpr const char* kMedia = "/ts/240p/index.m3u8";
// Marks a header that must be missing. The comparison is by pointer, so any other value, even an
// empty string, means the header must equal that text.
constexpr const char* kAbsent = nullptr;

// One request in a case and what its response must show. Steps run in order against the same
// server, so fault counters, cache contents and the cookie carry over from one step to the next.
struct Step {
  std::string path;
  bool withCookie = false;  // send the cookie the master playlist handed out
  bool acceptGzip = false;
  // Steps that name no status expect 200.
  int status = 200;
  std::vector<std::pair<std::string, const char*>> headers{};  // kAbsent: must not be sent
  std::string bodyHas{};                                       // in the decoded body
};

struct Case {
  const char* name;
  // Edits Options before the server is built, turning on the shapers the case needs.
  std::function<void(Options&)> set;
  std::vector<Step> steps;
};

/// The sample stream served in-process on a free port for one case.
class Served {
 public:
  // Load and Bind finish before the serving thread starts, so the port is known when the
  // constructor returns; a failed Bind leaves port 0, which the test asserts against.
  explicit Served(Options opt) : origin_(std::move(opt)) {
    EXPECT_TRUE(origin_.Load());
    port_ = origin_.Bind().value_or(0);
    thread_ = std::thread([this] { origin_.Run(); });
  }
  ~Served() {
    // Stop is called before join so that Run, running on thread_, can return and the join can
    // complete.
    origin_.Stop();
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  Origin origin_;
  int port_ = 0;
  std::thread thread_;
};

// Each case turns on two shapers that disagree about one request, so the expected status and
// headers show which of them answers first.
TEST(OriginShapersTest, ApplyInTheirOrder) {
  const Case cases[] = {
      {"the gate refuses before the fault schedule counts",
       [](Options& o) {
         // The uncookied 403 carries no fault header, and the cookied requests then get 200 and
         // 503 in turn, so the gate's refusal did not advance the failEvery count.
         o.cookieGate = true;
         o.faults.failEvery = 2;
       },
       {{.path = "/master.m3u8", .bodyHas = "#EXT-X-STREAM-INF"},
        {.path = kSegment, .status = 403, .headers = {{"X-Origin-Fault", kAbsent}}},
        {.path = kSegment, .withCookie = true},
        {.path = kSegment,
         .withCookie = true,
         .status = 503,
         .headers = {{"X-Origin-Fault", "fail"}}}}},
      {"a redirect answers before the gate",
       [](Options& o) {
         // The 302 reaches a client without a cookie; only the redirected path under /s meets the
         // gate and gets 403.
         o.cookieGate = true;
         o.redirectSegments = true;
       },
       {{.path = kSegment, .status = 302, .headers = {{"Location", "/s/ts/240p/segment_000.ts"}}},
        {.path = "/s/ts/240p/segment_000.ts", .status = 403}}},
      {"a failed response neither enters the cache nor says it was cached",
       [](Options& o) {
         // The 503 carries neither X-Cache nor Cache-Control, and the third request still hits, so
         // the failure did not replace the cached copy.
         o.cache = true;
         o.faults.failEvery = 2;
       },
       {{.path = kSegment,
         .headers = {{"X-Cache", "MISS"}, {"Cache-Control", "public, max-age=86400"}}},
        {.path = kSegment,
         .status = 503,
         .headers = {{"X-Cache", kAbsent}, {"Cache-Control", kAbsent}}},
        {.path = kSegment, .headers = {{"X-Cache", "HIT"}}}}},
      {"gzip packs the playlist with its key tag",
       [](Options& o) {
         o.aes128 = true;
         // Any 16-byte key will do, because only the playlist's key tag is inspected.
         o.aesKey = std::string(16, 'k');
         o.gzip = true;
       },
       {{.path = kMedia,
         .acceptGzip = true,
         .headers = {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}},
         .bodyHas = "#EXT-X-KEY:METHOD=AES-128"},
        {.path = kMedia,
         .headers = {{"Content-Encoding", kAbsent}, {"Vary", "Accept-Encoding"}},
         .bodyHas = "#EXT-X-KEY:METHOD=AES-128"}}},
      {"gzip packs the live window, which caches hold for a second",
       [](Options& o) {
         // The live media playlist gets max-age=1 even when gzipped, while the master keeps
         // max-age=60.
         o.live = true;
         o.gzip = true;
       },
       {{.path = kMedia,
         .acceptGzip = true,
         .headers = {{"Content-Encoding", "gzip"}, {"Cache-Control", "max-age=1"}},
         .bodyHas = "#EXT-X-PROGRAM-DATE-TIME"},
        {.path = "/master.m3u8", .headers = {{"Cache-Control", "max-age=60"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options opt;
    opt.root = QUORVEL_SOURCE_DIR "/examples/sample-stream";
    c.set(opt);
    Served served(opt);
    ASSERT_GT(served.Port(), 0);
    httplib::Client client("127.0.0.1", served.Port());
    std::string cookie;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.path);
      // Identity is requested explicitly when gzip is not wanted, so those steps must get an
      // uncompressed body.
      httplib::Headers headers{{"Accept-Encoding", s.acceptGzip ? "gzip" : "identity"}};
      if (s.withCookie) headers.emplace("Cookie", cookie);
      const auto res = client.Get(s.path, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, s.status);
      for (const auto& [name, value] : s.headers) {
        if (value == kAbsent) {
          EXPECT_FALSE(res->has_header(name)) << name << ": " << res->get_header_value(name);
        } else {
          EXPECT_EQ(res->get_header_value(name), value) << name;
        }
      }
      // An empty bodyHas always passes, because find of an empty string returns 0.
      EXPECT_NE(res->body.find(s.bodyHas), std::string::npos) << res->body;
      // Only the name=value part before the first semicolon is kept, and later steps with
      // withCookie send the latest one.
      if (const auto set = res->get_header_value("Set-Cookie"); !set.empty()) {
        cookie = set.substr(0, set.find(';'));
      }
    }
  }
}

// Each option switches on its shaper by itself, so that no flag depends on another to work.
TEST(OriginShapersTest, OptionsSwitchThemOn) {
  using namespace std::chrono_literals;
  struct Row {
    const char* name;
    std::function<void(Options&)> set;
    // These are the names ActiveShapers reports, in running order. A stall length without
    // stallEvery reports nothing, while latency alone counts as faults.
    std::vector<std::string_view> active;
  };
  const Row rows[] = {
      {"nothing asked", [](Options&) {}, {}},
      {"playlist redirect", [](Options& o) { o.redirectPlaylists = true; }, {"redirect"}},
      {"segment redirect", [](Options& o) { o.redirectSegments = true; }, {"redirect"}},
      {"cookie gate", [](Options& o) { o.cookieGate = true; }, {"cookie gate"}},
      {"aes-128", [](Options& o) { o.aes128 = true; }, {"aes-128"}},
      {"live", [](Options& o) { o.live = true; }, {"live window"}},
      {"fail", [](Options& o) { o.faults.failEvery = 3; }, {"faults"}},
      {"truncate", [](Options& o) { o.faults.truncateEvery = 3; }, {"faults"}},
      {"stall", [](Options& o) { o.faults.stallEvery = 3; }, {"faults"}},
      {"latency alone", [](Options& o) { o.faults.latency = 5ms; }, {"faults"}},
      {"a stall length alone injects nothing", [](Options& o) { o.faults.stall = 5ms; }, {}},
      {"cache", [](Options& o) { o.cache = true; }, {"cache"}},
      {"fixed rate", [](Options& o) { o.faults.rateKbps = 800; }, {"pacing"}},
      {"rate schedule alone",
       [](Options& o) { o.faults.rateSchedule = {{.at = 0ms, .kbps = 800}}; },
       {"pacing"}},
      {"gzip", [](Options& o) { o.gzip = true; }, {"gzip"}},
      {"everything, in order",
       [](Options& o) {
         // The chained assignment sets six flags at once; the expected list then fixes the order
         // in which all eight shapers run.
         o.redirectSegments = o.cookieGate = o.aes128 = o.live = o.cache = o.gzip = true;
         o.faults.failEvery = 2;
         o.faults.rateKbps = 800;
       },
       {"redirect", "cookie gate", "aes-128", "live window", "faults", "cache", "pacing", "gzip"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Options opt;
    r.set(opt);
    // Only constructs an Origin and reads its shaper list; no Load or server is involved.
    EXPECT_EQ(Origin(opt).ActiveShapers(), r.active);
  }
}

}  // namespace
}  // namespace origin
