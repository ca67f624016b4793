#include "output/live.hpp"

#include <fmt/printf.h>

#include <cstdio>

#include "output/console.hpp"
#include "output/histogram.hpp"
#include "output/version.hpp"

namespace output {

using core::PadLeft;
using core::PadRight;
using core::SafeTerminal;

namespace {

constexpr std::size_t kMaxManifestRows = 5;


}  // namespace

std::string liveRule() {
  std::string out;
  for (int i = 0; i < 95; ++i) out += "\u2500";
  return out + "\n";
}

std::string httpStatusText(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

LiveConsole::LiveConsole(bool noAnsi, Clock clock)
    : noAnsi_(noAnsi), st_{noAnsi}, clock_(std::move(clock)), startTime_(clock_()) {}

std::string LiveConsole::clear() const { return noAnsi_ ? "" : "\x1b[2J\x1b[H"; }
std::string LiveConsole::hideCursor() const { return noAnsi_ ? "" : "\x1b[?25l"; }
std::string LiveConsole::showCursor() const { return noAnsi_ ? "" : "\x1b[?25h"; }

core::Status LiveConsole::WriteInterval(const HLSStats& stats) {
  std::lock_guard lock(mu_);
  // Written under the lock so frames of concurrent callers never interleave.
  return writeReport(stdout, frameLocked(stats));
}

std::string LiveConsole::FormatFrame(const HLSStats& stats) {
  std::lock_guard lock(mu_);
  return frameLocked(stats);
}

std::string LiveConsole::frameLocked(const HLSStats& stats) {
  // A copy: the runner keeps appending to its list while we draw.
  if (stats.Segments) {
    segments_ = *stats.Segments;
  } else {
    segments_.clear();
  }
  return redraw(stats);
}

core::Status LiveConsole::WriteFinal(const HLSStats& stats) {
  return writeReport(stdout, FormatFinal(stats));
}

std::string LiveConsole::FormatFinal(const HLSStats& stats) const {
  return showCursor() + Console(noAnsi_).FormatFinal(stats);
}

void LiveConsole::Cleanup() {
  // Nothing is left to tell if the terminal is gone; the final report will say so.
  (void)writeReport(stdout, showCursor());
  (void)writeReport(stderr, "\n");
}

std::string LiveConsole::buildTTFBHistogram() const {
  return output::buildTTFBHistogram(segments_, noAnsi_);
}

std::string LiveConsole::redraw(const HLSStats& s) const {
  const std::string rule = liveRule();
  std::string out = clear() + hideCursor();
  out += fmt::sprintf("%s\n", st_.reverse(fmt::sprintf(" Quorvel v%s ", Version)));
  out += fmt::sprintf("%s %s\n", st_.bold("URL:"), SafeTerminal(s.URL));

  if (const auto& media = s.MediaPlaylist) {
    const std::size_t variants = s.Manifest ? s.Manifest->Variants.size() : 0;
    std::string testing;
    if (const auto* v = s.TestedVariant) {
      testing = fmt::sprintf("%s @ %d kbps", v->ResolutionLabel(), v->BitrateKbps());
    }
    out += fmt::sprintf("%s %s  |  %s %.0fs  |  %s %d  |  %s %s\n", st_.bold("Type:"),
                        SafeTerminal(media->Type), st_.bold("Target:"), media->TargetDuration,
                        st_.bold("Variants:"), variants, st_.bold("Testing:"), testing);
  }
  const std::chrono::duration<double> elapsed = clock_() - startTime_;
  out += fmt::sprintf("%s %.1fs\n", st_.bold("Elapsed:"), elapsed.count());
  out += "\n";

  if (s.Manifest && !s.Manifest->Variants.empty()) {
    const auto& variants = s.Manifest->Variants;
    out += fmt::sprintf("%s\n", st_.bold("Manifest:"));
    for (std::size_t i = 0; i < variants.size() && i < kMaxManifestRows; ++i) {
      const auto& v = variants[i];
      const bool tested = s.TestedVariant != nullptr && v.URL == s.TestedVariant->URL;
      out += fmt::sprintf("  %s %6d kbps  %s %s\n", st_.cyan(PadLeft(v.ResolutionLabel(), 6)),
                          v.Bandwidth / 1000, SafeTerminal(v.Codecs),
                          tested ? st_.green("<- testing") : std::string("  "));
    }
    if (variants.size() > kMaxManifestRows) {
      out += fmt::sprintf("  %s\n", st_.dim(fmt::sprintf("... and %d more variants",
                                                         variants.size() - kMaxManifestRows)));
    }
    out += "\n";
  }

  out += fmt::sprintf("%s\n", st_.bold("Segment Fetches:"));
  out += rule;
  out += fmt::sprintf("%s %s %s %s %s %s %s %s\n", st_.bold(PadRight("Seq#", 6)),
                      st_.bold(PadLeft("Duration", 10)), st_.bold(PadLeft("Size", 10)),
                      st_.bold(PadLeft("TTFB", 8)), st_.bold(PadLeft("Download", 10)),
                      st_.bold(PadLeft("Throughput", 12)), st_.bold(PadLeft("Cache", 8)),
                      st_.bold("Status"));
  out += rule;
  const std::size_t rows = static_cast<std::size_t>(maxRows_);
  const std::size_t first = segments_.size() > rows ? segments_.size() - rows : 0;
  for (std::size_t i = first; i < segments_.size(); ++i) out += printSegmentRow(segments_[i]);
  out += rule;

  const Summary& sum = s.Summary;
  if (sum.SegmentsFetched > 0) {
    const std::string errors = fmt::sprintf("%d errors", sum.SegmentsFailed);
    const std::string hit = fmt::sprintf("%.0f%% HIT", sum.CacheHitRate);
    out += fmt::sprintf("\n%s %d segments | %s | Avg: %.0fms TTFB, %.1f Mbps | Cache: %s\n",
                        st_.bold("Summary:"), sum.SegmentsFetched,
                        sum.SegmentsFailed < 1 ? st_.green(errors) : st_.red(errors), sum.AvgTTFBMs,
                        sum.AvgThroughputMbps(),
                        sum.CacheHitRate >= 80   ? st_.green(hit)
                        : sum.CacheHitRate >= 50 ? st_.yellow(hit)
                                                 : st_.red(hit));
  }

  if (const auto& in = s.Infrastructure) {
    out += "\n";
    out += fmt::sprintf("%s\n", st_.bold("Infrastructure:"));
    std::string cdn = "Unknown";
    if (in->CDN) {
      cdn = SafeTerminal(in->CDN->Name);
      if (!in->CDN->EdgeLocation.empty()) {
        cdn += fmt::sprintf(" (%s)", SafeTerminal(in->CDN->EdgeLocation));
      }
    }
    out += fmt::sprintf("  CDN:              %s\n", st_.cyan(cdn));
    out += fmt::sprintf("  Cache Hit Rate:   %s\n",
                        fmt::sprintf("%d HIT / %d MISS (%.0f%% hit rate)", in->CacheHits,
                                     in->CacheMisses, in->CacheHitRate));
    out +=
        fmt::sprintf("  Load Balancer:    %s\n",
                     in->LoadBalancer ? fmt::sprintf("Yes (%d backend IPs)", in->UniqueIPs.size())
                                      : std::string("No"));
  }

  if (s.Live && s.Live->PlaylistRefreshCount > 0) {
    const LiveStats& live = *s.Live;
    out += "\n";
    out += fmt::sprintf("%s\n", st_.bold("Live Stream:"));
    if (live.LatencyEstimateSec > 0) {
      const std::string latency = fmt::sprintf("%.1fs", live.LatencyEstimateSec);
      out += fmt::sprintf("  Est. Live Latency: %s\n",
                          live.LatencyEstimateSec > 30   ? st_.red(latency)
                          : live.LatencyEstimateSec > 15 ? st_.yellow(latency)
                                                         : st_.green(latency));
    }
    out +=
        fmt::sprintf("  Playlist Refresh: %s\n",
                     live.StaleCount < 1
                         ? fmt::sprintf("OK (avg %.0fms)", live.PlaylistRefreshAvgMs)
                         : st_.yellow(fmt::sprintf("STALE (%d stale playlists)", live.StaleCount)));
    if (live.SegmentsBehindLive > 0) {
      out += fmt::sprintf("  Segments Behind:  %d\n", live.SegmentsBehindLive);
    }
    out += fmt::sprintf("  PTS Continuity:   %s\n",
                        sum.PTSContinuityOK ? st_.green("OK") : st_.yellow("ISSUES"));
    out += fmt::sprintf("  Discontinuities:  %d\n", sum.Discontinuities);
  }

  if (sum.SegmentsFailed > 0) {
    const ErrorBreakdown& eb = sum.ErrorBreakdown;
    out += "\n";
    out += fmt::sprintf("%s\n", st_.bold("Error Breakdown:"));
    auto count = [](std::int64_t n) { return fmt::sprintf("%d", n); };
    if (eb.HTTP4xxErrors > 0) {
      out += fmt::sprintf("  HTTP 4xx:    %s\n", st_.red(count(eb.HTTP4xxErrors)));
    }
    if (eb.HTTP5xxErrors > 0) {
      out += fmt::sprintf("  HTTP 5xx:    %s\n", st_.red(count(eb.HTTP5xxErrors)));
    }
    if (eb.TimeoutErrors > 0) {
      out += fmt::sprintf("  Timeouts:    %s\n", st_.red(count(eb.TimeoutErrors)));
    }
    if (eb.ShortReads > 0) {
      out += fmt::sprintf("  Short Reads: %s\n", st_.red(count(eb.ShortReads)));
    }
    if (eb.ParseErrors > 0) {
      out += fmt::sprintf("  Parse Errors: %s\n", st_.yellow(count(eb.ParseErrors)));
    }
  }

  if (s.Infrastructure && !s.Infrastructure->CacheWarnings.empty()) {
    out += "\n";
    out += fmt::sprintf("%s\n", st_.bold("Cache Warnings:"));
    for (const auto& w : s.Infrastructure->CacheWarnings) {
      out += fmt::sprintf("  %s %s\n", st_.yellow("!"), SafeTerminal(w));
    }
  }

  if (s.PlaylistHealth && !s.PlaylistHealth->Warnings.empty()) {
    out += "\n";
    out += fmt::sprintf("%s\n", st_.bold("Playlist Warnings:"));
    for (const auto& w : s.PlaylistHealth->Warnings) {
      out += fmt::sprintf("  %s %s\n", st_.yellow("!"), SafeTerminal(w));
    }
  }

  if (!segments_.empty()) {
    out += "\n";
    out += fmt::sprintf("%s %s\n", st_.bold("TTFB Distribution:"), buildTTFBHistogram());
  }

  out += "\n";
  out += fmt::sprintf("%s\n", st_.dim("Press Ctrl+C to stop"));
  out += rule;
  out += fmt::sprintf("%s\n", st_.cyan(kCreditLine));
  return out;
}

std::string LiveConsole::printSegmentRow(const SegmentStats& r) const {
  const std::string ttfb = fmt::sprintf("%6.0fms", r.TTFBMs);
  const std::string cache = PadRight(SafeTerminal(r.CacheStatus), 8);
  const std::string status = fmt::sprintf("%d %s", r.HTTPStatus, httpStatusText(r.HTTPStatus));
  const bool bad = r.Error.has_value() || (r.HTTPStatus != 200 && r.HTTPStatus != 206);
  return fmt::sprintf(
      "%s %s %s %s %s %s %s %s\n", fmt::sprintf("%-6d", r.Sequence),
      fmt::sprintf("%8.2fs", r.DeclaredDuration), fmt::sprintf("%8.1fMB", r.SizeMB()),
      r.TTFBMs > 500   ? st_.red(ttfb)
      : r.TTFBMs > 200 ? st_.yellow(ttfb)
                       : st_.green(ttfb),
      fmt::sprintf("%8.0fms", r.DownloadMs), fmt::sprintf("%8.1f Mbps", r.ThroughputMbps()),
      r.CacheStatus == "HIT"    ? st_.green(cache)
      : r.CacheStatus == "MISS" ? st_.yellow(cache)
                                : cache,
      bad ? st_.red(status) : st_.green(status));
}

}  // namespace output
