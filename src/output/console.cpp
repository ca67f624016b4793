/*
 * Builds the text reports printed to the console: the final statistics of one run, and a
 * side-by-side comparison of two. Each Format method assembles a whole report as one string by
 * appending sections in a fixed order, and the Write methods hand that string to WriteReport for
 * stdout. Most rows come from fact tables (kSummaryFacts, kConnectionFacts and others) that supply
 * labels, values, formats and colours. AppendFields lines the labels up to a column width, and
 * options_ decides whether the Detail-only sections and checks appear.
 */
#include "output/console.hpp"

#include <fmt/printf.h>

#include <cstdio>

#include "core/timefmt.hpp"
#include "output/fields.hpp"
#include "output/record_facts.hpp"
#include "output/sweep.hpp"

namespace output {

namespace {

// Label columns of the report's error and live sections.
constexpr std::size_t kErrorLabelWidth = 20;
constexpr std::size_t kLiveLabelWidth = 19;
constexpr std::size_t kLowLatencyLabelWidth = 22;

}  // namespace

using core::PadLeft;
using core::PadRight;
using core::SafeTerminal;

// Each box character is three bytes in UTF-8, so the string is 249 bytes long but 83 columns wide
// on screen.
std::string RuleLine() {
  std::string out;
  for (int i = 0; i < 83; ++i) out += "\u2550";
  return out;
}

std::string Console::title(const char* text) const {
  return fmt::sprintf("\n%s\n", st_.Bold(text));
}

core::Status Console::WriteFinal(const HLSStats& stats) {
  return WriteReport(stdout, FormatFinal(stats));
}

// Sections are appended in a fixed order: header, manifest, summary, connections (Detail only),
// diagnostics, optional sweep, then the closing rule and credit line.
std::string Console::FormatFinal(const HLSStats& s) const {
  std::string out;
  const std::string rule = st_.Bold(RuleLine());
  out += fmt::sprintf("\n%s\n", rule);
  out += fmt::sprintf("%s\n", st_.Bold(std::string(30, ' ') + "FINAL STATISTICS"));
  out += fmt::sprintf("%s\n\n", rule);
  out += fmt::sprintf("%s %s\n", st_.Bold("URL:"), SafeTerminal(s.URL));
  out += fmt::sprintf("%s %s \u2192 %s (%.1fs)\n", st_.Bold("Duration:"),
                      core::FormatLocalClock(s.StartTime), core::FormatLocalClock(s.EndTime),
                      s.DurationSec);
  manifestSections(out, s);
  summarySection(out, s);
  if (options_.Detail) connectionsSection(out, s);
  diagnostics(out, s);
  if (s.Sweep) out += FormatSweep(*s.Sweep, st_);
  out += fmt::sprintf("\n%s\n", rule);
  out += fmt::sprintf("%s\n", st_.Cyan(kCreditLine));
  return out;
}

void Console::manifestSections(std::string& out, const HLSStats& s) const {
  if (s.Stream) {
    out += title("Manifest:");
    out += fmt::sprintf("  Variants: %d\n", s.Stream->Variants.size());
    for (const auto& v : s.Stream->Variants) {
      out += fmt::sprintf("    %s %6d kbps  %s\n", st_.Cyan(PadLeft(v.ResolutionLabel(), 6)),
                          v.BitrateKbps(), SafeTerminal(v.Codecs));
    }
  }
  if (const auto* v = s.TestedVariant) {
    out += title("Tested Variant:");
    out += fmt::sprintf("  Resolution:  %s (%dx%d)\n", v->ResolutionLabel(), v->Width, v->Height);
    out += fmt::sprintf("  Bandwidth:   %d kbps\n", v->BitrateKbps());
    out += fmt::sprintf("  Codecs:      %s\n", SafeTerminal(v->Codecs));
  }
  if (const auto& m = s.Media) {
    out += title("Media Playlist:");
    out += fmt::sprintf("  Type:              %s\n", m->Type);
    out += fmt::sprintf("  Target Duration:   %.0fs\n", m->TargetDuration);
    out += fmt::sprintf("  Media Sequence:    %d\n", m->MediaSequence);
    out += fmt::sprintf("  Segments:          %d\n", m->SegmentCount());
    out += fmt::sprintf("  Discontinuities:   %d\n", m->Discontinuities);
  }
}

// Facts with an empty label are left out of this section. Each value is passed to its format
// twice, once divided by scale and once raw: with scale 1000 and "%.1f", a value of 2500 prints
// 2.5. The colour function, when present, picks the tone from the raw value.
void Console::summarySection(std::string& out, const HLSStats& s) const {
  out += title("Segment Fetch Summary:");
  std::vector<Field> fields;
  for (const auto& f : kSummaryFacts) {
    if (f.label.empty()) continue;
    const double v = f.value(s.Summary);
    fields.push_back({f.label, fmt::sprintf(f.format, v / f.scale, v),
                      f.colour != nullptr ? (*f.colour)(v) : Tone::kPlain});
  }
  AppendFields(out, st_, kReportLabelWidth, fields);
}

void Console::connectionsSection(std::string& out, const HLSStats& s) const {
  out += title("Connections:");
  // Without segment records, a default-constructed summary is shown, so the section still lists
  // its fields.
  const ConnectionSummary c = s.Segments ? SummarizeConnections(*s.Segments) : ConnectionSummary{};
  AppendFields(out, st_, kReportLabelWidth, ReportFields(c, kConnectionFacts));
}

// Init-segment and key errors are each followed by a note on what they affected. The codec check
// runs only when both Detail and ParseSegments are on and both a tested variant and segment
// records exist. It compares the codecs found in the segments against those the variant declares.
std::vector<std::string> Console::detailWarnings(const HLSStats& s) const {
  std::vector<std::string> out;
  if (s.InitSegmentError) {
    out.push_back(
        fmt::sprintf("%s; fMP4 segments read without it", SafeTerminal(*s.InitSegmentError)));
  }
  if (s.KeyError) {
    out.push_back(fmt::sprintf("%s; segments under it not inspected", SafeTerminal(*s.KeyError)));
  }
  if (s.EncryptionNote) out.push_back(SafeTerminal(*s.EncryptionNote));
  if (options_.Detail && options_.ParseSegments && s.TestedVariant != nullptr && s.Segments) {
    for (const auto& line : CodecMismatches(CodecsFound(*s.Segments), s.TestedVariant->Codecs)) {
      out.push_back(SafeTerminal(line));
    }
  }
  return out;
}

void Console::infrastructureSection(std::string& out, const infra::InfraStats& in) const {
  out += title("Infrastructure:");
  AppendFields(out, st_, kReportLabelWidth, ReportFields(in, kInfraFacts));
}

void Console::warnings(std::string& out, const char* heading,
                       const std::vector<std::string>& list) const {
  // An empty list prints nothing, not even its heading.
  if (list.empty()) return;
  out += title(heading);
  for (const auto& w : list) out += fmt::sprintf("  %s %s\n", st_.Yellow("!"), w);
}

void Console::liveSection(std::string& out, const LiveStats& l) const {
  out += title("Live Stream:");
  AppendFields(out, st_, kLiveLabelWidth, LiveFields(l, kReportLiveFacts, false, options_.Detail));
}

void Console::lowLatencySection(std::string& out, const LowLatencyStats& l) const {
  out += title("Low-Latency:");
  std::vector<Field> fields =
      FactFields(l, kLowLatencyFacts, kReportLowLatencyFacts, false, options_.Detail);
  // Rendition reports follow the fact rows, one row each. A missing MSN or part number shows as a
  // dash.
  for (const auto& r : l.RenditionReports) {
    fields.push_back(
        {"Rendition Report:", fmt::sprintf("%s msn %s part %s", SafeTerminal(r.URI),
                                           r.LastMsn ? std::to_string(*r.LastMsn) : "-",
                                           r.LastPart ? std::to_string(*r.LastPart) : "-")});
  }
  AppendFields(out, st_, kLowLatencyLabelWidth, fields);
}

void Console::abrSection(std::string& out, const ABRStats& abr) const {
  out += title("ABR Simulation:");
  std::vector<Field> fields;
  // Bandwidth is held in kbps and shown in Mbps: 12500 kbps prints as 12.5 Mbps.
  fields.push_back(
      {"Measured Bandwidth:", fmt::sprintf("%.1f Mbps", abr.MeasuredBandwidthKbps / 1000)});
  for (const auto& [label, v] :
       {std::pair{"Recommended:", abr.RecommendedVariant}, {"Safe Fallback:", abr.SafeFallback}}) {
    // A null recommended or fallback variant drops its row.
    if (v != nullptr) {
      fields.push_back(
          {label, fmt::sprintf("%s @ %d kbps", v->ResolutionLabel(), v->BitrateKbps())});
    }
  }
  AppendFields(out, st_, kLiveLabelWidth, fields);
  // The headroom table appears only when there are rows. A row without a variant prints a blank
  // label and 0 kbps.
  if (abr.VariantHeadroom.empty()) return;
  out += fmt::sprintf("\n  %s %s %s %s\n", st_.Bold(PadRight("Variant", 10)),
                      st_.Bold(PadRight("Bandwidth", 12)), st_.Bold(PadRight("Headroom", 10)),
                      st_.Bold("Risk (p95)"));
  for (const auto& row : abr.VariantHeadroom) {
    const model::Variant* v = row.Variant;
    out += fmt::sprintf("  %s %8d kbps %8.1fx    %s\n", PadRight(v ? v->ResolutionLabel() : "", 10),
                        v ? v->BitrateKbps() : 0, row.Headroom,
                        Paint(st_, ToneOf(kRiskColours, row.Risk), row.Risk));
  }
}

// The live section appears only after at least one playlist refresh or, with Detail, after a
// reload failure. The error breakdown appears only when some segment failed.
void Console::diagnostics(std::string& out, const HLSStats& s) const {
  if (const auto& in = s.Infrastructure) {
    infrastructureSection(out, *in);
    warnings(out, "Cache Warnings:", in->CacheWarnings);
  }
  if (s.PlaylistHealth) warnings(out, "Playlist Warnings:", s.PlaylistHealth->Warnings);
  warnings(out, "Segment Warnings:", detailWarnings(s));
  const Summary& m = s.Summary;
  if (m.SegmentsFailed > 0) {
    out += title("Error Breakdown:");
    AppendFields(out, st_, kErrorLabelWidth, ErrorFields(m.ErrorBreakdown, false));
  }
  if (s.Live &&
      (s.Live->PlaylistRefreshCount > 0 || (options_.Detail && s.Live->ReloadFailures > 0))) {
    liveSection(out, *s.Live);
  }
  if (s.LowLatency) lowLatencySection(out, *s.LowLatency);
  out += title("Content Analysis:");
  const Field content[] = {
      {"PTS Continuity:", m.PTSContinuityOK ? "OK" : "Issues detected",
       m.PTSContinuityOK ? Tone::kGreen : Tone::kYellow},
      {"Discontinuities:", fmt::sprintf("%d", m.Discontinuities)},
  };
  AppendFields(out, st_, kReportLabelWidth, content);
  if (s.Playback) out += FormatPlayback(*s.Playback, st_);
  if (s.ABR) abrSection(out, *s.ABR);
}

// Cuts to at most max bytes, ending in "..." when there is room: a 40-byte URL with max 28 keeps
// 25 bytes plus "...". Below 3 there is no room for the dots, so it only cuts.
std::string TruncateString(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  if (max < 3) return s.substr(0, max);
  return s.substr(0, max - 3) + "...";
}

core::Status Console::WriteCompare(const HLSStats& first, const HLSStats& second) {
  return WriteReport(stdout, FormatCompare(first, second));
}

std::string Console::FormatCompare(const HLSStats& a, const HLSStats& b) const {
  std::string out;
  const std::string rule = st_.Bold(RuleLine());
  std::string separator;
  // 92 columns cover the three 30-wide columns and the two spaces between them.
  for (int i = 0; i < 92; ++i) separator += "\u2500";
  separator += "\n";

  out += fmt::sprintf("\n%s\n", rule);
  out += fmt::sprintf("%s\n", st_.Bold(std::string(30, ' ') + "STREAM COMPARISON"));
  out += fmt::sprintf("%s\n\n", rule);
  out += fmt::sprintf("%s %s %s\n", st_.Bold(PadRight("Metric", 30)),
                      st_.Cyan(PadLeft("Stream 1", 30)), st_.Cyan(PadLeft("Stream 2", 30)));
  out += separator;

  const Summary& x = a.Summary;
  const Summary& y = b.Summary;
  out += fmt::sprintf("%-30s %30s %30s\n", "URL", TruncateString(a.URL, 28),
                      TruncateString(b.URL, 28));
  // Only facts with a compareCell appear here. For lead facts, the difference of the raw values,
  // not divided by scale, follows the first stream's cell: 12 against 9 adds " (+3)", 9 against 12
  // adds " (-3)", and equal values add nothing.
  for (const auto& f : kSummaryFacts) {
    if (f.compareCell == nullptr) continue;
    const double vx = f.value(x);
    const double vy = f.value(y);
    const double ahead = vx - vy;
    const std::string lead = !f.lead || ahead == 0 ? std::string()
                             : ahead > 0           ? fmt::sprintf(" (+%.0f)", ahead)
                                                   : fmt::sprintf(" (%.0f)", ahead);
    out +=
        fmt::sprintf("%-30s %s%s %s\n", CompareLabel(f), fmt::sprintf(f.compareCell, vx / f.scale),
                     lead, fmt::sprintf(f.compareCell, vy / f.scale));
  }
  auto cdn = [](const HLSStats& s) -> std::string {
    if (s.Infrastructure && s.Infrastructure->CDN) return s.Infrastructure->CDN->Name;
    return "Unknown";
  };
  out += fmt::sprintf("%-30s %30s %30s\n", "CDN", cdn(a), cdn(b));
  out += separator;
  compareSummary(out, x, y);
  out += separator;
  out += fmt::sprintf("%s\n", st_.Cyan(kCreditLine));
  return out;
}

// Keys with no fact or no verdict are skipped. The difference is the second stream's value minus
// the first's. A rise uses the verdict's rise text and tone, and a fall uses its own. fallNegated
// turns -4 into 4 so the text can speak of a drop. Equal values print text only when a same text
// is set.
void Console::compareSummary(std::string& out, const Summary& x, const Summary& y) const {
  out += title("Comparison Summary:");
  for (std::string_view key : kCompareVerdictFacts) {
    const SummaryFact* f = SummaryFactOf(key);
    if (f == nullptr || f->verdict == nullptr) continue;
    const CompareVerdict& v = *f->verdict;
    const double d = f->value(y) - f->value(x);
    if (d > 0) {
      out += fmt::sprintf(v.rise, Paint(st_, v.riseTone, fmt::sprintf(v.riseCell, d / f->scale)));
    } else if (d < 0) {
      const double shown = v.fallNegated ? -d : d;
      out +=
          fmt::sprintf(v.fall, Paint(st_, v.fallTone, fmt::sprintf(v.fallCell, shown / f->scale)));
    } else if (v.same != nullptr) {
      out += v.same;
    }
  }
}

}  // namespace output
