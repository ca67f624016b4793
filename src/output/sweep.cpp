#include "output/sweep.hpp"

#include <fmt/printf.h>

#include "output/fields.hpp"

namespace output {

using core::PadLeft;
using core::PadRight;
using core::SafeTerminal;

namespace {

/// Column heads and widths; each cell is padded before it is coloured.
struct Column {
  const char* head;
  std::size_t width;
  bool left;
};
constexpr Column kColumns[] = {
    {"Variant", 8, true},    {"Bandwidth", 11, false}, {"Fetched", 8, false},
    {"Failed", 7, false},    {"Errors", 8, false},     {"Avg TTFB", 9, false},
    {"Avg Thru", 10, false}, {"P95 Thru", 10, false},  {"Cache", 6, false},
    {"Headroom", 9, false},  {"Risk (p95)", 0, true},
};

std::string pad(const Column& c, const std::string& text) {
  if (c.width == 0) return text;
  return c.left ? PadRight(text, c.width) : PadLeft(text, c.width);
}

std::string measuredCells(const SweepRow& row, const core::Style& st) {
  const Summary& m = row.Summary;
  const std::string cells[] = {
      fmt::sprintf("%d", m.SegmentsFetched),
      fmt::sprintf("%d", m.SegmentsFailed),
      fmt::sprintf("%.2f%%", m.ErrorRate),
      fmt::sprintf("%.0f ms", m.AvgTTFBMs),
      fmt::sprintf("%.1f Mbps", m.AvgThroughputKbps / 1000),
      fmt::sprintf("%.1f Mbps", m.P5ThroughputKbps / 1000),
      fmt::sprintf("%.0f%%", m.CacheHitRate),
      row.Headroom ? fmt::sprintf("%.1fx", row.Headroom->Headroom) : std::string("-"),
  };
  std::string out;
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    std::string cell = pad(kColumns[i + 2], cells[i]);
    if (i == 2) cell = Paint(st, kErrorRateColour(m.ErrorRate), cell);
    if (i == 6) cell = Paint(st, kReportCacheHitColour(m.CacheHitRate), cell);
    out += ' ';
    out += cell;
  }
  if (row.Headroom) {
    const std::string& risk = row.Headroom->Risk;
    out += "  ";
    out += Paint(st, ToneOf(kRiskColours, risk), risk);
  }
  return out;
}

}  // namespace

std::string FormatSweep(const VariantSweep& sweep, const core::Style& st) {
  std::string out = fmt::sprintf("\n%s\n ", st.bold("Variant Sweep:"));
  for (const Column& c : kColumns) {
    out += ' ';
    out += st.bold(pad(c, c.head));
  }
  out += "\n";
  for (const SweepRow& row : sweep.Rows) {
    const hls::Variant* v = row.Variant;
    out += fmt::sprintf("  %s %s", st.cyan(pad(kColumns[0], v ? v->ResolutionLabel() : "")),
                        pad(kColumns[1], fmt::sprintf("%d kbps", v ? v->BitrateKbps() : 0)));
    if (row.Error) {
      out += "  ";
      out += st.red("playlist failed: " + SafeTerminal(*row.Error));
    } else if (!row.Measured) {
      out += "  ";
      out += st.dim("not measured");
    } else {
      out += measuredCells(row, st);
    }
    out += "\n";
  }
  return out;
}

}  // namespace output
