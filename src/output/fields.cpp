#include "output/fields.hpp"

#include <fmt/printf.h>

namespace output {

std::string Paint(const core::Style& st, Tone tone, std::string_view text) {
  switch (tone) {
    case Tone::kGreen:
      return st.green(text);
    case Tone::kYellow:
      return st.yellow(text);
    case Tone::kRed:
      return st.red(text);
    case Tone::kCyan:
      return st.cyan(text);
    case Tone::kDim:
      return st.dim(text);
    case Tone::kPlain:
      break;
  }
  return std::string(text);
}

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
    out += f.boldLabel ? st.bold(f.label) : std::string(f.label);
    if (f.label.size() < width) out.append(width - f.label.size(), ' ');
    out += ' ';
    out += Paint(st, f.tone, f.text);
    out += '\n';
  }
}

namespace {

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

}  // namespace

// Counts print through %.0f: exact for any count a run can reach.
const std::array<SummaryFigure, 12> kSummaryFigures = {{
    {"Segments Fetched:", "%.0f", fetched},
    {"Segments Failed:", "%.0f", failed},
    // Coloured by the unrounded value: 5.004 prints as 5.00 but is red.
    {"Error Rate:", "%.2f%%", errorRate, 1, &kErrorRateColour},
    {"Total Data:", "%.2f MB", totalBytes, 1048576},
    {"Avg TTFB:", "%.0f ms", avgTTFB},
    {"Avg Download:", "%.0f ms", avgDownload},
    {"Avg Throughput:", "%.1f Mbps (%.0f kbps)", avgThroughput, 1000},
    {"P50 Throughput:", "%.1f Mbps (median)", p50, 1000},
    {"P95 Throughput:", "%.1f Mbps (worst 5%%)", p95, 1000},
    {"Min Throughput:", "%.1f Mbps", minThroughput, 1000},
    {"Max Throughput:", "%.1f Mbps", maxThroughput, 1000},
    {"Cache Hit Rate:", "%.0f%%", cacheHitRate, 1, &kReportCacheHitColour},
}};

const std::array<CompareFigure, 5> kCompareFigures = {{
    {"Segments Fetched", "%30.0f", fetched},
    {"Error Rate", "%29.1f%%", errorRate},
    {"Avg TTFB", "%26.0fms", avgTTFB, 1, true},
    {"Avg Throughput", "%25.1f Mbps", avgThroughput, 1000},
    {"Cache Hit Rate", "%29.0f%%", cacheHitRate},
}};

std::vector<Field> ErrorFields(const ErrorBreakdown& eb, bool dashboard) {
  std::vector<Field> out;
  for (const auto& o : model::kOutcomeTable) {
    const std::int64_t n = eb.Count(o.outcome);
    if (n <= 0) continue;
    out.push_back({dashboard ? o.dashboardLabel : o.reportLabel, fmt::sprintf("%d", n), ToneOf(o)});
  }
  return out;
}

bool LatencyField(const LiveStats& live, Field* out) {
  if (!(live.LatencyEstimateSec > 0)) return false;
  *out = {"Est. Live Latency:", fmt::sprintf("%.1fs", live.LatencyEstimateSec),
          kLatencyColour(live.LatencyEstimateSec)};
  return true;
}

std::string CDNName(const infra::InfraStats& in, std::string_view unknown) {
  if (!in.CDN) return std::string(unknown);
  std::string name = core::SafeTerminal(in.CDN->Name);
  if (!in.CDN->EdgeLocation.empty()) {
    name += fmt::sprintf(" (%s)", core::SafeTerminal(in.CDN->EdgeLocation));
  }
  return name;
}

}  // namespace output
