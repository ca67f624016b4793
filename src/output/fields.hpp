#pragma once

// The facts the reports print, as data: labels, formats and colour thresholds, one table
// per fact. The console report and the dashboard loop over the same rows where they show
// the same figures, so a label or a threshold changes in one place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "infra/cache.hpp"
#include "output/stats.hpp"

namespace output {

enum class Tone : std::uint8_t { kPlain, kGreen, kYellow, kRed, kCyan, kDim };

/// `text` in the colour of `tone`.
std::string Paint(const core::Style& st, Tone tone, std::string_view text);

/// A colour chosen by thresholds: the first band the value passes wins, else `otherwise`.
/// Plain comparisons, so a NaN passes no band.
struct ColourRule {
  struct Band {
    double bound = 0;
    bool orEqual = false;  // >= rather than >
    Tone tone = Tone::kPlain;
  };
  std::array<Band, 3> bands{};
  std::size_t count = 0;
  Tone otherwise = Tone::kPlain;

  constexpr Tone operator()(double v) const {
    for (std::size_t i = 0; i < count; ++i) {
      const Band& b = bands[i];
      if (b.orEqual ? v >= b.bound : v > b.bound) return b.tone;
    }
    return otherwise;
  }
};

// Every threshold of every view.
/// Percent of failed segments.
inline constexpr ColourRule kErrorRateColour{
    {{{5, false, Tone::kRed}, {0, false, Tone::kYellow}}}, 2, Tone::kGreen};
/// Cache hit percent in the final report: 0 means no cache answered, so it stays plain.
inline constexpr ColourRule kReportCacheHitColour{
    {{{80, true, Tone::kGreen}, {50, true, Tone::kYellow}, {0, false, Tone::kRed}}},
    3,
    Tone::kPlain};
/// Cache hit percent on the dashboard, where 0 is as bad as any low rate.
inline constexpr ColourRule kDashboardCacheHitColour{
    {{{80, true, Tone::kGreen}, {50, true, Tone::kYellow}}}, 2, Tone::kRed};
/// Estimated live latency in seconds.
inline constexpr ColourRule kLatencyColour{
    {{{30, false, Tone::kRed}, {15, false, Tone::kYellow}}}, 2, Tone::kGreen};
/// Time to first byte of one segment in milliseconds.
inline constexpr ColourRule kTTFBColour{
    {{{500, false, Tone::kRed}, {200, false, Tone::kYellow}}}, 2, Tone::kGreen};
/// Index of a TTFB histogram bucket: under 100 ms green, under 500 ms yellow.
inline constexpr ColourRule kTTFBBucketColour{
    {{{6, false, Tone::kRed}, {3, false, Tone::kYellow}}}, 2, Tone::kGreen};
/// Number of failed segments on the dashboard.
inline constexpr ColourRule kFailedCountColour{{{{0, false, Tone::kRed}}}, 1, Tone::kGreen};
/// Changes of server address between consecutive segments.
inline constexpr ColourRule kIPFlipsColour{{{{5, false, Tone::kYellow}}}, 1, Tone::kPlain};

/// A word coloured by what it says; words not listed stay plain.
struct WordColour {
  std::string_view word;
  Tone tone;
};
inline constexpr WordColour kCacheStatusColours[] = {{"HIT", Tone::kGreen},
                                                     {"MISS", Tone::kYellow}};
inline constexpr WordColour kRiskColours[] = {
    {"HIGH", Tone::kRed}, {"MEDIUM", Tone::kYellow}, {"LOW", Tone::kGreen}, {"NONE", Tone::kGreen}};
Tone ToneOf(std::span<const WordColour> table, std::string_view word);

/// One line of a section: "  <label, padded> <text>".
struct Field {
  std::string_view label;
  std::string text;
  Tone tone = Tone::kPlain;
  bool boldLabel = false;
  /// The tone colours the text's first word only, as in "Yes (3 IPs)".
  bool toneLead = false;
};
/// Appends the fields, each label left-aligned in `width` columns.
void AppendFields(std::string& out, const core::Style& st, std::size_t width,
                  std::span<const Field> fields);

/// How the comparison summary words the second stream's difference from the first: a
/// sentence holding the difference's cell for a rise and for a fall, and one for no
/// difference (none: nothing is said).
struct CompareVerdict {
  const char* rise;
  const char* riseCell;  // given the difference divided by the fact's scale
  Tone riseTone;
  const char* fall;
  const char* fallCell;  // the same, negated first when `fallNegated`
  Tone fallTone;
  bool fallNegated;
  const char* same;
};

/// A fact of the run summary and its text in every view that shows it: the JSON report,
/// the final report's summary, the comparison table and the sweep table. A view skips the
/// facts it has no text for (an empty key, label or cell).
struct SummaryFact {
  std::string_view key{};  // in the JSON summary
  /// The final report's label ("Avg TTFB:"); the comparison names the fact without the colon.
  std::string_view label{};
  double (*value)(const Summary&) = nullptr;
  /// A count, written as a JSON integer; text facts have no number.
  bool integer = false;
  std::string_view (*text)(const Summary&) = nullptr;
  /// The report's line, given the value divided by `scale`, then the value itself.
  const char* format = nullptr;
  double scale = 1;
  /// The report's and the sweep's colour; plain without one.
  const ColourRule* colour = nullptr;
  /// The comparison's cell, given the value divided by `scale`; `lead` adds the first
  /// stream's lead over the second after it.
  const char* compareCell = nullptr;
  bool lead = false;
  /// The sweep's column: head, width and cell (given the value divided by `scale`).
  const char* sweepHead = nullptr;
  std::size_t sweepWidth = 0;
  const char* sweepCell = nullptr;
  /// Its part of the dashboard's summary line: what goes before it, its text (given the
  /// value divided by `scale`) and its colour there.
  const char* dashboardLead = nullptr;
  const char* dashboardCell = nullptr;
  const ColourRule* dashboardColour = nullptr;  /// The comparison summary's sentence on it.
  const CompareVerdict* verdict = nullptr;
};
extern const std::array<SummaryFact, 14> kSummaryFacts;
/// The comparison's name of a fact: its report label without the colon.
std::string_view CompareLabel(const SummaryFact& f);
/// The fact of `key`; null when no fact has it.
const SummaryFact* SummaryFactOf(std::string_view key);
/// The comparison summary's sentences, in its order.
inline constexpr std::string_view kCompareVerdictFacts[] = {
    "avg_ttfb_ms", "avg_throughput_kbps", "cache_hit_rate_pct", "segments_failed"};
/// Label column of the report's summary, content and infrastructure sections.
inline constexpr std::size_t kReportLabelWidth = 18;

/// A failure class's colour: container trouble is a warning, since the bytes did arrive.
inline Tone ToneOf(const model::OutcomeRow& o) {
  return o.bytesArrived ? Tone::kYellow : Tone::kRed;
}
/// The failure classes that counted, labelled for the report or the dashboard.
std::vector<Field> ErrorFields(const ErrorBreakdown& eb, bool dashboard);

/// The CDN's name and edge ("Fastly (AMS)"), made safe for the terminal; `unknown` when
/// none was detected.
std::string CDNName(const infra::InfraStats& in, std::string_view unknown);

/// The statuses whose reason phrase the dashboard shows: the ones a segment fetch commonly
/// ends with. Any other shows its code alone, so a rare status stays short in the column.
inline constexpr long kDashboardStatuses[] = {200, 206, 301, 302, 304, 400, 401,
                                              403, 404, 500, 502, 503, 504};

}  // namespace output
