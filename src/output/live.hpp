#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "output/fields.hpp"
#include "output/histogram.hpp"
#include "output/stats.hpp"

namespace output {

/// Full-screen dashboard: each interval clears the terminal and redraws one frame; the
/// final call restores the cursor and prints the ordinary console report below it.
class LiveConsole : public Output {
 public:
  /// `clock` is read once now (start of "Elapsed") and again for every frame; it must
  /// outlive the dashboard.
  explicit LiveConsole(bool noAnsi, const core::Clock& clock = core::SteadyClock::Shared());
  LiveConsole(bool noAnsi, ReportOptions options,
              const core::Clock& clock = core::SteadyClock::Shared());

  /// Reads the rows of `stats` appended since the last frame and draws one frame to
  /// standard output.
  core::Status WriteInterval(const HLSStats& stats);
  /// Shows the cursor, then the console report; the last frame stays on screen.
  core::Status WriteFinal(const HLSStats& stats) override;
  /// Shows the cursor and ends the line on standard error; called at the end of a run.
  void Cleanup();

  /// What WriteInterval writes, escape sequences included; also reads the new rows.
  std::string FormatFrame(const HLSStats& stats);
  /// What WriteFinal writes.
  std::string FormatFinal(const HLSStats& stats) const;

  /// The histogram line over every segment read so far.
  std::string BuildTTFBHistogram() const;

  static constexpr int kMaxRows = 10;

 private:
  // Both expect mu_ to be held.
  std::string frameLocked(const HLSStats& stats);
  std::string redraw(const HLSStats& stats) const;
  std::string printSegmentRow(const SegmentStats& seg) const;
  void header(std::string& out, const HLSStats& stats) const;
  void sections(std::string& out, const HLSStats& stats) const;
  void section(std::string& out, const char* heading, std::size_t width,
               std::span<const Field> fields) const;
  std::vector<Field> liveFields(const LiveStats& live, const Summary& sum) const;

  std::string clear() const;
  std::string hideCursor() const;
  std::string showCursor() const;

  bool noAnsi_;
  ReportOptions options_;
  core::Style st_;
  std::mutex mu_;
  const core::Clock& clock_;
  core::Millis startTime_;
  AppendCursor cursor_;                 // how far into the run's segment list we read
  std::vector<SegmentStats> segments_;  // the newest rows, at most maxRows_
  TTFBCounts ttfbCounts_{};             // over every row read
  int maxRows_ = kMaxRows;
};

/// 95 light box-drawing characters and a line break.
std::string LiveRule();

/// Reason phrase of the common statuses; empty for any other.
std::string HttpStatusText(long status);

}  // namespace output
