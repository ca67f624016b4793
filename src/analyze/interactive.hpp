#pragma once

#include <memory>
#include <vector>

#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "model/run.hpp"
#include "output/live.hpp"

namespace analyze {

/// Drives the live dashboard for console output: the session measures (a VOD pass, or a
/// catch-up and live following when the playlist has no end tag), the dashboard redraws
/// after each update, and the run ends with the console report.
class InteractiveRunner {
 public:
  explicit InteractiveRunner(RunnerConfig config);

  /// Fails only when a playlist cannot be loaded before the first frame, or when the
  /// report cannot be written.
  core::Status Run(const core::Context::Ptr& parent);

  /// -1 the highest bandwidth, 0 the lowest, 1..n-1 by position in the master playlist.
  const hls::Variant* SelectVariant(const std::vector<hls::Variant>& variants) const;

  /// The run's statistics (for tests); empty before Run.
  const std::shared_ptr<model::Run>& Current() const { return stats_; }

 private:
  RunnerConfig config_;
  std::shared_ptr<model::Run> stats_;
};

/// Looks back over a run: declared against measured durations, a VOD playlist without its
/// end tag, and inspected segments that do not open on a keyframe. Nothing without a
/// media playlist.
std::shared_ptr<model::PlaylistHealth> CalculatePlaylistHealth(const model::Run& stats);

}  // namespace analyze
