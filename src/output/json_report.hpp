#pragma once

#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "output/stats.hpp"

namespace output {

/// The machine-readable final report: one document on standard output, nothing else.
class JSON : public Output {
 public:
  explicit JSON(ReportOptions options = {}) : options_(options) {}

  /// Encoding or write failures are told on standard error ("JSON encoding error: ...") and
  /// returned, so the run does not end as a success.
  core::Status WriteFinal(const HLSStats& stats) override;

  /// The document text, or the encoding error (a non-finite number).
  static core::Result<std::string> BuildReport(const HLSStats& stats, ReportOptions options = {});

 private:
  ReportOptions options_;
};

/// Pieces of the report for documents of other shapes (JSON lines), so that their keys are
/// the report's. A segment row's members, without the braces; `play` is the player's mark of
/// a `play` row, null for any other.
void SegmentMembers(core::JsonWriter& w, const SegmentStats& s, const PlaybackMark* play,
                    ReportOptions options);
/// The report's "summary" object (the key is the caller's).
void RunSummary(core::JsonWriter& w, const HLSStats& st, ReportOptions options);
/// The "live" member, when the report would show one, and the "low_latency" member after
/// it when the run followed a low-latency edge.
void LiveBlock(core::JsonWriter& w, const HLSStats& st, ReportOptions options);

}  // namespace output
