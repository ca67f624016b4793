/*
 * Shared rows and helpers for the reports. Paint and ToneOf pick colours, and AppendFields lays
 * out labelled lines. kSummaryFacts binds each summary figure to an accessor and to the formats,
 * colours and verdicts each view reads. Views find a row by JSON key through SummaryFactOf and
 * name it through CompareLabel. ErrorFields and CDNName build ready lines from the error breakdown
 * and the infrastructure stats. The tables are constant, and each helper returns fresh strings.
 */
#include "output/fields.hpp"

#include <fmt/printf.h>

namespace output {

// Each tone maps to one Style call; kPlain leaves the switch and the text comes back unchanged.
std::string Paint(const core::Style& st, Tone tone, std::string_view text) {
  switch (tone) {
    case Tone::kGreen:
      return st.Green(text);
    case Tone::kYellow:
      return st.Yellow(text);
    case Tone::kRed:
      return st.Red(text);
    case Tone::kCyan:
      return st.Cyan(text);
    case Tone::kDim:
      return st.Dim(text);
    case Tone::kPlain:
      break;
  }
  return std::string(text);
}

// A linear scan where the first exact, case-sensitive match wins: with kCacheStatusColours, "MISS"
// gives yellow, while "miss" or an unlisted word gives kPlain.
Tone ToneOf(std::span<const WordColour> table, std::string_view word) {
  for (const auto& w : table) {
    if (w.word == word) return w.tone;
  }
  return Tone::kPlain;
}

void AppendFields(std::string& out, const core::Style& st, std::size_t width,
                  std::span<const Field> fields) {
  for (const auto& f : fields) {
    out += "  ";
    out += f.boldLabel ? st.Bold(f.label) : std::string(f.label);
    // Padding counts the raw label's bytes, not the escape codes Bold adds, so bold and plain
    // labels line up. A label of `width` bytes or more gets no padding, only the single space.
    // With width 18, "Avg TTFB:" (9 bytes) gets 9 pad spaces, so its text starts after 21
    // characters.
    if (f.label.size() < width) out.append(width - f.label.size(), ' ');
    out += ' ';
    // The first space is looked for only with toneLead; if there is none, the whole text is
    // painted as usual.
    const std::size_t lead = f.toneLead ? f.text.find(' ') : std::string::npos;
    if (lead == std::string::npos) {
      out += Paint(st, f.tone, f.text);
    } else {
      // For "Yes (3 IPs)", only "Yes" is painted; the rest, from the space onward, is appended
      // unpainted.
      out += Paint(st, f.tone, std::string_view(f.text).substr(0, lead));
      out.append(f.text, lead);
    }
    out += '\n';
  }
}

namespace {

// Each accessor fits a row's double(*)(const Summary&) pointer; counts are widened to double here,
// and the row's `integer` flag marks them for JSON integers.
double fetched(const Summary& m) { return static_cast<double>(m.SegmentsFetched); }
double failed(const Summary& m) { return static_cast<double>(m.SegmentsFailed); }
double errorRate(const Summary& m) { return m.ErrorRate; }
double totalBytes(const Summary& m) { return static_cast<double>(m.TotalBytes); }
double avgTTFB(const Summary& m) { return m.AvgTTFBMs; }
double avgDownload(const Summary& m) { return m.AvgDownloadMs; }
double avgThroughput(const Summary& m) { return m.AvgThroughputKbps; }
double p50(const Summary& m) { return m.P50ThroughputKbps; }
double p95(const Summary& m) { return m.P5ThroughputKbps; }
double minThroughput(const Summary& m) { return m.MinThroughputKbps; }
double maxThroughput(const Summary& m) { return m.MaxThroughputKbps; }
double cacheHitRate(const Summary& m) { return m.CacheHitRate; }
std::string_view continuity(const Summary& m) { return m.PTSContinuityOK ? "OK" : "ISSUES"; }
double discontinuities(const Summary& m) { return static_cast<double>(m.Discontinuities); }

}  // namespace

// Lower is better for the TTFB and the failures, higher for the throughput and the cache.
constexpr CompareVerdict kTTFBVerdict{"  Stream 2 adds %s TTFB\n",
                                      "+%.0fms",
                                      Tone::kYellow,
                                      "  Stream 2 improves TTFB by %s\n",
                                      "%.0fms",
                                      Tone::kGreen,
                                      true,
                                      "  TTFB is equivalent\n"};
// fallNegated makes a drop read as a positive amount: a throughput fall of 1500 kbps gives -1500 /
// 1000 = -1.5, negated, printing "reduces throughput by 1.5 Mbps".
constexpr CompareVerdict kThroughputVerdict{"  Stream 2 improves throughput by %s\n",
                                            "+%.1f Mbps",
                                            Tone::kGreen,
                                            "  Stream 2 reduces throughput by %s\n",
                                            "%.1f Mbps",
                                            Tone::kYellow,
                                            true,
                                            "  Throughput is equivalent\n"};
// Without fallNegated the fall cell keeps its sign, so a rate 10 points lower prints "-10%";
// `same` is null, so equal rates give no sentence.
constexpr CompareVerdict kCacheVerdict{"  Stream 2 cache hit rate: %s\n",
                                       "+%.0f%%",
                                       Tone::kGreen,
                                       "  Stream 2 cache hit rate: %s\n",
                                       "%.0f%%",
                                       Tone::kYellow,
                                       false,
                                       nullptr};
// More failures is the bad direction, so a rise is red and a fall green: two extra failed segments
// print "+2 errors".
constexpr CompareVerdict kFailedVerdict{"  HTTP error difference: %s\n",
                                        "+%.0f errors",
                                        Tone::kRed,
                                        "  HTTP error difference: %s\n",
                                        "%.0f errors",
                                        Tone::kGreen,
                                        false,
                                        nullptr};

// Counts print through %.0f: exact for any count a run can reach. The error rate is
// coloured by the unrounded value: 5.004 prints as 5.00 but is red.
const std::array<SummaryFact, 14> kSummaryFacts = {{
    {.key = "segments_fetched",
     .label = "Segments Fetched:",
     .value = fetched,
     .integer = true,
     .format = "%.0f",
     .compareCell = "%30.0f",
     .sweepHead = "Fetched",
     .sweepWidth = 8,
     .sweepCell = "%.0f",
     .dashboardLead = "",
     .dashboardCell = "%.0f segments"},
    {.key = "segments_failed",
     .label = "Segments Failed:",
     .value = failed,
     .integer = true,
     .format = "%.0f",
     .sweepHead = "Failed",
     .sweepWidth = 7,
     .sweepCell = "%.0f",
     .dashboardLead = " | ",
     .dashboardCell = "%.0f errors",
     .dashboardColour = &kFailedCountColour,
     .verdict = &kFailedVerdict},
    {.key = "error_rate_pct",
     .label = "Error Rate:",
     .value = errorRate,
     .format = "%.2f%%",
     .colour = &kErrorRateColour,
     .compareCell = "%29.1f%%",
     .sweepHead = "Errors",
     .sweepWidth = 8,
     .sweepCell = "%.2f%%"},
    {.label = "Total Data:", .value = totalBytes, .format = "%.2f MB", .scale = 1048576},
    {.key = "avg_ttfb_ms",
     .label = "Avg TTFB:",
     .value = avgTTFB,
     .format = "%.0f ms",
     .compareCell = "%26.0fms",
     .lead = true,
     .sweepHead = "Avg TTFB",
     .sweepWidth = 9,
     .sweepCell = "%.0f ms",
     .dashboardLead = " | Avg: ",
     .dashboardCell = "%.0fms TTFB",
     .verdict = &kTTFBVerdict},
    {.key = "avg_download_ms", .label = "Avg Download:", .value = avgDownload, .format = "%.0f ms"},
    {.key = "avg_throughput_kbps",
     .label = "Avg Throughput:",
     .value = avgThroughput,
     .format = "%.1f Mbps (%.0f kbps)",
     .scale = 1000,
     .compareCell = "%25.1f Mbps",
     .sweepHead = "Avg Thru",
     .sweepWidth = 10,
     .sweepCell = "%.1f Mbps",
     .dashboardLead = ", ",
     .dashboardCell = "%.1f Mbps",
     .verdict = &kThroughputVerdict},
    {.key = "p50_throughput_kbps",
     .label = "P50 Throughput:",
     .value = p50,
     .format = "%.1f Mbps (median)",
     .scale = 1000},
    {.key = "p95_throughput_kbps",
     .label = "P95 Throughput:",
     .value = p95,
     .format = "%.1f Mbps (worst 5%%)",
     .scale = 1000,
     .sweepHead = "P95 Thru",
     .sweepWidth = 10,
     .sweepCell = "%.1f Mbps"},
    {.key = "min_throughput_kbps",
     .label = "Min Throughput:",
     .value = minThroughput,
     .format = "%.1f Mbps",
     .scale = 1000},
    {.key = "max_throughput_kbps",
     .label = "Max Throughput:",
     .value = maxThroughput,
     .format = "%.1f Mbps",
     .scale = 1000},
    {.key = "cache_hit_rate_pct",
     .label = "Cache Hit Rate:",
     .value = cacheHitRate,
     .format = "%.0f%%",
     .colour = &kReportCacheHitColour,
     .compareCell = "%29.0f%%",
     .sweepHead = "Cache",
     .sweepWidth = 6,
     .sweepCell = "%.0f%%",
     .dashboardLead = " | Cache: ",
     .dashboardCell = "%.0f%% HIT",
     .dashboardColour = &kDashboardCacheHitColour,
     .verdict = &kCacheVerdict},
    {.key = "pts_continuity", .text = continuity},
    {.key = "discontinuities", .value = discontinuities, .integer = true},
}};

// A linear scan in table order where the first exact key match wins; the pointer refers into the
// constant table, so it stays valid for the program's lifetime.
const SummaryFact* SummaryFactOf(std::string_view key) {
  for (const auto& f : kSummaryFacts) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// Only one trailing colon is dropped, so "Avg TTFB:" becomes "Avg TTFB"; the result views the
// table's label rather than copying it.
std::string_view CompareLabel(const SummaryFact& f) {
  std::string_view l = f.label;
  if (l.ends_with(':')) l.remove_suffix(1);
  return l;
}

// Lines follow kOutcomeTable's order, and classes with a zero or negative count are skipped, so a
// run without failures yields an empty list. Each count prints in decimal in its class's tone.
std::vector<Field> ErrorFields(const ErrorBreakdown& eb, bool dashboard) {
  std::vector<Field> out;
  for (const auto& o : model::kOutcomeTable) {
    const std::int64_t n = eb.Count(o.outcome);
    if (n <= 0) continue;
    out.push_back({dashboard ? o.dashboardLabel : o.reportLabel, fmt::sprintf("%d", n), ToneOf(o)});
  }
  return out;
}

// The name and the edge each pass through SafeTerminal before being joined; an empty edge leaves
// just the name, without empty parentheses.
std::string CDNName(const infra::InfraStats& in, std::string_view unknown) {
  if (!in.CDN) return std::string(unknown);
  std::string name = core::SafeTerminal(in.CDN->Name);
  if (!in.CDN->EdgeLocation.empty()) {
    name += fmt::sprintf(" (%s)", core::SafeTerminal(in.CDN->EdgeLocation));
  }
  return name;
}

}  // namespace output
