#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "output/stats.hpp"

namespace output {

/// Full-screen dashboard: each interval clears the terminal and redraws one frame; the
/// final call restores the cursor and prints the ordinary console report below it.
class LiveConsole : public Output {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  /// `clock` is read once now (start of "Elapsed") and again for every frame.
  explicit LiveConsole(bool noAnsi, Clock clock = std::chrono::steady_clock::now);

  /// Remembers the segments of `stats` and draws one frame to standard output.
  core::Status WriteInterval(const HLSStats& stats) override;
  /// Shows the cursor, then the console report; the last frame stays on screen.
  core::Status WriteFinal(const HLSStats& stats) override;
  /// Shows the cursor and ends the line on standard error; called at the end of a run.
  void Cleanup();

  /// What WriteInterval writes, escape sequences included; also remembers the segments.
  std::string FormatFrame(const HLSStats& stats);
  /// What WriteFinal writes.
  std::string FormatFinal(const HLSStats& stats) const;

  /// The histogram line over the remembered segments.
  std::string buildTTFBHistogram() const;

  static constexpr int kMaxRows = 10;

 private:
  // Both expect mu_ to be held.
  std::string frameLocked(const HLSStats& stats);
  std::string redraw(const HLSStats& stats) const;
  std::string printSegmentRow(const SegmentStats& seg) const;

  std::string clear() const;
  std::string hideCursor() const;
  std::string showCursor() const;

  bool noAnsi_;
  core::Style st_;
  std::mutex mu_;
  Clock clock_;
  std::chrono::steady_clock::time_point startTime_;
  std::vector<SegmentStats> segments_;
  int maxRows_ = kMaxRows;
};

/// 95 light box-drawing characters and a line break.
std::string liveRule();

/// Reason phrase of the common statuses; empty for any other.
std::string httpStatusText(long status);

}  // namespace output
