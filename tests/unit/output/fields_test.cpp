/*
 * Checks the output layer's shared tables and the formatting built on them. It covers the
 * status-phrase table read by both net::StatusReason and output::HttpStatusText, the ColourRule
 * thresholds that turn a figure into a Tone, the key lists each view uses to pick its facts, and
 * the field builders ReportFields, LiveFields and AppendFields. The last test renders a whole run
 * through Console::FormatFinal and LiveConsole::FormatFrame, so exact strings pin label text,
 * column padding and escape codes. Changing any label or width means updating these expectations.
 */
#include "output/fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "infra/cache.hpp"
#include "infra/cdn.hpp"
#include "net/reason.hpp"
#include "output/console.hpp"
#include "output/live.hpp"
#include "output/record_facts.hpp"
#include "output/row_facts.hpp"

namespace {

// The client and the dashboard name statuses from one table: every status the client
// names is found by its code, and the dashboard shows exactly its chosen few of them.
TEST(StatusPhrases, OneTableForClientAndDashboard) {
  // Each table entry must have a non-empty phrase that StatusReason finds again by code.
  // HttpStatusText must return that phrase only when the code is also listed in
  // kDashboardStatuses, and an empty string otherwise.
  for (const auto& p : net::kReasonPhrases) {
    SCOPED_TRACE(p.code);
    EXPECT_FALSE(p.phrase.empty());
    EXPECT_EQ(net::StatusReason(p.code), p.phrase);
    const bool shown = std::ranges::find(output::kDashboardStatuses, p.code) !=
                       std::end(output::kDashboardStatuses);
    EXPECT_EQ(output::HttpStatusText(p.code), shown ? p.phrase : "");
  }
  // This is the reverse check: a code added to kDashboardStatuses without an entry in
  // kReasonPhrases would show an empty status, and fails here.
  for (long code : output::kDashboardStatuses) {
    EXPECT_FALSE(net::StatusReason(code).empty()) << code << " is shown but has no phrase";
  }
  // These codes must stay out of kReasonPhrases, so StatusReason gives an empty string for them
  // rather than any fallback text.
  for (long code : {0L, 99L, 418L, 599L, 1000L}) EXPECT_EQ(net::StatusReason(code), "") << code;
}

// The cases pin each rule's edges. Error rate turns red only strictly above 5: 5.004 is red and
// exactly 5 is yellow. The cache-hit rules split at 0, where the report rule is plain and the
// dashboard rule red. NaN compares false against every bound, so each rule yields its no-band
// tone, recorded here as plain for report cache and green for error rate.
TEST(ColourRules, BoundsAndNaN) {
  using output::Tone;
  const struct {
    const char* name;
    const output::ColourRule& rule;
    double value;
    Tone want;
  } cases[] = {
      {"error rate above 5", output::kErrorRateColour, 5.004, Tone::kRed},
      {"error rate at 5", output::kErrorRateColour, 5, Tone::kYellow},
      {"error rate 0", output::kErrorRateColour, 0, Tone::kGreen},
      {"report cache 0 is plain", output::kReportCacheHitColour, 0, Tone::kPlain},
      {"report cache just above 0", output::kReportCacheHitColour, 0.1, Tone::kRed},
      {"dashboard cache 0 is red", output::kDashboardCacheHitColour, 0, Tone::kRed},
      {"cache at 50", output::kDashboardCacheHitColour, 50, Tone::kYellow},
      {"cache at 80", output::kReportCacheHitColour, 80, Tone::kGreen},
      {"latency at 30", output::kLatencyColour, 30, Tone::kYellow},
      {"ttfb above 500", output::kTTFBColour, 500.5, Tone::kRed},
      {"ttfb at 200", output::kTTFBColour, 200, Tone::kGreen},
      {"NaN passes no band", output::kReportCacheHitColour, std::nan(""), Tone::kPlain},
      {"NaN error rate", output::kErrorRateColour, std::nan(""), Tone::kGreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rule(c.value), c.want);
  }
}

// A view names the facts it shows by key: a key no fact has would drop its line unseen.
TEST(FactTables, EveryViewKeyNamesAFactItCanShow) {
  // Each dashboard column key must resolve through RowFactOf, and its fact must supply both a text
  // and a tone function for the dashboard line.
  for (std::string_view key : output::kDashboardColumns) {
    SCOPED_TRACE(key);
    const output::RowFact* f = output::RowFactOf(key);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->dashboard.text, nullptr);
    EXPECT_NE(f->dashboard.tone, nullptr);
  }
  // This is a linear search of kLiveFacts by key. It returns the dashboard or report line of the
  // first match, or nullptr when no fact carries the key.
  auto liveLine = [](std::string_view key,
                     bool dashboard) -> const output::FactLine<model::LiveStats>* {
    for (const auto& f : output::kLiveFacts) {
      if (f.key == key) return dashboard ? &f.dashboard : &f.report;
    }
    return nullptr;
  };
  for (std::string_view key : output::kReportLiveFacts) {
    SCOPED_TRACE(key);
    const auto* line = liveLine(key, false);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->text, nullptr);
  }
  for (std::string_view key : output::kDashboardLiveFacts) {
    SCOPED_TRACE(key);
    const auto* line = liveLine(key, true);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->text, nullptr);
  }
  // Both low-latency key lists share one loop. Each list is paired with whether its keys need a
  // dashboard line (true) or a report line (false).
  for (const auto& [keys, dashboard] :
       {std::pair{std::span<const std::string_view>(output::kReportLowLatencyFacts), false},
        std::pair{std::span<const std::string_view>(output::kDashboardLowLatencyFacts), true}}) {
    for (std::string_view key : keys) {
      SCOPED_TRACE(key);
      const output::LowLatencyFact* fact = nullptr;
      // There is no break, so if two facts shared a key the last one would be the one checked.
      for (const auto& f : output::kLowLatencyFacts) {
        if (f.key == key) fact = &f;
      }
      ASSERT_NE(fact, nullptr);
      EXPECT_NE((dashboard ? fact->dashboard : fact->report).text, nullptr);
    }
  }
  // Only dashboard lines are required here; the next test exercises the report side of
  // kInfraFacts.
  for (std::string_view key : output::kDashboardInfraFacts) {
    SCOPED_TRACE(key);
    const output::InfraFact* fact = nullptr;
    for (const auto& f : output::kInfraFacts) {
      if (f.key == key) fact = &f;
    }
    ASSERT_NE(fact, nullptr);
    EXPECT_NE(fact->dashboard.text, nullptr);
  }
}

