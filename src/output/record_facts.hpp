#pragma once

// The facts of the run's figures beside its rows and summary, one table per record: the
// live figures, the low-latency figures, the connections and the delivery infrastructure. The JSON
// report, the final report and the dashboard read each fact's key, value, label and colour here.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/facts.hpp"
#include "output/fields.hpp"
#include "output/row_facts.hpp"
#include "output/stats.hpp"

namespace output {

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

/// How the run's requests used their connections (--detail), in the order the JSON block
/// writes them; the report shows the facts with a line, in the same order.
using ConnectionFact = RecordFact<ConnectionSummary>;
extern const std::array<ConnectionFact, 8> kConnectionFacts;

/// The delivery infrastructure: the JSON block writes the facts with a value or a list in
/// table order, the final report shows every fact with a line in the same order.
using InfraFact = RecordFact<infra::InfraStats>;
extern const std::array<InfraFact, 10> kInfraFacts;
inline constexpr std::string_view kDashboardInfraFacts[] = {"cdn_detected", "cache_hits",
                                                            "load_balancer_detected"};

}  // namespace output
