#pragma once

// The live figures' facts, one table: the JSON report's live block, the final report's
// live section and the dashboard's read each fact's key, value, label and colour here.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/fields.hpp"
#include "output/row_facts.hpp"
#include "output/stats.hpp"

namespace output {

/// A line a view shows for a fact: its text, empty for no line, and its colour.
struct FactLine {
  std::string_view label{};
  std::string (*text)(const LiveStats&) = nullptr;
  Tone (*tone)(const LiveStats&) = nullptr;
  bool boldLabel = false;
};

struct LiveFact {
  std::string_view key{};
  /// Its JSON value; null for a fact the JSON block does not carry.
  FactValue (*value)(const LiveStats&) = nullptr;
  /// Only with --detail, in every view.
  bool detail = false;
  FactLine report{};
  FactLine dashboard{};
};
/// In the order the JSON block writes them.
extern const std::array<LiveFact, 9> kLiveFacts;

/// The final report's and the dashboard's live lines, in their order.
inline constexpr std::string_view kReportLiveFacts[] = {
    "latency_estimate_s",   "playlist_refresh_count", "playlist_refresh_avg_ms",
    "segments_behind_live", "program_date_time",      "stale_count",
    "reload_failures",      "segments_missed",        "last_reload_error"};
inline constexpr std::string_view kDashboardLiveFacts[] = {
    "latency_estimate_s", "playlist_refresh_avg_ms", "segments_behind_live", "reload_failures"};

/// The lines `keys` give for `live`, in that order; detail facts only with `detail`.
std::vector<Field> LiveFields(const LiveStats& live, std::span<const std::string_view> keys,
                              bool dashboard, bool detail);

}  // namespace output
