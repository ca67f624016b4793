/*
 * Draws the full-screen terminal dashboard. Each WriteInterval or FormatFrame holds the mutex,
 * reads the rows appended since the previous frame through an AppendCursor, adds successful ones
 * to the TTFB bucket counts, and keeps copies of at most maxRows_ of the newest rows. It then
 * rebuilds the whole frame text: the header and manifest, the segment table laid out from the
 * dashboard column table, the summary, infrastructure, live, error and warning sections, and the
 * histogram. WriteFinal and Cleanup make the cursor visible again, and the final report itself
 * comes from Console.
 */
#include "output/live.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "net/reason.hpp"
#include "output/console.hpp"
#include "output/fields.hpp"
#include "output/histogram.hpp"
#include "output/record_facts.hpp"
#include "output/row_facts.hpp"
#include "output/version.hpp"

namespace output {

using core::PadLeft;
using core::PadRight;
using core::SafeTerminal;

namespace {

constexpr std::size_t kMaxManifestRows = 5;
// Label columns of the dashboard's sections and of its error breakdown.
constexpr std::size_t kLabelWidth = 17;
constexpr std::size_t kErrorLabelWidth = 12;

/// The dashboard's columns, resolved once from their keys.
const std::array<const DashboardCell*, std::size(kDashboardColumns)>& columns() {
  // The static is built once, on first use. RowFactOf's result is dereferenced, so every key in
  // kDashboardColumns must name a row fact.
  static const auto cells = [] {
    std::array<const DashboardCell*, std::size(kDashboardColumns)> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = &RowFactOf(kDashboardColumns[i])->dashboard;
    return out;
  }();
  return cells;
}

}  // namespace

std::string LiveRule() {
  std::string out;
  // Repeats one box-drawing character 95 times; it takes several bytes in UTF-8, so the string is
  // longer than 95 bytes.
  for (int i = 0; i < 95; ++i) out += "\u2500";
  return out + "\n";
}

// Only statuses listed in kDashboardStatuses get a reason phrase.
std::string HttpStatusText(long status) {
  for (long shown : kDashboardStatuses) {
    if (shown == status) return std::string(net::StatusReason(status));
  }
  return "";
}

LiveConsole::LiveConsole(bool noAnsi, const core::Clock& clock)
    : LiveConsole(noAnsi, ReportOptions{}, clock) {}

LiveConsole::LiveConsole(bool noAnsi, ReportOptions options, const core::Clock& clock)
    : noAnsi_(noAnsi), options_(options), st_{noAnsi}, clock_(clock), startTime_(clock_.Now()) {}

// With noAnsi these return empty strings, so each frame is printed below the previous one instead
// of replacing it.
std::string LiveConsole::clear() const { return noAnsi_ ? "" : "\x1b[2J\x1b[H"; }
std::string LiveConsole::hideCursor() const { return noAnsi_ ? "" : "\x1b[?25l"; }
std::string LiveConsole::showCursor() const { return noAnsi_ ? "" : "\x1b[?25h"; }

core::Status LiveConsole::WriteInterval(const HLSStats& stats) {
  std::lock_guard lock(mu_);
  // Written under the lock so frames of concurrent callers never interleave.
  return WriteReport(stdout, frameLocked(stats));
}

std::string LiveConsole::FormatFrame(const HLSStats& stats) {
  std::lock_guard lock(mu_);
  return frameLocked(stats);
}

std::string LiveConsole::frameLocked(const HLSStats& stats) {
  // Only what was appended since the last frame is read, so a frame costs the same at the
  // end of a day as at its start.
  bool restarted = false;
  // When Take reports a restart, the shown rows and the bucket counts are both reset, so neither
  // mixes rows from before the restart.
  const std::span<const SegmentStats> fresh = cursor_.Take(stats.Segments, &restarted);
  if (restarted) {
    segments_.clear();
    ttfbCounts_ = {};
  }
  for (const auto& s : fresh) {
    // Only successful rows are counted, and counts only grow until a restart. So the histogram
    // covers every success read, while the table shows only the newest rows.
    if (s.IsSuccess()) ++ttfbCounts_[static_cast<std::size_t>(TtfbBucket(s.TTFBMs))];
  }
  // Copies of the rows on screen: the runner keeps appending to its list while we draw.
  const auto rows = static_cast<std::size_t>(maxRows_);
  // Only the last min(rows, fresh.size()) rows of the batch are copied. For example, with 10 rows
  // allowed and 25 fresh rows, the last 10 are copied, since older ones would be trimmed anyway.
  segments_.insert(segments_.end(),
                   fresh.end() - static_cast<std::ptrdiff_t>(std::min(rows, fresh.size())),
                   fresh.end());
  // The oldest rows are dropped from the front. For example, 7 kept plus 6 new gives 13, and the
  // first 3 are erased.
  if (segments_.size() > rows) {
    segments_.erase(segments_.begin(),
                    segments_.begin() + static_cast<std::ptrdiff_t>(segments_.size() - rows));
  }
  return redraw(stats);
}

core::Status LiveConsole::WriteFinal(const HLSStats& stats) {
  return WriteReport(stdout, FormatFinal(stats));
}

std::string LiveConsole::FormatFinal(const HLSStats& stats) const {
  // The cursor is made visible first, so the report prints with a visible cursor after the last
  // frame.
  return showCursor() + Console(noAnsi_, options_).FormatFinal(stats);
}

// Both write results are ignored on purpose.
void LiveConsole::Cleanup() {
  // Nothing is left to tell if the terminal is gone; the final report will say so.
  (void)WriteReport(stdout, showCursor());
  (void)WriteReport(stderr, "\n");
}

std::string LiveConsole::BuildTTFBHistogram() const {
  return FormatTTFBHistogram(ttfbCounts_, noAnsi_);
}

std::string LiveConsole::redraw(const HLSStats& s) const {
  const std::string rule = LiveRule();
  std::string out = clear() + hideCursor();
  header(out, s);
  out += fmt::sprintf("%s\n", st_.Bold("Segment Fetches:"));
  out += rule;
  std::string headings;
  // A width of 0 leaves a heading unpadded; left-aligned columns pad on the right, the others on
  // the left. printSegmentRow walks the same columns, so headings line up with cells.
  for (const DashboardCell* c : columns()) {
    if (!headings.empty()) headings += ' ';
    const std::string h(c->heading);
    headings += st_.Bold(c->width == 0 ? h
                         : c->left     ? PadRight(h, c->width)
                                       : PadLeft(h, c->width));
  }
  out += headings + "\n";
  out += rule;
  for (const auto& row : segments_) out += printSegmentRow(row);
  out += rule;
  sections(out, s);
  // The histogram line is shown only while rows are on screen.
  if (!segments_.empty()) {
    out += "\n";
    out += fmt::sprintf("%s %s\n", st_.Bold("TTFB Distribution:"), BuildTTFBHistogram());
  }
  out += "\n";
  out += fmt::sprintf("%s\n", st_.Dim("Press Ctrl+C to stop"));
  out += rule;
  out += fmt::sprintf("%s\n", st_.Cyan(kCreditLine));
  return out;
}

void LiveConsole::header(std::string& out, const HLSStats& s) const {
  out += fmt::sprintf("%s\n", st_.Reverse(fmt::sprintf(" Quorvel v%s ", options_.Version)));
  out += fmt::sprintf("%s %s\n", st_.Bold("URL:"), SafeTerminal(s.URL));
  if (const auto& media = s.Media) {
    const std::size_t variants = s.Stream ? s.Stream->Variants.size() : 0;
    std::string testing;
    if (const auto* v = s.TestedVariant) {
      testing = fmt::sprintf("%s @ %d kbps", v->ResolutionLabel(), v->BitrateKbps());
    }
    out += fmt::sprintf("%s %s  |  %s %.0fs  |  %s %d  |  %s %s\n", st_.Bold("Type:"),
                        SafeTerminal(media->Type), st_.Bold("Target:"), media->TargetDuration,
                        st_.Bold("Variants:"), variants, st_.Bold("Testing:"), testing);
  }
  // Elapsed time is measured from the clock reading taken at construction.
  const std::chrono::duration<double> elapsed = clock_.Now() - startTime_;
  out += fmt::sprintf("%s %.1fs\n", st_.Bold("Elapsed:"), elapsed.count());
  out += "\n";
  // Without variants, the manifest block and its trailing blank line are skipped.
  if (!s.Stream || s.Stream->Variants.empty()) return;
  const auto& variants = s.Stream->Variants;
  out += fmt::sprintf("%s\n", st_.Bold("Manifest:"));
  // At most kMaxManifestRows variants are listed. For example, 8 variants gives 5 lines plus "...
  // and 3 more variants".
  for (std::size_t i = 0; i < variants.size() && i < kMaxManifestRows; ++i) {
    const auto& v = variants[i];
    // The tested variant is recognised by comparing URLs.
    const bool tested = s.TestedVariant != nullptr && v.URL == s.TestedVariant->URL;
    // Integer division by 1000 drops any fraction of a kbps.
    out += fmt::sprintf("  %s %6d kbps  %s %s\n", st_.Cyan(PadLeft(v.ResolutionLabel(), 6)),
                        v.Bandwidth / 1000, SafeTerminal(v.Codecs),
                        tested ? st_.Green("<- testing") : std::string("  "));
  }
  if (variants.size() > kMaxManifestRows) {
    out += fmt::sprintf("  %s\n", st_.Dim(fmt::sprintf("... and %d more variants",
                                                       variants.size() - kMaxManifestRows)));
  }
  out += "\n";
}

void LiveConsole::section(std::string& out, const char* heading, std::size_t width,
                          std::span<const Field> fields) const {
  out += "\n";
  out += fmt::sprintf("%s\n", st_.Bold(heading));
  AppendFields(out, st_, width, fields);
}

void LiveConsole::sections(std::string& out, const HLSStats& s) const {
  const Summary& sum = s.Summary;
  // The summary line appears only after at least one segment was fetched. Each fact with a
  // dashboard cell is divided by its scale and formatted with that cell; its colour is chosen from
  // the unscaled value.
  if (sum.SegmentsFetched > 0) {
    out += fmt::sprintf("\n%s ", st_.Bold("Summary:"));
    for (const auto& f : kSummaryFacts) {
      if (f.dashboardCell == nullptr) continue;
      const double v = f.value(sum);
      out += f.dashboardLead;
      const std::string cell = fmt::sprintf(f.dashboardCell, v / f.scale);
      out += f.dashboardColour != nullptr ? Paint(st_, (*f.dashboardColour)(v), cell) : cell;
    }
    out += "\n";
  }
  if (const auto& in = s.Infrastructure) {
    section(out, "Infrastructure:", kLabelWidth,
            FactFields(*in, kInfraFacts, kDashboardInfraFacts, true, options_.Detail));
  }
  // This is the same condition LiveBlock uses for the JSON "live" member, so the dashboard and the
  // report agree on when it shows.
  if (s.Live &&
      (s.Live->PlaylistRefreshCount > 0 || (options_.Detail && s.Live->ReloadFailures > 0))) {
    std::vector<Field> fields = liveFields(*s.Live, sum);
    // Low-latency facts join the live section rather than getting a heading of their own.
    if (const auto& ll = s.LowLatency) {
      for (auto& f :
           FactFields(*ll, kLowLatencyFacts, kDashboardLowLatencyFacts, true, options_.Detail)) {
        fields.push_back(std::move(f));
      }
    }
    section(out, "Live Stream:", kLabelWidth, fields);
  }
  // The error breakdown section appears only when some segment failed.
  if (sum.SegmentsFailed > 0) {
    section(out, "Error Breakdown:", kErrorLabelWidth, ErrorFields(sum.ErrorBreakdown, true));
  }
  auto warnings = [&](const char* heading, const std::vector<std::string>& list) {
    if (list.empty()) return;
    out += "\n";
    out += fmt::sprintf("%s\n", st_.Bold(heading));
    for (const auto& w : list) out += fmt::sprintf("  %s %s\n", st_.Yellow("!"), SafeTerminal(w));
  };
  if (s.Infrastructure) warnings("Cache Warnings:", s.Infrastructure->CacheWarnings);
  if (s.PlaylistHealth) warnings("Playlist Warnings:", s.PlaylistHealth->Warnings);
}

std::vector<Field> LiveConsole::liveFields(const LiveStats& live, const Summary& sum) const {
  std::vector<Field> fields = LiveFields(live, kDashboardLiveFacts, true, options_.Detail);
  // These two fields come from the summary rather than from LiveStats.
  fields.push_back({"PTS Continuity:", sum.PTSContinuityOK ? "OK" : "ISSUES",
                    sum.PTSContinuityOK ? Tone::kGreen : Tone::kYellow});
  fields.push_back({"Discontinuities:", fmt::sprintf("%d", sum.Discontinuities)});
  return fields;
}

std::string LiveConsole::printSegmentRow(const SegmentStats& r) const {
  std::string line;
  for (const DashboardCell* c : columns()) {
    if (!line.empty()) line += ' ';
    // Each cell is painted with the tone its column computes for this row.
    line += Paint(st_, c->tone(r), c->text(r));
  }
  return line + "\n";
}

}  // namespace output
