/*
 * Builds the console's variant sweep table: a bold heading row, then one row per sweep entry with
 * its resolution and bitrate. Each row ends with the playlist error, a "not measured" note, or the
 * measured cells. The middle columns come from the kSummaryFacts entries that define a sweepCell,
 * walked in the same order for headings and for cells so they line up. Every cell is padded before
 * colour is added, so escape bytes do not count toward a column's width.
 */
#include "output/sweep.hpp"

#include <fmt/printf.h>

#include "output/fields.hpp"

namespace output {

using core::PadLeft;
using core::PadRight;
using core::SafeTerminal;

namespace {

/// Column heads and widths; each cell is padded before it is coloured. The summary's
/// columns, between the variant's and the headroom's, are its facts that have a sweep cell.
struct Column {
  const char* head;
  std::size_t width;
  bool left;
};
constexpr Column kVariantColumns[] = {{"Variant", 8, true}, {"Bandwidth", 11, false}};
constexpr Column kHeadroomColumns[] = {{"Headroom", 9, false}, {"Risk (p95)", 0, true}};

// Width 0, as for the risk column, means the text is used as is.
std::string pad(const Column& c, const std::string& text) {
  if (c.width == 0) return text;
  return c.left ? PadRight(text, c.width) : PadLeft(text, c.width);
}

// Summary columns are always right-aligned.
Column columnOf(const SummaryFact& f) { return {f.sweepHead, f.sweepWidth, false}; }

std::string measuredCells(const SweepRow& row, const core::Style& st) {
  const Summary& m = row.Summary;
  std::string out;
  for (const auto& f : kSummaryFacts) {
    if (f.sweepCell == nullptr) continue;
    const double v = f.value(m);
    std::string cell = pad(columnOf(f), fmt::sprintf(f.sweepCell, v / f.scale));
    // The colour is chosen from the unscaled value, not from the printed one.
    if (f.colour != nullptr) cell = Paint(st, (*f.colour)(v), cell);
    out += ' ';
    out += cell;
  }
  out += ' ';
  // Headroom prints as a ratio with one decimal and an "x", or "-" when the row has none. The risk
  // text follows only when there is headroom, coloured by its own text.
  out += pad(kHeadroomColumns[0],
             row.Headroom ? fmt::sprintf("%.1fx", row.Headroom->Headroom) : std::string("-"));
  if (row.Headroom) {
    const std::string& risk = row.Headroom->Risk;
    out += "  ";
    out += Paint(st, ToneOf(kRiskColours, risk), risk);
  }
  return out;
}

}  // namespace

std::string FormatSweep(const VariantSweep& sweep, const core::Style& st) {
  std::string out = fmt::sprintf("\n%s\n ", st.Bold("Variant Sweep:"));
  auto head = [&](const Column& c) {
    out += ' ';
    out += st.Bold(pad(c, c.head));
  };
  for (const Column& c : kVariantColumns) head(c);
  for (const auto& f : kSummaryFacts) {
    if (f.sweepCell != nullptr) head(columnOf(f));
  }
  for (const Column& c : kHeadroomColumns) head(c);
  out += "\n";
  for (const SweepRow& row : sweep.Rows) {
    const model::Variant* v = row.Variant;
    // A row without a variant still gets padded, empty and zero cells, so the columns stay
    // aligned.
    out += fmt::sprintf("  %s %s", st.Cyan(pad(kVariantColumns[0], v ? v->ResolutionLabel() : "")),
                        pad(kVariantColumns[1], fmt::sprintf("%d kbps", v ? v->BitrateKbps() : 0)));
    if (row.Error) {
      out += "  ";
      // The error text is passed through SafeTerminal before it reaches the terminal.
      out += st.Red("playlist failed: " + SafeTerminal(*row.Error));
    } else if (!row.Measured) {
      out += "  ";
      out += st.Dim("not measured");
    } else {
      out += measuredCells(row, st);
    }
    out += "\n";
  }
  return out;
}

}  // namespace output
