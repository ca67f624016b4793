// What --detail adds to the reports: connection phases, protocol, codecs, the
// connections summary, the codec check and the live run's blind spots.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/console.hpp"
#include "output/json_report.hpp"
#include "output/stats.hpp"

namespace {

using Json = nlohmann::ordered_json;
using model::SegmentStats;

// A successful 1000-byte HTTP/1.1 row. A negative phase time means the phase did not happen. Any
// connect time of zero or more marks the row as a new connection.
SegmentStats Row(std::int64_t seq, std::int32_t dns, std::int32_t connect, std::int32_t tls) {
  SegmentStats s;
  s.Sequence = seq;
  s.URL = "https://edge.example/seg" + std::to_string(seq) + ".ts";
  s.HTTPStatus = 200;
  s.Size = 1000;
  s.NewConnection = connect >= 0;
  s.DNSMs = dns;
  s.ConnectMs = connect;
  s.TLSMs = tls;
  s.Protocol = model::Protocol::kHTTP11;
  return s;
}

// Wraps the rows in a run and calls CalcSummary, so the summary, including the connections
// figures, is derived from them.
model::Run Measured(std::vector<SegmentStats> rows) {
  model::Run st;
  st.URL = "https://edge.example/master.m3u8";
  *st.Segments = std::move(rows);
  st.CalcSummary();
  return st;
}

// Builds the JSON report and parses it in an order-keeping object, so key order can be checked. A
// failed build records a test failure and yields null JSON.
Json Document(const model::Run& st, output::ReportOptions options) {
  auto text = output::JSON::BuildReport(st, options);
  EXPECT_TRUE(text.has_value());
  return text ? Json::parse(*text) : Json();
}

TEST(DetailReport, PhasesOnlyWhereTheyTookPlace) {
  SegmentStats first = Row(1, 12, 3, 25);
  first.Inspection =
      parse::SegmentAnalysis{.Container = "ts", .VideoCodec = "H.264", .AudioCodec = "AAC"};
  // An address literal: connect and TLS, no lookup. Plain HTTP: no TLS.
  const auto st = Measured({first, Row(2, -1, -1, -1), Row(3, -1, 4, 30), Row(4, 9, 2, -1)});
  const Json doc = Document(st, {.Detail = true, .ParseSegments = true});
  const Json& rows = doc["segments"];
  // Keys after http_status, row by row. A phase appears only where its time is non-negative,
  // protocol always appears, and codecs appear only on the inspected row.
  const std::vector<std::vector<std::string>> want = {
      {"dns_ms", "connect_ms", "tls_ms", "protocol", "video_codec", "audio_codec"},
      {"protocol"},
      {"connect_ms", "tls_ms", "protocol"},
      {"dns_ms", "connect_ms", "protocol"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> keys;
    bool after = false;
    for (const auto& [k, v] : rows[i].items()) {
      // Keys up to and including http_status are the base row; only the keys after it are counted
      // as detail.
      if (k == "http_status") after = true;
      if (after && k != "http_status") keys.push_back(k);
    }
    EXPECT_EQ(keys, want[i]);
  }
  EXPECT_EQ(rows[0]["dns_ms"], 12);
  EXPECT_EQ(rows[0]["protocol"], "HTTP/1.1");
  EXPECT_EQ(rows[0]["video_codec"], "H.264");

  const Json& c = doc["summary"]["connections"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"new", "reused_pct", "dns_avg_ms", "dns_p95_ms",
                                            "connect_avg_ms", "connect_p95_ms", "tls_avg_ms",
                                            "tls_p95_ms"}));
  // Three rows have a connect time, so there are three new connections and one reused out of four,
  // which is 25%.
  EXPECT_EQ(c["new"], 3);
  EXPECT_EQ(c["reused_pct"], 25);
  EXPECT_EQ(c["dns_avg_ms"], 10.5);  // over the two lookups only
  EXPECT_EQ(c["dns_p95_ms"], 12);
  EXPECT_EQ(c["connect_avg_ms"], 3);  // (3 + 4 + 2) / 3
  // TLS happened only on rows 1 and 3, so the p95 over 25 and 30 is 30.
  EXPECT_EQ(c["tls_p95_ms"], 30);
  EXPECT_EQ(doc["summary"]["codecs_found"], (Json{"H.264", "AAC"}));
  // The summary's own keys come first, unchanged.
  EXPECT_EQ(doc["summary"].begin().key(), "segments_fetched");
}

