#pragma once

// The live figures' facts, one table: the JSON report's live block, the final report's
// live section and the dashboard's read each fact's key, value, label and colour here.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/fields.hpp"
#include "output/row_facts.hpp"
#include "output/stats.hpp"

namespace output {

/// A line a view shows for a fact of a `T`: its label, its text (empty: no line) and its
/// colour.
template <class T>
struct FactLine {
  std::string_view label{};
  std::string (*text)(const T&) = nullptr;
  Tone (*tone)(const T&) = nullptr;
  bool boldLabel = false;
};

/// A fact of a record `T` and how each view shows it.
template <class T>
struct RecordFact {
  std::string_view key{};
  /// Its JSON value; null for a fact the JSON block does not carry.
  FactValue (*value)(const T&) = nullptr;
  /// Only with --detail, in every view.
  bool detail = false;
  FactLine<T> report{};
  FactLine<T> dashboard{};
};

/// The lines the facts `keys` names give for `record`, in that order; detail facts only
/// with `detail`.
template <class T, std::size_t N>
std::vector<Field> FactFields(const T& record, const std::array<RecordFact<T>, N>& table,
                              std::span<const std::string_view> keys, bool dashboard, bool detail) {
  std::vector<Field> out;
  for (std::string_view key : keys) {
    const RecordFact<T>* fact = nullptr;
    for (const auto& f : table) {
      if (f.key == key) fact = &f;
    }
    if (fact == nullptr || (fact->detail && !detail)) continue;
    const FactLine<T>& line = dashboard ? fact->dashboard : fact->report;
    if (line.text == nullptr) continue;
    std::string text = line.text(record);
    if (text.empty()) continue;
    out.push_back({line.label, std::move(text), line.tone ? line.tone(record) : Tone::kPlain,
                   line.boldLabel});
  }
  return out;
}

using LiveFact = RecordFact<LiveStats>;
/// In the order the JSON block writes them.
extern const std::array<LiveFact, 9> kLiveFacts;

/// The final report's and the dashboard's live lines, in their order.
inline constexpr std::string_view kReportLiveFacts[] = {
    "latency_estimate_s",   "playlist_refresh_count", "playlist_refresh_avg_ms",
    "segments_behind_live", "program_date_time",      "stale_count",
    "reload_failures",      "segments_missed",        "last_reload_error"};
inline constexpr std::string_view kDashboardLiveFacts[] = {
    "latency_estimate_s", "playlist_refresh_avg_ms", "segments_behind_live", "reload_failures"};

/// The live lines `keys` names, as FactFields gives them.
std::vector<Field> LiveFields(const LiveStats& live, std::span<const std::string_view> keys,
                              bool dashboard, bool detail);

/// The low-latency figures, in the order the JSON block writes them, and the report's
/// lines. The dashboard gives them one line, the part latency's.
using LowLatencyFact = RecordFact<LowLatencyStats>;
extern const std::array<LowLatencyFact, 16> kLowLatencyFacts;
inline constexpr std::string_view kReportLowLatencyFacts[] = {
    "part_target_s",        "parts_fetched",         "part_latency_avg_ms", "blocking_reloads",
    "blocking_held_avg_ms", "blocking_not_honoured", "blocking_late",       "hints_issued",
    "hint_wait_avg_ms",     "delta_updates"};
inline constexpr std::string_view kDashboardLowLatencyFacts[] = {"part_latency_avg_ms"};

}  // namespace output
