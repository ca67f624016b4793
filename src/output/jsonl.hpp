#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "output/stats.hpp"

namespace output {

/// JSON lines for log shippers: one line per measured segment, written and flushed as the
/// run goes, with the JSON report's row keys plus "time" and "variant"; at the end one line
/// {"summary": ..., "live": ..., "thresholds": ...}.
class JsonLines : public Output {
 public:
  using Judge = std::function<Verdict(const HLSStats&)>;

  /// `judge` gives the thresholds' verdict of the finished run.
  JsonLines(ReportOptions options, Judge judge, std::FILE* out = stdout);

  /// Writes the rows appended since the last call, each stamped with the time now. After a
  /// failed write nothing more is written and the failure is kept.
  void WriteRows(const HLSStats& stats);
  /// The rows not written yet, then the summary line.
  core::Status WriteFinal(const HLSStats& stats) override;
  /// The first write that failed (kind output), told once on standard error.
  const std::optional<core::Error>& Failure() const { return failure_; }

 private:
  bool write(const std::string& line);

  ReportOptions options_;
  Judge judge_;
  std::FILE* out_;
  AppendCursor cursor_;
  std::optional<core::Error> failure_;
};

}  // namespace output
