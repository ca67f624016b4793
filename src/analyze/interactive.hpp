#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/manifest.hpp"
#include "hls/segment.hpp"
#include "infra/cache.hpp"
#include "output/live.hpp"
#include "output/stats.hpp"

namespace analyze {

/// Drives the live dashboard for console output: loads the playlist, fetches segments
/// one by one (a VOD pass, or live following when the playlist has no end tag), redraws
/// after each, and ends with the console report.
class InteractiveRunner {
 public:
  explicit InteractiveRunner(RunnerConfig config);

  /// Fails only when a playlist cannot be loaded before the first frame.
  core::Status Run(const core::Context::Ptr& parent);

  /// -1 the highest bandwidth, 0 the lowest, 1..n-1 by position in the master playlist.
  const hls::Variant* selectVariant(const std::vector<hls::Variant>& variants) const;

  /// The run's statistics (for tests).
  const output::HLSStats& stats() const { return *stats_; }

 private:
  void runVODMode(const core::Context& ctx, const hls::MediaPlaylist& media);
  void runLiveMode(const core::Context& ctx, const hls::MediaPlaylist& media,
                   const hls::Variant* variant);
  output::SegmentStats fetchSegment(const core::Context& ctx, const hls::Segment& segment);
  void append(output::SegmentStats row);
  void updateDisplay();
  void finalize();

  RunnerConfig config_;
  std::unique_ptr<output::LiveConsole> liveConsole_;
  std::shared_ptr<output::HLSStats> stats_;
  hls::Parser parser_;
  hls::Fetcher fetcher_;
  std::shared_ptr<infra::InfraStats> infraStats_;
  output::WallTime startTime_{};
  ContinuityTracker continuity_;
  std::shared_ptr<hls::MasterPlaylist> master_;
  std::vector<std::shared_ptr<hls::MediaPlaylist>> keep_;  // playlists rows may point into
};

/// Looks back over a run: declared against measured durations, a VOD playlist without its
/// end tag, and inspected segments that do not open on a keyframe. Nothing without a
/// media playlist.
std::shared_ptr<output::PlaylistHealth> calculatePlaylistHealth(const output::HLSStats& stats);

}  // namespace analyze