// The report's infrastructure lines: the addresses and their flips only under a load
// balancer, the request ID only when the CDN gave one.
TEST(FactTables, InfraLinesFollowTheLoadBalancer) {
  struct Case {
    const char* name;
    bool cdn;
    std::string requestID;
    bool loadBalancer;
    std::int64_t flips;
    std::string want;
  };
  // The CDN line reads "Not detected" without a CDN, and Request ID appears only for a non-empty
  // ID. Load Balancer lists one indented address per UniqueIPs entry, but only when LoadBalancer
  // is set. Case one keeps 3 flips without a balancer to show IP Flips hidden, and case three
  // shows zero flips hidden even under a balancer.
  const Case cases[] = {
      {"nothing detected", false, "", false, 3,
       "CDN:=Not detected|Cache Hits:=4|Cache Misses:=1|Load Balancer:=No|"},
      {"CDN without request ID", true, "", false, 0,
       "CDN:=Akamai|Cache Hits:=4|Cache Misses:=1|Load Balancer:=No|"},
      {"balancer without flips", true, "r-1", true, 0,
       "CDN:=Akamai|Request ID:=r-1|Cache Hits:=4|Cache Misses:=1|"
       "Load Balancer:=Yes (2 IPs)\n    - 192.0.2.1\n    - 192.0.2.2|"},
      {"balancer with flips", true, "", true, 2,
       "CDN:=Akamai|Cache Hits:=4|Cache Misses:=1|"
       "Load Balancer:=Yes (2 IPs)\n    - 192.0.2.1\n    - 192.0.2.2|IP Flips:=2|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    infra::InfraStats in;
    if (c.cdn) {
      in.CDN = std::make_shared<infra::CDNInfo>();
      in.CDN->Name = "Akamai";
      in.CDN->RequestID = c.requestID;
    }
    in.CacheHits = 4;
    in.CacheMisses = 1;
    in.LoadBalancer = c.loadBalancer;
    // Both addresses are set in every case, yet they appear only where LoadBalancer is true.
    in.UniqueIPs = {"192.0.2.1", "192.0.2.2"};
    in.IPFlips = c.flips;
    std::string got;
    // Flattening each field to label=text| lets one comparison cover both line order and content.
    for (const auto& f : output::ReportFields(in, output::kInfraFacts)) {
      got += std::string(f.label) + "=" + f.text + "|";
    }
    EXPECT_EQ(got, c.want);
  }
}

// Only the first word of a toneLead line is coloured; a one-word text is coloured whole.
TEST(AppendFields, ToneLeadColoursTheFirstWord) {
  const core::Style st{false};
  using output::Tone;
  // The trailing true in the first two fields sets toneLead. The third field leaves it at its
  // default and is coloured whole.
  const output::Field fields[] = {
      {"A:", "Yes (2 IPs)", Tone::kGreen, false, true},
      {"B:", "No", Tone::kGreen, false, true},
      {"C:", "Yes (2 IPs)", Tone::kGreen},
  };
  std::string out;
  output::AppendFields(out, st, 3, fields);
  // In A only "Yes" is coloured and " (2 IPs)" stays plain. B is a single word, so all of it is
  // coloured.
  EXPECT_EQ(out,
            "  A:  \x1b[32mYes\x1b[0m (2 IPs)\n"
            "  B:  \x1b[32mNo\x1b[0m\n"
            "  C:  \x1b[32mYes (2 IPs)\x1b[0m\n");
}

// Detail facts stay out of both views without --detail, and a line with nothing to say is
// left out rather than printed empty.
TEST(FactTables, LiveLinesFollowDetailAndContent) {
  model::LiveStats live;
  live.PlaylistRefreshCount = 4;
  live.ReloadFailures = 2;
  auto labels = [&](std::span<const std::string_view> keys, bool dashboard, bool detail) {
    std::string out;
    for (const auto& f : output::LiveFields(live, keys, dashboard, detail)) {
      out += std::string(f.label) + "|";
    }
    return out;
  };
  // The report prints its three base lines even at zero; Segments Behind is 0 here. Detail appends
  // Reload Failures and Segments Missed.
  EXPECT_EQ(labels(output::kReportLiveFacts, false, false),
            "Playlist Refreshes:|Avg Refresh Time:|Segments Behind:|");
  EXPECT_EQ(labels(output::kReportLiveFacts, false, true),
            "Playlist Refreshes:|Avg Refresh Time:|Segments Behind:|Reload Failures:|"
            "Segments Missed:|");
  // By default the dashboard shows only Playlist Refresh; with detail it adds the Reloads line.
  EXPECT_EQ(labels(output::kDashboardLiveFacts, true, false), "Playlist Refresh:|");
  EXPECT_EQ(labels(output::kDashboardLiveFacts, true, true), "Playlist Refresh:|Reloads:|");
}

// The low-latency lines in the report (with colours) and on the dashboard, from one set of
// figures that gives every line something to say.
TEST(FactTables, LowLatencyLinesInBothConsoles) {
  // Every figure is chosen so that each low-latency line has something to show.
  model::Run st;
  st.Live = std::make_shared<model::LiveStats>();
  st.Live->PlaylistRefreshCount = 3;
  auto ll = std::make_shared<model::LowLatencyStats>();
  ll->PartTargetSec = 0.2;
  ll->PartsFetched = 9;
  ll->PartsFailed = 1;
  ll->BlockingReloads = 7;
  // Averages divide the separately set sum by the number of inserted values: held is 400 / 2 = 200
  // ms avg. The p95 of {100, 300} is 300.
  for (double v : {100.0, 300.0}) ll->HeldMs.Insert(v);
  ll->HeldSumMs = 400;
  ll->NotHonoured = 2;
  ll->Late = 0;
  ll->HintsIssued = 5;
  ll->HintsFulfilled = 4;
  ll->HintsFailed = 1;
  // Hint wait is 60 / 2 = 30 ms avg, and only the average is printed.
  for (double v : {20.0, 40.0}) ll->HintWaitMs.Insert(v);
  ll->HintWaitSumMs = 60;
  ll->DeltaUpdates = 6;
  // The 2048 saved bytes print as "2 KiB saved".
  ll->DeltaBytesSaved = 2048;
  // Part latency is 2100 / 3 = 700 ms avg, with a p95 of 900.
  for (double v : {500.0, 700.0, 900.0}) ll->PartLatencyMs.Insert(v);
  ll->PartLatencySumMs = 2100;
  ll->RenditionReports.push_back({"a.m3u8", 41, 2});
  st.LowLatency = ll;

  // The slice runs from the section heading up to the next blank line. The heading ends in a reset
  // code because the heading itself is styled.
  const std::string report = output::Console(false).FormatFinal(st);
  const auto from = report.find("Low-Latency:");
  ASSERT_NE(from, std::string::npos);
  const auto to = report.find("\n\n", from);
  // Parts is red with one failure and Not Honoured is red at 2. Held Too Long is green at 0, and
  // Preload Hints is yellow with 1 of 5 failed.
  EXPECT_EQ(report.substr(from, to - from),
            "Low-Latency:\x1b[0m\n"
            "  Part Target:           0.200 s\n"
            "  Parts:                 \x1b[31m9 fetched, 1 failed\x1b[0m\n"
            "  Part Latency:          700 ms avg, 900 ms p95\n"
            "  Blocking Reloads:      7\n"
            "  Held:                  200 ms avg, 300 ms p95\n"
            "  Not Honoured:          \x1b[31m2\x1b[0m\n"
            "  Held Too Long:         \x1b[32m0\x1b[0m\n"
            "  Preload Hints:         \x1b[33m5 issued, 4 fulfilled, 1 failed\x1b[0m\n"
            "  Hinted Part Wait:      30 ms avg\n"
            "  Delta Updates:         6 (2 KiB saved)\n"
            "  Rendition Report:      a.m3u8 msn 41 part 2");

  const core::SimClock clock;
  // The first argument is the same noAnsi flag as in the histogram tests, so this frame carries no
  // escape codes.
  output::LiveConsole live(true, output::ReportOptions{}, clock);
  const std::string frame = live.FormatFrame(st);
  const auto at = frame.find("Low-Latency:");
  ASSERT_NE(at, std::string::npos);
  // The dashboard folds low latency into one line: the part-latency and held averages plus the
  // not-honoured count.
  EXPECT_EQ(frame.substr(at, frame.find('\n', at) - at),
            "Low-Latency:      part latency 700ms, held 200ms, 2 not honoured");
}

}  // namespace
