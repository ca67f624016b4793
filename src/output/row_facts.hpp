#pragma once

// The facts of one measured row, one table: the JSON report and JSON lines write them, the
// dashboard's segment table shows some of them, and the metrics exporter counts some.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "output/facts.hpp"
#include "output/fields.hpp"
#include "output/stats.hpp"

namespace output {

/// How the dashboard's segment table shows a fact: its heading padded to `width`
/// (left-aligned when `left`, not at all when 0), the row's text and colour.
struct DashboardCell {
  std::string_view heading{};
  std::size_t width = 0;
  bool left = false;
  std::string (*text)(const SegmentStats&) = nullptr;
  Tone (*tone)(const SegmentStats&) = nullptr;
};

struct RowFact {
  std::string_view key{};
  FactValue (*value)(const SegmentStats&) = nullptr;
  /// Written only with --detail.
  bool detail = false;
  /// Shown on the dashboard when it has a text.
  DashboardCell dashboard{};
};
/// In the order the JSON documents write them.
extern const std::array<RowFact, 28> kRowFacts;
/// The fact of `key`; null when no row has it.
const RowFact* RowFactOf(std::string_view key);

/// The dashboard's segment table, left to right.
inline constexpr std::string_view kDashboardColumns[] = {
    "sequence",    "declared_duration_s", "size_bytes",   "ttfb_ms",
    "download_ms", "throughput_kbps",     "cache_status", "http_status"};

}  // namespace output
