#pragma once

// How a request ended, in one table: the row's failure class, the summary's breakdown,
// the reports' labels and the metrics' result label all come from the same row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace model {

/// How a row ended. As a row's classified failure kNone means no class was found; as its
/// result (ResultOf) that it was fetched. kOther is a failure no class takes (a transfer
/// cut short by the end of the run, a final 3xx); the result precedence puts the classes
/// in this order.
enum class Outcome : std::uint8_t {
  kNone,
  kHTTP4xx,
  kHTTP5xx,
  kTimeout,
  kShortRead,
  kParse,
  kOther,
};
inline constexpr std::size_t kOutcomes = 7;

/// Failed rows by the class their failure falls in.
struct ErrorBreakdown {
  std::int64_t HTTP4xxErrors = 0;
  std::int64_t HTTP5xxErrors = 0;
  std::int64_t TimeoutErrors = 0;
  std::int64_t ParseErrors = 0;
  std::int64_t ShortReads = 0;

  /// The count kept for `o`; null for the outcomes not broken down (kNone, kOther).
  std::int64_t* CountOf(Outcome o);
  std::int64_t Count(Outcome o) const;
  /// Some class counted a failure.
  bool Any() const;
};

/// An outcome's words in every view. Rows are in Outcome order, which is also the order
/// the breakdown prints in.
struct OutcomeRow {
  Outcome outcome;
  std::string_view text;    // a row's error_type; empty for kNone
  std::string_view result;  // the `result` label of the segment counter
  /// The breakdown's count and its key in the JSON report; none for kNone and kOther.
  std::int64_t ErrorBreakdown::*count;
  std::string_view breakdownKey;
  std::string_view reportLabel;
  std::string_view dashboardLabel;
  /// The bytes did arrive (container trouble): a warning rather than an error.
  bool bytesArrived;
};
inline constexpr std::array<OutcomeRow, kOutcomes> kOutcomeTable = {{
    {Outcome::kNone, "", "ok", nullptr, "", "", "", false},
    {Outcome::kHTTP4xx, "http_4xx", "http_4xx", &ErrorBreakdown::HTTP4xxErrors, "http_4xx_errors",
     "HTTP 4xx (client):", "HTTP 4xx:", false},
    {Outcome::kHTTP5xx, "http_5xx", "http_5xx", &ErrorBreakdown::HTTP5xxErrors, "http_5xx_errors",
     "HTTP 5xx (server):", "HTTP 5xx:", false},
    {Outcome::kTimeout, "timeout", "timeout", &ErrorBreakdown::TimeoutErrors, "timeout_errors",
     "Timeouts:", "Timeouts:", false},
    {Outcome::kShortRead, "short_read", "short_read", &ErrorBreakdown::ShortReads, "short_reads",
     "Short Reads/EOF:", "Short Reads:", false},
    {Outcome::kParse, "parse", "parse", &ErrorBreakdown::ParseErrors, "parse_errors",
     "Container Parse:", "Parse Errors:", true},
    {Outcome::kOther, "other", "other", nullptr, "", "", "", false},
}};

// RowOf indexes the table by the enum's value.
static_assert([] {
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    if (static_cast<std::size_t>(kOutcomeTable[i].outcome) != i) return false;
  }
  return true;
}());

constexpr const OutcomeRow& RowOf(Outcome o) { return kOutcomeTable[static_cast<std::size_t>(o)]; }
/// "timeout", "short_read", "http_4xx", "http_5xx", "parse", "other"; empty for kNone.
constexpr std::string_view FailureText(Outcome o) { return RowOf(o).text; }
/// "ok", "http_4xx", "http_5xx", "timeout", "short_read", "parse", "other".
constexpr std::string_view ResultText(Outcome o) { return RowOf(o).result; }

}  // namespace model
