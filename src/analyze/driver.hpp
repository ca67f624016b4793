#pragma once

#include <memory>
#include <optional>

#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "output/live.hpp"
#include "output/stats.hpp"

namespace analyze {

/// Runs one command's measurement from start to report: the run's context with its signal
/// watcher and deadline, a one-shot pass, live following or a ladder sweep, the observer,
/// one finalize and the exit condition. The batch and the interactive runs differ only by
/// their Policy and by the observer and final writer they hand in.
class Driver {
 public:
  Driver(RunnerConfig config, Policy policy);

  /// `observer` (may be null) sees the run as it goes; `dashboard`, when the observer draws
  /// one, gives the terminal back before the report; `report` writes the final report.
  /// Fails when the playlist cannot be loaded or the report cannot be written.
  core::Status Run(const core::Context::Ptr& parent, Observer* observer,
                   output::LiveConsole* dashboard, output::Output& report);

  /// What the thresholds say of the finished run; 5 when the playlist could not be loaded;
  /// absent before the run, or when the report could not be written.
  const std::optional<ExitCondition>& exitCondition() const { return exitCondition_; }
  /// The run's statistics; empty before Run.
  const std::shared_ptr<output::HLSStats>& stats() const { return stats_; }

 private:
  core::Result<std::shared_ptr<output::HLSStats>> measure(const core::Context& ctx,
                                                          Observer* observer);
  core::Result<std::shared_ptr<output::HLSStats>> sweep(const core::Context& ctx,
                                                        Observer* observer, Session& session,
                                                        const hls::Playlists& loaded);

  RunnerConfig config_;
  Policy policy_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<output::HLSStats> stats_;
  std::optional<ExitCondition> exitCondition_;
  bool silent_ = false;  // ended without segments under a policy that then reports nothing
};

}  // namespace analyze
