/*
 * Holds the table of live-stream facts. Each entry ties a JSON key to a value getter, a report
 * line and a dashboard line, and each line has a label, a text function and an optional tone.
 * LiveFields looks entries up by key, in the order the caller lists the keys, and builds Field
 * rows for either the report or the dashboard. It skips detail-only facts when detail is off,
 * lines without a text function, and text that comes out empty.
 */
#include "output/live_facts.hpp"

#include <fmt/printf.h>

#include <algorithm>

#include "core/timefmt.hpp"

namespace output {

namespace {

using L = LiveStats;
using V = FactValue;

std::string count(std::int64_t n) { return fmt::sprintf("%d", n); }
// Any positive count is red; zero or less is green.
Tone redWhenAny(std::int64_t n) { return n > 0 ? Tone::kRed : Tone::kGreen; }
Tone latencyTone(const L& l) { return kLatencyColour(l.LatencyEstimateSec); }
std::string latency(const L& l) {
  // The negated comparison is also true for NaN, so a missing or non-positive estimate gives empty
  // text and the field is dropped.
  if (!(l.LatencyEstimateSec > 0)) return {};
  return fmt::sprintf("%.1fs", l.LatencyEstimateSec);
}

}  // namespace

const std::array<LiveFact, 9> kLiveFacts = {{
    {.key = "playlist_refresh_avg_ms",
     .value = [](const L& l) { return V(l.PlaylistRefreshAvgMs); },
     .report = {"Avg Refresh Time:",
                [](const L& l) { return fmt::sprintf("%.0f ms", l.PlaylistRefreshAvgMs); }},
     .dashboard = {"Playlist Refresh:",
                   [](const L& l) {
                     // A stale count below 1 counts as fresh, and the line shows the average
                     // refresh time instead.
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
                     // Zero or fewer segments behind gives empty text, so the dashboard drops the
                     // line.
                     return l.SegmentsBehindLive > 0 ? count(l.SegmentsBehindLive) : std::string();
                   }}},
    {.key = "latency_estimate_s",
     .value = [](const L& l) { return V(l.LatencyEstimateSec); },
     .report = {"Est. Live Latency:", latency, latencyTone, true},
     .dashboard = {"Est. Live Latency:", latency, latencyTone}},
    {.key = "program_date_time",
     .value =
         [](const L& l) {
           // Without a program date-time the value is empty, which leaves the key out.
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
                     // Both counts are shown even when zero. The tone is green only when both are
                     // zero.
                     std::string blind = fmt::sprintf("%d failed, %d segments missed",
                                                      l.ReloadFailures, l.SegmentsMissed);
                     if (!l.LastReloadError.empty()) {
                       blind += " (last: " + core::SafeTerminal(l.LastReloadError) + ")";
                     }
                     return blind;
                   },
                   [](const L& l) {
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
           // An empty error leaves the key out rather than writing "".
           return l.LastReloadError.empty() ? V() : V(std::string_view(l.LastReloadError));
         },
     .detail = true,
     .report = {
         "Last Reload Error:", [](const L& l) { return core::SafeTerminal(l.LastReloadError); },
         [](const L&) { return Tone::kRed; }}},
}};

std::vector<Field> LiveFields(const LiveStats& live, std::span<const std::string_view> keys,
                              bool dashboard, bool detail) {
  std::vector<Field> out;
  for (std::string_view key : keys) {
    // A linear search by key. A key that is not in the table is skipped without notice.
    const auto it = std::ranges::find(kLiveFacts, key, &LiveFact::key);
    if (it == kLiveFacts.end() || (it->detail && !detail)) continue;
    // Several facts have no dashboard line; their text function is null, so the next check skips
    // them.
    const FactLine& line = dashboard ? it->dashboard : it->report;
    if (line.text == nullptr) continue;
    std::string text = line.text(live);
    if (text.empty()) continue;
    // The tone defaults to plain when the line has no tone function.
    out.push_back(
        {line.label, std::move(text), line.tone ? line.tone(live) : Tone::kPlain, line.boldLabel});
  }
  return out;
}

}  // namespace output