TEST(DetailReport, WithoutTheFlagNothingIsAdded) {
  SegmentStats first = Row(1, 12, 3, 25);
  first.Inspection = parse::SegmentAnalysis{.Container = "ts", .VideoCodec = "H.264"};
  auto st = Measured({first});
  st.Live = std::make_shared<model::LiveStats>();
  st.Live->PlaylistRefreshCount = 3;
  st.Live->ReloadFailures = 2;
  st.Live->LastReloadError = "HTTP 503: Service Unavailable";
  const std::string text = *output::JSON::BuildReport(st, {.ParseSegments = true});
  // Parsing is on but detail is off, so none of these keys may appear anywhere in the text.
  for (const char* key :
       {"dns_ms", "connect_ms", "tls_ms", "protocol", "video_codec", "connections", "codecs_found",
        "reload_failures", "segments_missed", "last_reload_error"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(text, *output::JSON::BuildReport(st));
  const std::string report = output::Console(true).FormatFinal(st);
  EXPECT_EQ(report.find("Connections:"), std::string::npos);
  EXPECT_EQ(report.find("Reload Failures:"), std::string::npos);
}

TEST(DetailReport, LiveRunSaysWhenItWasBlind) {
  // A connection with no lookup and no TLS; only the live block matters here.
  auto st = Measured({Row(1, -1, 1, -1)});
  st.Live = std::make_shared<model::LiveStats>();
  st.Live->ReloadFailures = 4;
  st.Live->SegmentsMissed = 2;
  st.Live->LastReloadError = "HTTP 503: Service Unavailable";
  // No reload got through, yet the block is there to say so.
  const Json live = Document(st, {.Detail = true})["live"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : live.items()) keys.push_back(k);
  // Detail appends reload_failures, segments_missed and last_reload_error after the live block's
  // regular keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"playlist_refresh_avg_ms", "segments_behind_live",
                                            "latency_estimate_s", "reload_failures",
                                            "segments_missed", "last_reload_error"}));
  EXPECT_EQ(live["segments_missed"], 2);
  // Console's second argument carries the detail option, which adds the three reload lines to the
  // live section.
  const std::string report = output::Console(true, {.Detail = true}).FormatFinal(st);
  EXPECT_NE(report.find("  Reload Failures:    4\n"
                        "  Segments Missed:    2\n"
                        "  Last Reload Error:  HTTP 503: Service Unavailable\n"),
            std::string::npos)
      << report;
}

TEST(DetailReport, ConnectionsSectionFollowsTheSummary) {
  const auto st = Measured({Row(1, 12, 3, 25), Row(2, -1, -1, -1)});
  const std::string report = output::Console(true, {.Detail = true}).FormatFinal(st);
  // One new and one reused connection give 50% reused. Each phase's avg and p95 come from its
  // single sample.
  const std::string want =
      "\nConnections:\n"
      "  New Connections:   1\n"
      "  Reused:            50%\n"
      "  DNS:               12 ms avg, 12 ms p95\n"
      "  Connect:           3 ms avg, 3 ms p95\n"
      "  TLS:               25 ms avg, 25 ms p95\n";
  const auto at = report.find(want);
  ASSERT_NE(at, std::string::npos) << report;
  EXPECT_LT(report.find("Segment Fetch Summary:"), at);
  // The section must come before the infrastructure heading when that heading exists, and
  // otherwise anywhere before the end.
  EXPECT_LT(at, report.find("Infrastructure:") == std::string::npos
                    ? report.size()
                    : report.find("Infrastructure:"));
}

TEST(CodecCheck, FamiliesAgainstTheDeclaration) {
  struct Case {
    const char* name;
    std::vector<std::string> found;
    const char* declared;
    std::vector<std::string> want;
  };
  // Each found family is checked against the comma-separated CODECS list, and spaces after commas
  // are allowed. An unmatched family yields one message naming its lowercase tag (hevc, ac-3,
  // ec-3). An empty declaration, or a family no entry can name, yields none.
  const std::vector<Case> cases = {
      {"declared", {"H.264", "AAC"}, "avc1.64001e,mp4a.40.2", {}},
      {"avc3 is H.264 too", {"H.264"}, "avc3.640028", {}},
      {"hev1 and hvc1", {"H.265"}, "hev1.1.6.L93.B0", {}},
      {"hevc under avc",
       {"H.265", "AAC"},
       "avc1.64001e,mp4a.40.2",
       {"segments carry hevc but CODECS declares avc1.64001e,mp4a.40.2"}},
      {"undeclared audio",
       {"H.264", "AC-3"},
       "avc1.64001e",
       {"segments carry ac-3 but CODECS declares avc1.64001e"}},
      {"e-ac-3 is not ac-3", {"E-AC-3"}, "ac-3", {"segments carry ec-3 but CODECS declares ac-3"}},
      {"spaces after commas", {"AAC"}, "avc1.4d401f, mp4a.40.5", {}},
      {"nothing declared", {"H.265"}, "", {}},
      {"families no entry can name", {"MP3", "MPEG-2"}, "avc1.64001e", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model::CodecMismatches(c.found, c.declared), c.want);
  }
}

}  // namespace
