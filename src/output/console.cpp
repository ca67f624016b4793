#include "output/console.hpp"

#include <fmt/printf.h>

#include <cstdio>

#include "core/timefmt.hpp"

namespace output {

using core::PadLeft;
using core::PadRight;
using core::SafeTerminal;

std::string ruleLine() {
  std::string out;
  for (int i = 0; i < 83; ++i) out += "\u2550";
  return out;
}

std::string Console::title(const char* text) const {
  return fmt::sprintf("\n%s\n", st_.bold(text));
}

std::string Console::FormatInterval(const HLSStats& s) const {
  return fmt::sprintf("Segments: %d | Errors: %d | Avg TTFB: %.0fms | Throughput: %.1f Mbps\n",
                      s.Summary.SegmentsFetched, s.Summary.SegmentsFailed, s.Summary.AvgTTFBMs,
                      s.Summary.AvgThroughputKbps / 1000);
}

core::Status Console::WriteInterval(const HLSStats& stats) {
  return writeReport(stdout, FormatInterval(stats));
}

core::Status Console::WriteFinal(const HLSStats& stats) {
  return writeReport(stdout, FormatFinal(stats));
}

std::string Console::FormatFinal(const HLSStats& s) const {
  std::string out;
  const std::string rule = st_.bold(ruleLine());
  out += fmt::sprintf("\n%s\n", rule);
  out += fmt::sprintf("%s\n", st_.bold(std::string(30, ' ') + "FINAL STATISTICS"));
  out += fmt::sprintf("%s\n\n", rule);
  out += fmt::sprintf("%s %s\n", st_.bold("URL:"), SafeTerminal(s.URL));
  out += fmt::sprintf("%s %s \u2192 %s (%.1fs)\n", st_.bold("Duration:"),
                      core::FormatLocalClock(s.StartTime), core::FormatLocalClock(s.EndTime),
                      s.DurationSec);
  manifestSections(out, s);
  summarySection(out, s);
  diagnostics(out, s);
  out += fmt::sprintf("\n%s\n", rule);
  out += fmt::sprintf("%s\n", st_.cyan(kCreditLine));
  return out;
}

void Console::manifestSections(std::string& out, const HLSStats& s) const {
  if (s.Manifest) {
    out += title("Manifest:");
    out += fmt::sprintf("  Variants: %d\n", s.Manifest->Variants.size());
    for (const auto& v : s.Manifest->Variants) {
      out += fmt::sprintf("    %s %6d kbps  %s\n", st_.cyan(PadLeft(v.ResolutionLabel(), 6)),
                          v.BitrateKbps(), SafeTerminal(v.Codecs));
    }
  }
  if (const auto* v = s.TestedVariant) {
    out += title("Tested Variant:");
    out += fmt::sprintf("  Resolution:  %s (%dx%d)\n", v->ResolutionLabel(), v->Width, v->Height);
    out += fmt::sprintf("  Bandwidth:   %d kbps\n", v->BitrateKbps());
    out += fmt::sprintf("  Codecs:      %s\n", SafeTerminal(v->Codecs));
  }
  if (const auto& m = s.MediaPlaylist) {
    out += title("Media Playlist:");
    out += fmt::sprintf("  Type:              %s\n", m->Type);
    out += fmt::sprintf("  Target Duration:   %.0fs\n", m->TargetDuration);
    out += fmt::sprintf("  Media Sequence:    %d\n", m->MediaSequence);
    out += fmt::sprintf("  Segments:          %d\n", m->Segments.size());
    out += fmt::sprintf("  Discontinuities:   %d\n", m->Discontinuities);
  }
}

void Console::summarySection(std::string& out, const HLSStats& s) const {
  const Summary& m = s.Summary;
  out += title("Segment Fetch Summary:");
  out += fmt::sprintf("  Segments Fetched:  %d\n", m.SegmentsFetched);
  out += fmt::sprintf("  Segments Failed:   %d\n", m.SegmentsFailed);
  // Colours follow the unrounded values: 5.004 prints as 5.00 but is red.
  const std::string rate = fmt::sprintf("%.2f%%", m.ErrorRate);
  out += fmt::sprintf("  Error Rate:        %s\n", m.ErrorRate > 5   ? st_.red(rate)
                                                   : m.ErrorRate > 0 ? st_.yellow(rate)
                                                                     : st_.green(rate));
  out +=
      fmt::sprintf("  Total Data:        %.2f MB\n", static_cast<double>(m.TotalBytes) / 1048576);
  out += fmt::sprintf("  Avg TTFB:          %.0f ms\n", m.AvgTTFBMs);
  out += fmt::sprintf("  Avg Download:      %.0f ms\n", m.AvgDownloadMs);
  out += fmt::sprintf("  Avg Throughput:    %.1f Mbps (%.0f kbps)\n", m.AvgThroughputKbps / 1000,
                      m.AvgThroughputKbps);
  out += fmt::sprintf("  P50 Throughput:    %.1f Mbps (median)\n", m.P50ThroughputKbps / 1000);
  out += fmt::sprintf("  P95 Throughput:    %.1f Mbps (worst 5%%)\n", m.P95ThroughputKbps / 1000);
  out += fmt::sprintf("  Min Throughput:    %.1f Mbps\n", m.MinThroughputKbps / 1000);
  out += fmt::sprintf("  Max Throughput:    %.1f Mbps\n", m.MaxThroughputKbps / 1000);
  const std::string hit = fmt::sprintf("%.0f%%", m.CacheHitRate);
  out += fmt::sprintf("  Cache Hit Rate:    %s\n", m.CacheHitRate >= 80   ? st_.green(hit)
                                                   : m.CacheHitRate >= 50 ? st_.yellow(hit)
                                                   : m.CacheHitRate > 0   ? st_.red(hit)
                                                                          : hit);
}

void Console::diagnostics(std::string& out, const HLSStats& s) const {
  if (const auto& in = s.Infrastructure) {
    out += title("Infrastructure:");
    if (in->CDN) {
      std::string name = SafeTerminal(in->CDN->Name);
      if (!in->CDN->EdgeLocation.empty()) {
        name += fmt::sprintf(" (%s)", SafeTerminal(in->CDN->EdgeLocation));
      }
      out += fmt::sprintf("  CDN:               %s\n", st_.cyan(name));
      if (!in->CDN->RequestID.empty()) {
        out += fmt::sprintf("  Request ID:        %s\n", st_.dim(SafeTerminal(in->CDN->RequestID)));
      }
    } else {
      out += fmt::sprintf("  CDN:               %s\n", st_.dim("Not detected"));
    }
    out += fmt::sprintf("  Cache Hits:        %d\n", in->CacheHits);
    out += fmt::sprintf("  Cache Misses:      %d\n", in->CacheMisses);
    if (in->LoadBalancer) {
      out += fmt::sprintf("  Load Balancer:     %s (%d IPs)\n", st_.green("Yes"),
                          in->UniqueIPs.size());
      for (const auto& ip : in->UniqueIPs) out += fmt::sprintf("    - %s\n", ip);
      if (in->IPFlips > 0) {
        const std::string flips = fmt::sprintf("%d", in->IPFlips);
        out +=
            fmt::sprintf("  IP Flips:          %s\n", in->IPFlips > 5 ? st_.yellow(flips) : flips);
      }
    } else {
      out += "  Load Balancer:     No\n";
    }
    if (!in->CacheWarnings.empty()) {
      out += title("Cache Warnings:");
      for (const auto& w : in->CacheWarnings) out += fmt::sprintf("  %s %s\n", st_.yellow("!"), w);
    }
  }

  if (s.PlaylistHealth && !s.PlaylistHealth->Warnings.empty()) {
    out += title("Playlist Warnings:");
    for (const auto& w : s.PlaylistHealth->Warnings) {
      out += fmt::sprintf("  %s %s\n", st_.yellow("!"), w);
    }
  }

  const Summary& m = s.Summary;
  if (m.SegmentsFailed > 0) {
    out += title("Error Breakdown:");
    const auto& eb = m.ErrorBreakdown;
    auto line = [&](const char* format, std::int64_t count, bool warnOnly) {
      if (count <= 0) return;
      const std::string n = fmt::sprintf("%d", count);
      out += fmt::sprintf(format, warnOnly ? st_.yellow(n) : st_.red(n));
    };
    line("  HTTP 4xx (client):   %s\n", eb.HTTP4xxErrors, false);
    line("  HTTP 5xx (server):   %s\n", eb.HTTP5xxErrors, false);
    line("  Timeouts:            %s\n", eb.TimeoutErrors, false);
    line("  Short Reads/EOF:     %s\n", eb.ShortReads, false);
    line("  Container Parse:     %s\n", eb.ParseErrors, true);
  }

  if (s.Live && s.Live->PlaylistRefreshCount > 0) {
    const LiveStats& l = *s.Live;
    out += title("Live Stream:");
    if (l.LatencyEstimateSec > 0) {
      const std::string lat = fmt::sprintf("%.1fs", l.LatencyEstimateSec);
      out += fmt::sprintf("  %s  %s\n", st_.bold("Est. Live Latency:"),
                          l.LatencyEstimateSec > 30   ? st_.red(lat)
                          : l.LatencyEstimateSec > 15 ? st_.yellow(lat)
                                                      : st_.green(lat));
    }
    out += fmt::sprintf("  Playlist Refreshes: %d\n", l.PlaylistRefreshCount);
    out += fmt::sprintf("  Avg Refresh Time:   %.0f ms\n", l.PlaylistRefreshAvgMs);
    out += fmt::sprintf("  Segments Behind:    %d\n", l.SegmentsBehindLive);
    if (l.ProgramDateTime) {
      out += fmt::sprintf("  Program Date-Time:  %s\n", core::FormatUTCSeconds(*l.ProgramDateTime));
    }
    if (l.StaleCount > 0) {
      out +=
          fmt::sprintf("  Stale Playlists:    %s\n", st_.yellow(fmt::sprintf("%d", l.StaleCount)));
    }
  }

  out += title("Content Analysis:");
  out += fmt::sprintf("  PTS Continuity:    %s\n",
                      m.PTSContinuityOK ? st_.green("OK") : st_.yellow("Issues detected"));
  out += fmt::sprintf("  Discontinuities:   %d\n", m.Discontinuities);

  if (const auto& abr = s.ABR) {
    out += title("ABR Simulation:");
    out += fmt::sprintf("  Measured Bandwidth: %.1f Mbps\n", abr->MeasuredBandwidthKbps / 1000);
    if (const auto* v = abr->RecommendedVariant) {
      out += fmt::sprintf("  Recommended:        %s @ %d kbps\n", v->ResolutionLabel(),
                          v->BitrateKbps());
    }
    if (const auto* v = abr->SafeFallback) {
      out += fmt::sprintf("  Safe Fallback:      %s @ %d kbps\n", v->ResolutionLabel(),
                          v->BitrateKbps());
    }
    if (!abr->VariantHeadroom.empty()) {
      out += fmt::sprintf("\n  %s %s %s %s\n", st_.bold(PadRight("Variant", 10)),
                          st_.bold(PadRight("Bandwidth", 12)), st_.bold(PadRight("Headroom", 10)),
                          st_.bold("Risk (p95)"));
      for (const auto& row : abr->VariantHeadroom) {
        const std::string& r = row.Risk;
        const std::string risk = r == "HIGH"                 ? st_.red(r)
                                 : r == "MEDIUM"             ? st_.yellow(r)
                                 : r == "LOW" || r == "NONE" ? st_.green(r)
                                                             : r;
        const hls::Variant* v = row.Variant;
        out += fmt::sprintf("  %s %8d kbps %8.1fx    %s\n",
                            PadRight(v ? v->ResolutionLabel() : "", 10), v ? v->BitrateKbps() : 0,
                            row.Headroom, risk);
      }
    }
  }
}

std::string truncateString(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  if (max < 3) return s.substr(0, max);
  return s.substr(0, max - 3) + "...";
}

core::Status Console::WriteCompare(const HLSStats& first, const HLSStats& second) {
  return writeReport(stdout, FormatCompare(first, second));
}

std::string Console::FormatCompare(const HLSStats& a, const HLSStats& b) const {
  std::string out;
  const std::string rule = st_.bold(ruleLine());
  std::string separator;
  for (int i = 0; i < 92; ++i) separator += "\u2500";
  separator += "\n";

  out += fmt::sprintf("\n%s\n", rule);
  out += fmt::sprintf("%s\n", st_.bold(std::string(30, ' ') + "STREAM COMPARISON"));
  out += fmt::sprintf("%s\n\n", rule);
  out += fmt::sprintf("%s %s %s\n", st_.bold(PadRight("Metric", 30)),
                      st_.cyan(PadLeft("Stream 1", 30)), st_.cyan(PadLeft("Stream 2", 30)));
  out += separator;

  const Summary& x = a.Summary;
  const Summary& y = b.Summary;
  out += fmt::sprintf("%-30s %30s %30s\n", "URL", truncateString(a.URL, 28),
                      truncateString(b.URL, 28));
  out +=
      fmt::sprintf("%-30s %30d %30d\n", "Segments Fetched", x.SegmentsFetched, y.SegmentsFetched);
  out += fmt::sprintf("%-30s %29.1f%% %29.1f%%\n", "Error Rate", x.ErrorRate, y.ErrorRate);
  const double ttfbLead = x.AvgTTFBMs - y.AvgTTFBMs;
  const std::string lead = ttfbLead > 0   ? fmt::sprintf(" (+%.0f)", ttfbLead)
                           : ttfbLead < 0 ? fmt::sprintf(" (%.0f)", ttfbLead)
                                          : std::string();
  out += fmt::sprintf("%-30s %26.0fms%s %26.0fms\n", "Avg TTFB", x.AvgTTFBMs, lead, y.AvgTTFBMs);
  out += fmt::sprintf("%-30s %25.1f Mbps %25.1f Mbps\n", "Avg Throughput",
                      x.AvgThroughputKbps / 1000, y.AvgThroughputKbps / 1000);
  out +=
      fmt::sprintf("%-30s %29.0f%% %29.0f%%\n", "Cache Hit Rate", x.CacheHitRate, y.CacheHitRate);
  auto cdn = [](const HLSStats& s) -> std::string {
    if (s.Infrastructure && s.Infrastructure->CDN) return s.Infrastructure->CDN->Name;
    return "Unknown";
  };
  out += fmt::sprintf("%-30s %30s %30s\n", "CDN", cdn(a), cdn(b));
  out += separator;

  out += title("Comparison Summary:");
  const double ttfb = y.AvgTTFBMs - x.AvgTTFBMs;
  if (ttfb > 0) {
    out += fmt::sprintf("  Stream 2 adds %s TTFB\n", st_.yellow(fmt::sprintf("+%.0fms", ttfb)));
  } else if (ttfb < 0) {
    out +=
        fmt::sprintf("  Stream 2 improves TTFB by %s\n", st_.green(fmt::sprintf("%.0fms", -ttfb)));
  } else {
    out += "  TTFB is equivalent\n";
  }
  const double thr = y.AvgThroughputKbps - x.AvgThroughputKbps;
  if (thr > 0) {
    out += fmt::sprintf("  Stream 2 improves throughput by %s\n",
                        st_.green(fmt::sprintf("+%.1f Mbps", thr / 1000)));
  } else if (thr < 0) {
    out += fmt::sprintf("  Stream 2 reduces throughput by %s\n",
                        st_.yellow(fmt::sprintf("%.1f Mbps", -thr / 1000)));
  } else {
    out += "  Throughput is equivalent\n";
  }
  const double hit = y.CacheHitRate - x.CacheHitRate;
  if (hit > 0) {
    out += fmt::sprintf("  Stream 2 cache hit rate: %s\n", st_.green(fmt::sprintf("+%.0f%%", hit)));
  } else if (hit < 0) {
    out += fmt::sprintf("  Stream 2 cache hit rate: %s\n", st_.yellow(fmt::sprintf("%.0f%%", hit)));
  }
  const std::int64_t failed = y.SegmentsFailed - x.SegmentsFailed;
  if (failed > 0) {
    out +=
        fmt::sprintf("  HTTP error difference: %s\n", st_.red(fmt::sprintf("+%d errors", failed)));
  } else if (failed < 0) {
    out +=
        fmt::sprintf("  HTTP error difference: %s\n", st_.green(fmt::sprintf("%d errors", failed)));
  }
  out += separator;
  out += fmt::sprintf("%s\n", st_.cyan(kCreditLine));
  return out;
}

}  // namespace output
