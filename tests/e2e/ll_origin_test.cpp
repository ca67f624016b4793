// The sample origin's low-latency replay, straight and through nginx as an HTTP/2 TLS edge:
// what the low-latency end-to-end runs and benchmarks stand on.
#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hls/lowlatency.hpp"
#include "hls/manifest.hpp"
#include "parse/fmp4.hpp"
#include "parse/init.hpp"
#include "support/nginx.hpp"
#include "support/sample_origin.hpp"

namespace {

using testsupport::NginxEdge;
using testsupport::SampleOrigin;

constexpr const char* kVideo = "/fmp4/240p/index.m3u8";

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  long version = 0;  // CURLINFO_HTTP_VERSION
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

/// GET through libcurl: HTTP/2 offered by ALPN on https, verified against `caFile`.
Answer fetch(const std::string& url, const std::string& caFile = "") {
  Answer a;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  auto onBody = +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  auto onHeader = +[](char* data, size_t size, size_t n, void* out) {
    std::string_view line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      (*static_cast<std::map<std::string, std::string>*>(out))[name] = std::string(value);
    }
    return size * n;
  };
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  if (!caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &a.headers);
  a.code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_getinfo(curl.get(), CURLINFO_HTTP_VERSION, &a.version);
  return a;
}

hls::MediaPlaylist parseMedia(const std::string& url, const Answer& a) {
  EXPECT_EQ(a.status, 200) << url << "\n" << a.body;
  auto parsed = hls::ParseMediaPlaylist(url, a.body);
  EXPECT_FALSE(parsed.error.has_value()) << parsed.error->what();
  EXPECT_TRUE(parsed.playlist.Warnings.empty()) << a.body;
  return parsed.playlist;
}

struct PartId {
  std::int64_t sequence = 0;
  std::int64_t index = 0;
};

PartId hintOf(const hls::MediaPlaylist& p) {
  EXPECT_EQ(p.PreloadHints.size(), 1u);
  if (p.PreloadHints.empty()) return {};
  return {p.PreloadHints.front().Sequence, p.PreloadHints.front().Index};
}

bool lists(const hls::MediaPlaylist& p, PartId id) {
  for (const auto& part : p.Parts) {
    if (part.Sequence == id.sequence && part.Index == id.index) return true;
  }
  return false;
}

std::string blocking(const std::string& url, PartId id, const std::string& more = "") {
  return fmt::format("{}?_HLS_msn={}&_HLS_part={}{}", url, id.sequence, id.index, more);
}

