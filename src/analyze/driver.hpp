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

/// The writers of a run, as its output flags ask for them.
struct Writers {
  /// Writes the final report.
  std::unique_ptr<output::Output> report;
  /// Drawn while the run goes, then gives the terminal back before the report; it may be
  /// `report` itself. Null: none.
  output::LiveConsole* dashboard = nullptr;
  /// `report` when it writes JSON lines, which are also written row by row as measured.
  output::JsonLines* lines = nullptr;

  /// Batch runs (and play): JSON, JSON lines, a dashboard that ends with its own report
  /// when following live on a console, or the console report.
  static Writers Batch(const RunnerConfig& config);
  /// The interactive console run: the dashboard, then the console report.
  static Writers Interactive(const RunnerConfig& config);

 private:
  std::unique_ptr<output::LiveConsole> ownDashboard_;  // when it is not the report
};

/// What a command measures; the Driver does everything around it.
class Measurement {
 public:
  virtual ~Measurement() = default;
  /// Measures until the stream is done or `ctx` ends, telling `observer` (may be null).
  /// Fails only when the stream cannot be loaded.
  virtual core::Result<std::shared_ptr<model::Run>> Measure(const core::Context::Ptr& ctx,
                                                            Observer* observer) = 0;
  /// Completes the finished figures before the report. False: the run ends without one.
  virtual bool Complete(model::Run& stats) = 0;
};

/// The run set-up every command shares: the run's context with its signal watcher and
/// --duration deadline, the observers the writers and the metrics server need, the
/// measurement, one finalize, the report and the exit condition.
class Driver {
 public:
  explicit Driver(RunnerConfig config) : config_(std::move(config)) {}

  /// `extra` (may be null) observes the run before the writers' observers. Fails when the
  /// stream cannot be loaded (exit condition 5) or the report cannot be written (none).
  core::Status Run(const core::Context::Ptr& parent, Writers& writers, Measurement& measurement,
                   Observer* extra = nullptr);

  /// What the thresholds say of the finished run; 5 when the playlist could not be loaded;
  /// absent before the run, or when the report could not be written.
  const std::optional<ExitCondition>& Condition() const { return exitCondition_; }
  /// The run's statistics; empty before Run.
  const std::shared_ptr<model::Run>& Current() const { return stats_; }

 private:
  RunnerConfig config_;
  std::shared_ptr<model::Run> stats_;
  std::optional<ExitCondition> exitCondition_;
};

/// analyze and monitor: a one-shot pass, live following or a ladder sweep under a Policy.
class StreamMeasurement : public Measurement {
 public:
  StreamMeasurement(RunnerConfig config, Policy policy);

  core::Result<std::shared_ptr<model::Run>> Measure(const core::Context::Ptr& ctx,
                                                    Observer* observer) override;
  /// ABR table, and the look-back when the policy asks for it.
  bool Complete(model::Run& stats) override;

 private:
  core::Result<std::shared_ptr<model::Run>> sweep(const core::Context& ctx, Observer* observer,
                                                  Session& session, const hls::Playlists& loaded);

  RunnerConfig config_;
  Policy policy_;
  std::shared_ptr<Transport> transport_;
  bool silent_ = false;  // ended without segments under a policy that then reports nothing
};

}  // namespace analyze
