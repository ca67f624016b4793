/*
 * Presents a run's playback figures. One table, kPlaybackFacts, drives both the JSON playback
 * block through PutFacts and the final report's lines through ReportFields. Its two nested lists
 * are written as arrays of objects by smaller tables of their own. FormatPlayback adds a
 * per-variant share table under the report lines, and PlaybackStatusLine draws a one-line buffer
 * gauge for live display.
 */
#include "output/playback.hpp"

#include <fmt/printf.h>

#include <algorithm>

#include "output/facts.hpp"
#include "output/fields.hpp"
#include "output/stats.hpp"

namespace output {

namespace {

// The width the report's label column is padded to, so the values line up.
constexpr std::size_t kLabelWidth = 20;

// One decimal place: 12.34 gives "12.3 s".
std::string seconds(double s) { return fmt::sprintf("%.1f s", s); }

}  // namespace

namespace {

using P = PlaybackStats;
using V = FactValue;

// Red as soon as one stall happened, otherwise green.
Tone stallTone(const P& p) { return p.Stalls > 0 ? Tone::kRed : Tone::kGreen; }

// The members of each entry of the two lists.
const std::array<RecordFact<VariantPlayTime>, 3> kVariantTimeFacts = {{
    {"bandwidth_kbps", [](const VariantPlayTime& v) { return V(v.BandwidthKbps); }},
    {"resolution", [](const VariantPlayTime& v) { return V(std::string_view(v.Resolution)); }},
    {"played_s", [](const VariantPlayTime& v) { return V(v.PlayedS); }},
}};
const std::array<RecordFact<StallEvent>, 3> kStallEventFacts = {{
    {"at_s", [](const StallEvent& e) { return V(e.AtS); }},
    {"duration_ms", [](const StallEvent& e) { return V(e.DurationMs); }},
    {"sequence", [](const StallEvent& e) { return V(e.Sequence); }},
}};

// Writes one JSON object per entry, each member taken from `table` in its order.
template <class T, std::size_t N>
void list(core::JsonWriter& w, const std::vector<T>& items,
          const std::array<RecordFact<T>, N>& table) {
  w.BeginArray();
  for (const T& item : items) {
    w.BeginObject();
    PutFacts(w, item, table, false);
    w.EndObject();
  }
  w.EndArray();
}

void timePerVariant(core::JsonWriter& w, const P& p) {
  list(w, p.TimePerVariant, kVariantTimeFacts);
}
void stallEvents(core::JsonWriter& w, const P& p) { list(w, p.StallEvents, kStallEventFacts); }

// The JSON block writes every fact in this order; the report shows the facts with a line.
using PlaybackFact = RecordFact<PlaybackStats>;
// Entries appear in the JSON in this order. An entry without a report line is JSON-only, and one
// with `.write` writes its own value, such as a nested array.
const std::array<PlaybackFact, 21> kPlaybackFacts = {{
    {.key = "startup_ms",
     .value = [](const P& p) { return p.StartupMs ? V(*p.StartupMs) : V(nullptr); },
     .report = {"Startup Time:",
                [](const P& p) {
                  // A run that never started shows that instead of a time, in red.
                  return p.StartupMs ? fmt::sprintf("%.0f ms", *p.StartupMs)
                                     : std::string("never started");
                },
                [](const P& p) { return p.StartupMs ? Tone::kPlain : Tone::kRed; }}},
    {.key = "stalls",
     .value = [](const P& p) { return V(p.Stalls); },
     .report = {"Stalls:",
                [](const P& p) { return fmt::sprintf("%d (%.0f ms)", p.Stalls, p.StallMs); },
                stallTone}},
    {.key = "stall_ms", .value = [](const P& p) { return V(p.StallMs); }},
    {.key = "longest_stall_ms",
     .value = [](const P& p) { return V(p.LongestStallMs); },
     .report = {"Longest Stall:",
                [](const P& p) {
                  // An empty text gives no line, so the line is hidden when there were no stalls.
                  if (p.Stalls <= 0) return std::string();
                  return fmt::sprintf("%.0f ms (segment %d)", p.LongestStallMs,
                                      p.LongestStallSequence);
                },
                [](const P&) { return Tone::kRed; }}},
    {.key = "longest_stall_sequence",
     .value =
         [](const P& p) {
           // The sequence is null unless a stall happened and it is not negative.
           return p.Stalls > 0 && p.LongestStallSequence >= 0 ? V(p.LongestStallSequence)
                                                              : V(nullptr);
         }},
    {.key = "rebuffering_ratio_pct",
     .value = [](const P& p) { return V(p.RebufferingRatioPct); },
     .report = {"Rebuffering Ratio:",
                [](const P& p) { return fmt::sprintf("%.2f%%", p.RebufferingRatioPct); },
                stallTone}},
    {.key = "stalls_per_hour",
     .value = [](const P& p) { return V(p.StallsPerHour); },
     .report = {"Stalls per Hour:",
                [](const P& p) { return fmt::sprintf("%.1f", p.StallsPerHour); }}},
    {.key = "first_stall_s",
     .value = [](const P& p) { return p.FirstStallS ? V(*p.FirstStallS) : V(); },
     .report = {"Time to First Stall:",
                [](const P& p) {
                  return p.FirstStallS ? seconds(*p.FirstStallS) : std::string("no stall");
                }}},
    {.key = "played_s",
     .value = [](const P& p) { return V(p.PlayedS); },
     .report = {"Played:", [](const P& p) { return seconds(p.PlayedS); }}},
    {.key = "played_bitrate_kbps",
     .value = [](const P& p) { return V(p.PlayedBitrateKbps); },
     .report = {"Played Bitrate:",
                [](const P& p) { return fmt::sprintf("%.0f kbps", p.PlayedBitrateKbps); }}},
    {.key = "switches_up",
     .value = [](const P& p) { return V(p.SwitchesUp); },
     .report = {"Switches:",
                [](const P& p) {
                  // One line carries both directions, which is why switches_down has no line of
                  // its own.
                  return fmt::sprintf("%d up, %d down", p.SwitchesUp, p.SwitchesDown);
                }}},
    {.key = "switches_down", .value = [](const P& p) { return V(p.SwitchesDown); }},
    {.key = "time_per_variant", .write = timePerVariant},
    {.key = "lowest_variant_kbps",
     .value = [](const P& p) { return V(p.LowestVariantKbps); },
     .report = {"Lowest Variant:",
                [](const P& p) {
                  // Zero or below means no lowest variant is known, and the line is left out.
                  return p.LowestVariantKbps > 0 ? fmt::sprintf("%d kbps", p.LowestVariantKbps)
                                                 : std::string();
                }}},
    {.key = "stall_events", .write = stallEvents},
    {.key = "failures",
     .value = [](const P& p) { return V(p.Failures); },
     .report = {"Failures:",
                [](const P& p) {
                  // Shown only when something failed or was skipped; retries alone do not show it.
                  if (p.Failures <= 0 && p.Skips <= 0) return std::string();
                  return fmt::sprintf("%d (%d retried, %d skipped)", p.Failures, p.Retries,
                                      p.Skips);
                },
                [](const P&) { return Tone::kYellow; }}},
    {.key = "retries", .value = [](const P& p) { return V(p.Retries); }},
    {.key = "skips", .value = [](const P& p) { return V(p.Skips); }},
    {.key = "abr",
     .value = [](const P& p) { return V(std::string_view(p.Abr)); },
     .report = {"ABR:",
                [](const P& p) { return p.Abr + (p.Fast ? " (fast: idle waits skipped)" : ""); }}},
    {.key = "fast", .value = [](const P& p) { return V(p.Fast); }},
}};

}  // namespace

// Writes the heading and the fact lines, then, if any variant played, a table of variants with
// each one's share of the played time.
std::string FormatPlayback(const PlaybackStats& p, const core::Style& st) {
  std::string out = fmt::sprintf("\n%s\n", st.Bold("Playback:"));
  AppendFields(out, st, kLabelWidth, ReportFields(p, kPlaybackFacts));
  if (p.TimePerVariant.empty()) return out;
  out +=
      fmt::sprintf("\n  %s %s %s\n", st.Bold(core::PadRight("Variant", 12)),
                   st.Bold(core::PadLeft("Bandwidth", 14)), st.Bold(core::PadLeft("Played", 10)));
  for (const auto& v : p.TimePerVariant) {
    // For example, 30 s of 120 s played gives 25.0%. With nothing played the share is 0, which
    // avoids dividing by zero.
    const double share = p.PlayedS > 0 ? v.PlayedS / p.PlayedS * 100 : 0;
    out += fmt::sprintf(
        "  %s %9d kbps %8.1f s %5.1f%%\n",
        core::PadRight(core::SafeTerminal(v.Resolution.empty() ? "-" : v.Resolution), 12),
        v.BandwidthKbps, v.PlayedS, share);
  }
  return out;
}

void PlaybackMembers(core::JsonWriter& w, const PlaybackStats& p) {
  PutFacts(w, p, kPlaybackFacts, false);
}

void PlaybackBlock(core::JsonWriter& w, const HLSStats& stats) {
  if (!stats.Playback) return;
  w.Key("playback");
  w.BeginObject();
  PlaybackMembers(w, *stats.Playback);
  w.EndObject();
}

std::string PlaybackStatusLine(const PlaybackStats& p, double targetS, const core::Style& st) {
  constexpr int kBar = 30;
  // For example, a 6 s buffer against a 12 s target fills 0.5 of the bar, so 15 of its 30 cells.
  // Adding 0.5 rounds to the nearest cell, and the clamp keeps a buffer over target at 30 cells.
  const double share = targetS > 0 ? std::clamp(p.BufferS / targetS, 0.0, 1.0) : 0;
  const int filled = static_cast<int>(share * kBar + 0.5);
  std::string bar;
  for (int i = 0; i < kBar; ++i) bar += i < filled ? "\u2588" : "\u2591";
  const std::string stalls = fmt::sprintf("stalls %d", p.Stalls);
  // The resolution passes through SafeTerminal before printing; "-" stands in when there is none.
  return fmt::sprintf("Buffer [%s] %5.1f s  %s %d kbps  %s", bar, p.BufferS,
                      core::SafeTerminal(p.CurrentResolution.empty() ? "-" : p.CurrentResolution),
                      p.CurrentVariantKbps, p.Stalls > 0 ? st.Red(stalls) : st.Green(stalls));
}

}  // namespace output