/// The playlist just after a part came out (its hinted part, fetched and so waited for): for
/// about a part target from here nothing changes, so what a test asks next meets the state it
/// read.
hls::MediaPlaylist settled(const std::string& url) {
  const auto live = parseMedia(url, fetch(url));
  if (!live.PreloadHints.empty()) {
    EXPECT_EQ(fetch(live.PreloadHints.front().URL.str()).status, 200);
  }
  return parseMedia(url, fetch(url));
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A blocking reload for the hinted part comes back once the part is out, listing it and the
// next hint; the hinted part, asked for before it is out, is served when it is, and reads as
// the fragment that follows on from the part before it.
TEST(LowLatencyOriginTest, HoldsReloadsAndHintedPartsUntilThePartIsOut) {
  SampleOrigin origin({"--low-latency"});
  const std::string url = origin.Url(kVideo);
  const auto first = parseMedia(url, fetch(url));
  ASSERT_TRUE(first.ServerControl.has_value());
  EXPECT_TRUE(first.ServerControl->CanBlockReload);
  EXPECT_EQ(first.ServerControl->PartHoldBack, 1.5);
  EXPECT_EQ(first.ServerControl->CanSkipUntil, 12.0);
  EXPECT_EQ(first.PartTarget, 0.5);
  const PartId hinted = hintOf(first);
  ASSERT_FALSE(lists(first, hinted));

  const auto before = std::chrono::steady_clock::now();
  const Answer held = fetch(blocking(url, hinted));
  const auto clientUs = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - before)
                            .count();
  const auto reloaded = parseMedia(url, held);
  EXPECT_TRUE(lists(reloaded, hinted));
  const long long heldUs = std::atoll(held.Header("x-origin-held-us").c_str());
  EXPECT_GT(heldUs, 0);
  EXPECT_LE(heldUs, clientUs);

  // The new hint is the part after the one waited for, not out yet.
  const PartId next = hintOf(reloaded);
  EXPECT_TRUE(next.sequence == hinted.sequence
                  ? next.index == hinted.index + 1
                  : next.sequence == hinted.sequence + 1 && next.index == 0);
  const std::string partUrl = reloaded.PreloadHints.front().URL.str();
  const Answer part = fetch(partUrl);
  ASSERT_EQ(part.status, 200);
  EXPECT_GT(std::atoll(part.Header("x-origin-held-us").c_str()), 0);  // hinted: waited for
  const double published = std::atof(part.Header("x-origin-published-ms").c_str());
  EXPECT_GT(published, 0);
  EXPECT_LE(published, wallMs() + 1);

  const Answer init = fetch(origin.Url("/fmp4/240p/init.mp4"));
  auto info = parse::ParseInit(
      parse::Bytes(reinterpret_cast<const std::uint8_t*>(init.body.data()), init.body.size()));
  ASSERT_TRUE(info.has_value());
  const parse::FMP4Parser reader(*parse::TimingTrack(*info));
  auto read = [&](const std::string& body) {
    return reader.Parse(
        parse::Bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  };
  const Answer previous = fetch(reloaded.Parts.back().URL.str());
  auto prev = read(previous.body);
  auto got = read(part.body);
  ASSERT_TRUE(prev.has_value() && got.has_value());
  if (next.index > 0) {
    EXPECT_EQ(static_cast<std::uint64_t>(got->BaseDecodeTime),
              static_cast<std::uint64_t>(prev->BaseDecodeTime) + prev->DurationTicks);
  }
  EXPECT_EQ(got->DurationTicks, 45000u);  // 0.5 s at 90 kHz
  EXPECT_EQ(got->StartsWithKeyframe, next.index == 0);
}

TEST(LowLatencyOriginTest, RefusesReloadsItCannotHold) {
  SampleOrigin origin({"--low-latency"});
  const std::string url = origin.Url(kVideo);
  const auto live = settled(url);
  const std::int64_t writing = live.NextSequence();
  struct Case {
    std::string query;
    long status;
  };
  const Case cases[] = {
      {"_HLS_part=1", 400},                            // a part without a segment
      {fmt::format("_HLS_msn={}", writing + 2), 400},  // past the next two segments
      {fmt::format("_HLS_msn={}&_HLS_part=1", writing + 3), 400},
      {"_HLS_msn=-1", 400},
      {"_HLS_msn=x", 400},
      {fmt::format("_HLS_msn={}&_HLS_part=0", writing - 2), 200},  // long out: at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer a = fetch(url + "?" + c.query);
    EXPECT_EQ(a.status, c.status) << a.body;
  }
  EXPECT_EQ(fetch(origin.Url("/fmp4/240p/part_5_9.m4s")).status, 404);  // 4 parts a segment
  EXPECT_EQ(fetch(origin.Url(fmt::format("/fmp4/240p/part_{}_0.m4s", writing + 3))).status, 404);
}

// A delta update merged with the full playlist of the same moment is that playlist.
TEST(LowLatencyOriginTest, DeltaUpdateMergesIntoTheFullPlaylist) {
  SampleOrigin origin({"--low-latency"});
  const std::string url = origin.Url(kVideo);
  // Both answered once the same part is out, so both describe the same moment.
  const PartId hinted = hintOf(parseMedia(url, fetch(url)));
  const auto full = parseMedia(url, fetch(blocking(url, hinted)));
  const auto delta = parseMedia(url, fetch(blocking(url, hinted, "&_HLS_skip=YES")));
  ASSERT_TRUE(delta.Skip.has_value());
  EXPECT_GT(delta.Skip->SkippedSegments, 0);
  EXPECT_LT(delta.Segments.size(), full.Segments.size());

  auto merged = hls::MergeDelta(full, delta);
  ASSERT_TRUE(merged.has_value()) << merged.error().what();
  EXPECT_FALSE(merged->Skip.has_value());
  ASSERT_EQ(merged->Segments.size(), full.Segments.size());
  for (std::size_t i = 0; i < full.Segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(merged->Segments[i].Sequence, full.Segments[i].Sequence);
    EXPECT_EQ(merged->Segments[i].URL.view(), full.Segments[i].URL.view());
    EXPECT_EQ(std::optional<hls::TimePoint>(merged->Segments[i].ProgramDateTime),
              std::optional<hls::TimePoint>(full.Segments[i].ProgramDateTime));
  }
}

// Every other rendition of the master is reported, and a blocking reload for the part a
// report names is answered at once with that part.
TEST(LowLatencyOriginTest, ReportsTheOtherRenditions) {
  SampleOrigin origin({"--low-latency"});
  const std::string url = origin.Url(kVideo);
  const auto live = parseMedia(url, fetch(url));
  std::vector<std::string> reported;
  for (const auto& r : live.RenditionReports) reported.push_back(r.URL.str());
  EXPECT_EQ(reported, (std::vector<std::string>{origin.Url("/fmp4/audio/index.m3u8"),
                                                origin.Url("/fmp4/360p/index.m3u8"),
                                                origin.Url("/fmp4/480p/index.m3u8")}));
  for (const auto& r : live.RenditionReports) {
    SCOPED_TRACE(r.URL.str());
    ASSERT_TRUE(r.LastMsn && r.LastPart);
    const PartId last{*r.LastMsn, *r.LastPart};
    const Answer a = fetch(blocking(r.URL.str(), last));
    EXPECT_TRUE(lists(parseMedia(r.URL.str(), a), last));
    EXPECT_LT(std::atoll(a.Header("x-origin-held-us").c_str()), 100'000);
  }
}

// Each fault, seen where a client sees it.
TEST(LowLatencyOriginTest, FaultsShowWhereAClientLooks) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const SampleOrigin&)> check;
  };
  // After a blocking reload the hint is the part due one part target from now.
  auto synced = [](const std::string& url) {
    const PartId hinted = hintOf(parseMedia(url, fetch(url)));
    return parseMedia(url, fetch(blocking(url, hinted)));
  };
  // How long after its media ends the last part of the last whole segment came out, in ms.
  auto lateness = [&](const SampleOrigin& origin) {
    const std::string url = origin.Url(kVideo);
    const auto live = synced(url);
    const auto& seg = live.Segments.back();
    const auto parts = live.PartsOf(seg.Sequence);
    EXPECT_EQ(parts.size(), 4u);
    if (parts.empty()) return 0.0;
    const Answer a = fetch(parts.back().URL.str());
    const auto pdt = std::optional<hls::TimePoint>(seg.ProgramDateTime);
    EXPECT_TRUE(pdt.has_value());
    const double endMs =
        std::chrono::duration<double, std::milli>(pdt.value_or(hls::TimePoint{}).time_since_epoch())
            .count() +
        2000;
    return std::atof(a.Header("x-origin-published-ms").c_str()) - endMs;
  };
  const Case cases[] = {
      {"on time", {}, [&](const SampleOrigin& o) { EXPECT_NEAR(lateness(o), 0, 1); }},
      {"late parts",
       {"--ll-late-ms", "1500"},
       [&](const SampleOrigin& o) { EXPECT_NEAR(lateness(o), 1500, 1); }},
      {"ignore block",
       {"--ll-ignore-block"},
       [&](const SampleOrigin& o) {
         const std::string url = o.Url(kVideo);
         const PartId hinted = hintOf(settled(url));
         const Answer a = fetch(blocking(url, hinted));
         EXPECT_FALSE(lists(parseMedia(url, a), hinted));
         EXPECT_FALSE(a.Header("x-origin-held-us").empty());
       }},
      {"slow hold",
       {"--ll-slow-hold"},
       [&](const SampleOrigin& o) {
         const std::string url = o.Url(kVideo);
         const PartId hinted = hintOf(parseMedia(url, fetch(url)));
         const Answer a = fetch(blocking(url, hinted));
         EXPECT_TRUE(lists(parseMedia(url, a), hinted));
         EXPECT_GT(std::atoll(a.Header("x-origin-held-us").c_str()), 3 * 2'000'000);
       }},
      {"hint 404",
       {"--ll-hint-404"},
       [&](const SampleOrigin& o) {
         const auto live = synced(o.Url(kVideo));
         EXPECT_EQ(fetch(live.PreloadHints.front().URL.str()).status, 404);
         EXPECT_EQ(fetch(live.Parts.back().URL.str()).status, 200);  // parts out are served
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--low-latency"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SampleOrigin origin(args);
    c.check(origin);
  }
}

// nginx as the HTTP/2 TLS edge: HTTP/2 by ALPN, verified with the edge's CA file, held
// reloads and stamps passed through; under /stripped/ the cache without the query answers a
// blocking reload with the playlist it kept for another.
TEST(LowLatencyEdgeTest, PassesHeldReloadsOverHttp2AndStripsTheQueryWhereAsked) {
  testsupport::BypassProxyForLoopback();
  SampleOrigin origin({"--low-latency"});
  NginxEdge edge(origin.Url(""));

  const std::string url = edge.Url(kVideo);
  EXPECT_EQ(fetch(url).code, CURLE_PEER_FAILED_VERIFICATION);  // not without its CA
  const Answer live = fetch(url, edge.CaFile());
  ASSERT_EQ(live.code, CURLE_OK);
  EXPECT_EQ(live.version, static_cast<long>(CURL_HTTP_VERSION_2_0));
  const PartId hinted = hintOf(parseMedia(url, live));
  const Answer held = fetch(blocking(url, hinted), edge.CaFile());
  EXPECT_EQ(held.version, static_cast<long>(CURL_HTTP_VERSION_2_0));
  const auto reloaded = parseMedia(url, held);
  EXPECT_TRUE(lists(reloaded, hinted));
  EXPECT_FALSE(held.Header("x-origin-held-us").empty());
  const Answer part = fetch(reloaded.PreloadHints.front().URL.str(), edge.CaFile());
  EXPECT_EQ(part.status, 200);
  EXPECT_FALSE(part.Header("x-origin-published-ms").empty());

  const std::string stripped = edge.StrippedUrl(kVideo);
  const PartId wanted = hintOf(parseMedia(stripped, fetch(stripped, edge.CaFile())));
  // Fresh in the cache from the plain request just made: the blocking reload is answered
  // with that playlist, without the part it asked for.
  const Answer stale = fetch(blocking(stripped, wanted), edge.CaFile());
  EXPECT_EQ(stale.Header("x-cache-status"), "HIT");
  EXPECT_FALSE(lists(parseMedia(stripped, stale), wanted));
}

}  // namespace
