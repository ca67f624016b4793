#pragma once

#include <cstdio>
#include <string_view>

#include "core/error.hpp"
#include "model/run.hpp"
#include "output/version.hpp"

namespace output {

/// Writes all of `text` to `f` and flushes it; an error of kind kOutput ("writing report:
/// broken pipe") when the stream refuses, so a closed pipe or a full disk is not success.
core::Status WriteReport(std::FILE* f, std::string_view text);

/// What a report shows beyond its usual fields.
struct ReportOptions {
  /// Connection phases, protocol, codecs and the live run's blind spots.
  bool Detail = false;
  /// Segments were inspected, so the codecs found are a fact worth stating.
  bool ParseSegments = false;
  /// The program version the JSON report and the dashboard's title show.
  std::string_view Version = kUnsetVersion;
  /// The negotiated protocol on every row, --detail or not (--http2).
  bool Protocol = false;
};

/// A report writer.
class Output {
 public:
  virtual ~Output() = default;
  virtual core::Status WriteFinal(const model::Run& run) = 0;
};

}  // namespace output
