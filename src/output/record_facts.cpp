/*
 * Builds the fact tables for four per-run records: the live figures, the low-latency figures, the
 * connection summary and the delivery infrastructure. Each entry pairs a JSON key with a value
 * getter, or with a write/present pair for objects and lists. It may also carry a final-report
 * line and a dashboard line, each with a label, a text getter and an optional tone getter. An
 * entry without a value getter, or without a write/present pair, is not written to the JSON block.
 * The key lists in the header pick which entries the report and the dashboard show, and in what
 * order.
 */
#include "output/record_facts.hpp"

#include <fmt/printf.h>

#include <algorithm>

#include "core/timefmt.hpp"

namespace output {

namespace {

using L = LiveStats;
using V = FactValue;

// fmt::sprintf accepts %d for any integer width, so 64-bit counts print in full.
std::string count(std::int64_t n) { return fmt::sprintf("%d", n); }
// Zero or negative counts give green; any positive count gives red.
Tone redWhenAny(std::int64_t n) { return n > 0 ? Tone::kRed : Tone::kGreen; }
// The tone comes from kLatencyColour, applied to the estimate in seconds.
Tone latencyTone(const L& l) { return kLatencyColour(l.LatencyEstimateSec); }
std::string latency(const L& l) {
  // Written as a negated comparison so that NaN, zero and negative estimates all give empty text;
  // for example, 12.34 gives "12.3s".
  if (!(l.LatencyEstimateSec > 0)) return {};
  return fmt::sprintf("%.1fs", l.LatencyEstimateSec);
}

}  // namespace

// These entries are in JSON order; the report and the dashboard reorder them through
// kReportLiveFacts and kDashboardLiveFacts.
const std::array<LiveFact, 9> kLiveFacts = {{
    {.key = "playlist_refresh_avg_ms",
     .value = [](const L& l) { return V(l.PlaylistRefreshAvgMs); },
     .report = {"Avg Refresh Time:",
                [](const L& l) { return fmt::sprintf("%.0f ms", l.PlaylistRefreshAvgMs); }},
     .dashboard = {"Playlist Refresh:",
                   [](const L& l) {
                     // With no stale playlists, the dashboard shows the average refresh time, for
                     // example avg 412.6 gives "OK (avg 413ms)". Otherwise it shows the stale
                     // count instead, in yellow.
                     if (l.StaleCount < 1) {
                       return fmt::sprintf("OK (avg %.0fms)", l.PlaylistRefreshAvgMs);
                     }
                     return fmt::sprintf("STALE (%d stale playlists)", l.StaleCount);
                   },
                   [](const L& l) { return l.StaleCount < 1 ? Tone::kPlain : Tone::kYellow; }}},
    {.key = "segments_behind_live",
     .value = [](const L& l) { return V(l.SegmentsBehindLive); },
     .report = {"Segments Behind:", [](const L& l) { return count(l.SegmentsBehindLive); }},
     .dashboard = {"Segments Behind:",
                   [](const L& l) {
                     // The report line always prints the count, while the dashboard line gives
                     // empty text when the stream is not behind.
                     return l.SegmentsBehindLive > 0 ? count(l.SegmentsBehindLive) : std::string();
                   }}},
    {.key = "latency_estimate_s",
     .value = [](const L& l) { return V(l.LatencyEstimateSec); },
     .report = {"Est. Live Latency:", latency, latencyTone, true},
     .dashboard = {"Est. Live Latency:", latency, latencyTone}},
    {.key = "program_date_time",
     .value =
         [](const L& l) {
           // An absent date-time gives an empty value. The JSON uses FormatUTCMillis, while the
           // report line below uses FormatUTCSeconds.
           return l.ProgramDateTime ? V(core::FormatUTCMillis(*l.ProgramDateTime)) : V();
         },
     .report = {"Program Date-Time:",
                [](const L& l) {
                  return l.ProgramDateTime ? core::FormatUTCSeconds(*l.ProgramDateTime)
                                           : std::string();
                }}},
    {.key = "playlist_refresh_count",
     .report = {"Playlist Refreshes:", [](const L& l) { return count(l.PlaylistRefreshCount); }}},
    {.key = "stale_count",
     .report = {"Stale Playlists:",
                [](const L& l) { return l.StaleCount > 0 ? count(l.StaleCount) : std::string(); },
                [](const L&) { return Tone::kYellow; }}},
    {.key = "reload_failures",
     .value = [](const L& l) { return V(l.ReloadFailures); },
     .detail = true,
     .report = {"Reload Failures:", [](const L& l) { return count(l.ReloadFailures); },
                [](const L& l) { return redWhenAny(l.ReloadFailures); }},
     // The run was blind while reloads failed: say so, and what it missed meanwhile.
     .dashboard = {"Reloads:",
                   [](const L& l) {
                     // Failures and misses share one dashboard line, for example 2 failures and 5
                     // misses give "2 failed, 5 segments missed".
                     std::string blind = fmt::sprintf("%d failed, %d segments missed",
                                                      l.ReloadFailures, l.SegmentsMissed);
                     // The error text goes through SafeTerminal before it reaches the terminal,
                     // and is appended only when some error was recorded.
                     if (!l.LastReloadError.empty()) {
                       blind += " (last: " + core::SafeTerminal(l.LastReloadError) + ")";
                     }
                     return blind;
                   },
                   [](const L& l) {
                     // The tone is green only when both counters are zero, so missed segments
                     // without a counted failure still show red.
                     return l.ReloadFailures == 0 && l.SegmentsMissed == 0 ? Tone::kGreen
                                                                           : Tone::kRed;
                   }}},
    {.key = "segments_missed",
     .value = [](const L& l) { return V(l.SegmentsMissed); },
     .detail = true,
     .report = {"Segments Missed:", [](const L& l) { return count(l.SegmentsMissed); },
                [](const L& l) { return redWhenAny(l.SegmentsMissed); }}},
    {.key = "last_reload_error",
     .value =
         [](const L& l) {
           // The string_view points into the record's own string, so the value must be used while
           // the LiveStats is alive.
           return l.LastReloadError.empty() ? V() : V(std::string_view(l.LastReloadError));
         },
     .detail = true,
     .report = {
         "Last Reload Error:", [](const L& l) { return core::SafeTerminal(l.LastReloadError); },
         [](const L&) { return Tone::kRed; }}},
}};

// Forwards to FactFields with the live table. The header's kReportLiveFacts or kDashboardLiveFacts
// lists are the usual keys.
std::vector<Field> LiveFields(const LiveStats& live, std::span<const std::string_view> keys,
                              bool dashboard, bool detail) {
  return FactFields(live, kLiveFacts, keys, dashboard, detail);
}

namespace {

using LL = LowLatencyStats;

// Red when the given condition holds, green otherwise.
Tone redWhen(bool bad) { return bad ? Tone::kRed : Tone::kGreen; }

}  // namespace

// Entries with only a value getter, such as parts_failed and the p95 keys, appear in the JSON
// alone. Their figure is already folded into the preceding entry's report line.
const std::array<LowLatencyFact, 16> kLowLatencyFacts = {{
    {.key = "part_target_s",
     .value = [](const LL& l) { return V(l.PartTargetSec); },
     .report = {"Part Target:", [](const LL& l) { return fmt::sprintf("%.3f s", l.PartTargetSec); }}},
    {.key = "parts_fetched",
     .value = [](const LL& l) { return V(l.PartsFetched); },
     .report = {"Parts:",
                [](const LL& l) {
                  // For example, 120 fetched and 3 failed give "120 fetched, 3 failed", in red
                  // because failures are above zero.
                  return fmt::sprintf("%d fetched, %d failed", l.PartsFetched, l.PartsFailed);
                },
                [](const LL& l) { return redWhen(l.PartsFailed > 0); }}},
    {.key = "parts_failed", .value = [](const LL& l) { return V(l.PartsFailed); }},
    {.key = "blocking_reloads",
     .value = [](const LL& l) { return V(l.BlockingReloads); },
     .report = {"Blocking Reloads:", [](const LL& l) { return count(l.BlockingReloads); }}},
    {.key = "blocking_held_avg_ms",
     .value = [](const LL& l) { return V(LL::Avg(l.HeldMs, l.HeldSumMs)); },
     .report = {"Held:",
                [](const LL& l) {
                  // The average comes from LL::Avg over the samples and their running sum, and the
                  // p95 from the samples alone.
                  return fmt::sprintf("%.0f ms avg, %.0f ms p95", LL::Avg(l.HeldMs, l.HeldSumMs),
                                      LL::P95(l.HeldMs));
                }}},
    {.key = "blocking_held_p95_ms", .value = [](const LL& l) { return V(LL::P95(l.HeldMs)); }},
    {.key = "blocking_not_honoured",
     .value = [](const LL& l) { return V(l.NotHonoured); },
     .report = {"Not Honoured:", [](const LL& l) { return count(l.NotHonoured); },
                [](const LL& l) { return redWhen(l.NotHonoured > 0); }}},
    {.key = "blocking_late",
     .value = [](const LL& l) { return V(l.Late); },
     .report = {"Held Too Long:", [](const LL& l) { return count(l.Late); },
                [](const LL& l) { return redWhen(l.Late > 0); }}},
    {.key = "hints_issued",
     .value = [](const LL& l) { return V(l.HintsIssued); },
     .report = {"Preload Hints:",
                [](const LL& l) {
                  // The three hint counters share one line, which turns yellow rather than red
                  // when any hint failed.
                  return fmt::sprintf("%d issued, %d fulfilled, %d failed", l.HintsIssued,
                                      l.HintsFulfilled, l.HintsFailed);
                },
                [](const LL& l) { return l.HintsFailed > 0 ? Tone::kYellow : Tone::kGreen; }}},
    {.key = "hints_fulfilled", .value = [](const LL& l) { return V(l.HintsFulfilled); }},
    {.key = "hints_failed", .value = [](const LL& l) { return V(l.HintsFailed); }},
    {.key = "delta_updates",
     .value = [](const LL& l) { return V(l.DeltaUpdates); },
     .report = {"Delta Updates:",
                [](const LL& l) {
                  // The saved bytes are shown through FormatByteSize beside the update count.
                  return fmt::sprintf("%d (%s saved)", l.DeltaUpdates,
                                      core::FormatByteSize(l.DeltaBytesSaved));
                }}},
    {.key = "delta_bytes_saved", .value = [](const LL& l) { return V(l.DeltaBytesSaved); }},
    {.key = "part_latency_avg_ms",
     .value = [](const LL& l) { return V(LL::Avg(l.PartLatencyMs, l.PartLatencySumMs)); },
     .report = {"Part Latency:",
                [](const LL& l) {
                  // The report gives the part latency its own average and p95 line.
                  return fmt::sprintf("%.0f ms avg, %.0f ms p95",
                                      LL::Avg(l.PartLatencyMs, l.PartLatencySumMs),
                                      LL::P95(l.PartLatencyMs));
                }},
     .dashboard = {"Low-Latency:",
                   [](const LL& l) {
                     // The dashboard packs part latency, held time and the not-honoured count into
                     // this single line. The line is red as soon as any blocking reload was not
                     // honoured.
                     return fmt::sprintf("part latency %.0fms, held %.0fms, %d not honoured",
                                         LL::Avg(l.PartLatencyMs, l.PartLatencySumMs),
                                         LL::Avg(l.HeldMs, l.HeldSumMs), l.NotHonoured);
                   },
                   [](const LL& l) { return redWhen(l.NotHonoured > 0); }}},
    {.key = "part_latency_p95_ms",
     .value = [](const LL& l) { return V(LL::P95(l.PartLatencyMs)); }},
    // Not in the JSON block: its figures are the hinted parts' TTFBs.
    {.key = "hint_wait_avg_ms",
     .report = {"Hinted Part Wait:",
                [](const LL& l) {
                  // With no fulfilled hints the line gives empty text, since there is no wait to
                  // average.
                  if (l.HintsFulfilled <= 0) return std::string();
                  return fmt::sprintf("%.0f ms avg", LL::Avg(l.HintWaitMs, l.HintWaitSumMs));
                }}},
}};

namespace {

using C = ConnectionSummary;

// Shared by the DNS, connect and TLS lines, for example 12.4 and 30.6 give "12 ms avg, 31 ms p95".
std::string avgAndP95(double avg, double p95) {
  return fmt::sprintf("%.0f ms avg, %.0f ms p95", avg, p95);
}

}  // namespace

// The p95 entries have no report line, because their figure already appears in the matching
// average's line.
const std::array<ConnectionFact, 8> kConnectionFacts = {{
    {.key = "new",
     .value = [](const C& c) { return V(c.New); },
     .report = {"New Connections:", [](const C& c) { return count(c.New); }}},
    {.key = "reused_pct",
     .value = [](const C& c) { return V(c.ReusedPct); },
     .report = {"Reused:", [](const C& c) { return fmt::sprintf("%.0f%%", c.ReusedPct); }}},
    {.key = "dns_avg_ms",
     .value = [](const C& c) { return V(c.DNSAvgMs); },
     .report = {"DNS:", [](const C& c) { return avgAndP95(c.DNSAvgMs, c.DNSP95Ms); }}},
    {.key = "dns_p95_ms", .value = [](const C& c) { return V(c.DNSP95Ms); }},
    {.key = "connect_avg_ms",
     .value = [](const C& c) { return V(c.ConnectAvgMs); },
     .report = {"Connect:", [](const C& c) { return avgAndP95(c.ConnectAvgMs, c.ConnectP95Ms); }}},
    {.key = "connect_p95_ms", .value = [](const C& c) { return V(c.ConnectP95Ms); }},
    {.key = "tls_avg_ms",
     .value = [](const C& c) { return V(c.TLSAvgMs); },
     .report = {"TLS:", [](const C& c) { return avgAndP95(c.TLSAvgMs, c.TLSP95Ms); }}},
    {.key = "tls_p95_ms", .value = [](const C& c) { return V(c.TLSP95Ms); }},
}};

namespace {

using I = infra::InfraStats;

// Writes the strings as a JSON array, in vector order.
void stringList(core::JsonWriter& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

// CDN is optional here: every getter that reads its fields checks it first, except the cdn_headers
// writer, which relies on its present check.
const std::array<InfraFact, 10> kInfraFacts = {{
    {.key = "cdn_detected",
     .value =
         [](const I& in) {
           // With no CDN or an empty name, the JSON member is left empty. The report falls back to
           // "Not detected" and the dashboard to "Unknown".
           return in.CDN && !in.CDN->Name.empty() ? V(std::string_view(in.CDN->Name)) : V();
         },
     .report = {"CDN:", [](const I& in) { return CDNName(in, "Not detected"); },
                [](const I& in) { return in.CDN ? Tone::kCyan : Tone::kDim; }},
     .dashboard = {"CDN:", [](const I& in) { return CDNName(in, "Unknown"); },
                   [](const I&) { return Tone::kCyan; }}},
    {.key = "request_id",
     .report = {
         "Request ID:",
         [](const I& in) { return in.CDN ? core::SafeTerminal(in.CDN->RequestID) : std::string(); },
         [](const I&) { return Tone::kDim; }}},
    // std::map keeps the keys in ascending byte order.
    {.key = "cdn_headers",
     .write =
         [](core::JsonWriter& w, const I& in) {
           // The writer dereferences in.CDN directly, but its present getter returns true only
           // when CDN is set and has headers.
           w.BeginObject();
           for (const auto& [k, v] : in.CDN->Headers) {
             w.Key(k);
             w.String(v);
           }
           w.EndObject();
         },
     .present = [](const I& in) { return in.CDN && !in.CDN->Headers.empty(); }},
    {.key = "edge_location",
     .value =
         [](const I& in) {
           // The edge location has no report or dashboard line; it reaches the JSON only.
           return in.CDN && !in.CDN->EdgeLocation.empty()
                      ? V(std::string_view(in.CDN->EdgeLocation))
                      : V();
         }},
    {.key = "cache_hits",
     .report = {"Cache Hits:", [](const I& in) { return count(in.CacheHits); }},
     .dashboard = {"Cache Hit Rate:",
                   [](const I& in) {
                     // For example, 45 hits, 5 misses and a rate of 90 give "45 HIT / 5 MISS (90%
                     // hit rate)". The rate is taken as stored, not recomputed here.
                     return fmt::sprintf("%d HIT / %d MISS (%.0f%% hit rate)", in.CacheHits,
                                         in.CacheMisses, in.CacheHitRate);
                   }}},
    {.key = "cache_misses",
     .report = {"Cache Misses:", [](const I& in) { return count(in.CacheMisses); }}},
    // The report lists the addresses under the line.
    {.key = "load_balancer_detected",
     .value = [](const I& in) { return V(in.LoadBalancer); },
     .report = {"Load Balancer:",
                [](const I& in) {
                  // Without a load balancer the line is just "No", and the address list is
                  // skipped.
                  if (!in.LoadBalancer) return std::string("No");
                  // The IP count is a size_t, which fmt::sprintf's %d prints correctly.
                  std::string text = fmt::sprintf("Yes (%d IPs)", in.UniqueIPs.size());
                  // Each address goes on its own indented line under the heading line.
                  for (const auto& ip : in.UniqueIPs) text += fmt::sprintf("\n    - %s", ip);
                  return text;
                },
                [](const I& in) { return in.LoadBalancer ? Tone::kGreen : Tone::kPlain; }, false,
                true},
     .dashboard = {"Load Balancer:",
                   [](const I& in) {
                     // The dashboard line gives only the count, without the address list.
                     return in.LoadBalancer
                                ? fmt::sprintf("Yes (%d backend IPs)", in.UniqueIPs.size())
                                : std::string("No");
                   }}},
    {.key = "unique_ips",
     .write = [](core::JsonWriter& w, const I& in) { stringList(w, in.UniqueIPs); },
     .present = [](const I& in) { return !in.UniqueIPs.empty(); }},
    {.key = "ip_flips",
     .value = [](const I& in) { return in.IPFlips != 0 ? V(in.IPFlips) : V(); },
     .report = {"IP Flips:",
                [](const I& in) {
                  // Flips are shown only alongside a detected load balancer. The JSON member is
                  // written whenever the count is nonzero, whether or not a load balancer was
                  // found.
                  return in.LoadBalancer && in.IPFlips > 0 ? count(in.IPFlips) : std::string();
                },
                [](const I& in) { return kIPFlipsColour(static_cast<double>(in.IPFlips)); }}},
    {.key = "cache_warnings",
     .write = [](core::JsonWriter& w, const I& in) { stringList(w, in.CacheWarnings); },
     .present = [](const I& in) { return !in.CacheWarnings.empty(); }},
}};

}  // namespace output
