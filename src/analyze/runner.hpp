#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/session.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"
#include "model/run.hpp"
#include "output/jsonl.hpp"
#include "output/live.hpp"
#include "output/metrics.hpp"
#include "output/stats.hpp"

namespace analyze {

struct Writers;

/// Settings of a run: what the session measures, and what the runner does around it.
struct RunnerConfig {
  SessionConfig Session;
  std::chrono::nanoseconds Duration{0};  // whole-run limit; 0 or less: none
  std::string OutputFormat = "console";
  bool NoANSI = false;
  double ErrorThreshold = 0;       // percent
  double LatencyThreshold = 0;     // ms
  double ThroughputThreshold = 0;  // kbps
  double StallThreshold = 0;       // rebuffering ratio, percent (play)
  double StartupThreshold = 0;     // ms (play)
  bool Quiet = false;
  bool AllVariants = false;  // one-shot runs measure the whole ladder
  output::ReportOptions Report;
  /// Where the run's figures are served while it goes (--metrics-listen); owned by the
  /// command, which keeps it serving after the run. None: no /metrics.
  output::MetricsServer* Metrics = nullptr;
};

using ExitCondition = model::Verdict;

/// Hands each update of a run to the dashboard.
class DashboardObserver : public Observer {
 public:
  explicit DashboardObserver(output::LiveConsole& console) : console_(console) {}
  void Update(const model::Run& stats) override { (void)console_.WriteInterval(stats); }

 private:
  output::LiveConsole& console_;
};

/// Keeps /metrics up to date with the run.
class MetricsObserver : public Observer {
 public:
  explicit MetricsObserver(output::MetricsExporter& exporter) : exporter_(exporter) {}
  void Update(const model::Run& stats) override { exporter_.Update(run_, stats); }
  void Measured(const model::Run& stats) override { exporter_.Update(run_, stats); }
  void Reloaded(const model::PlaylistReload& reload, const model::Run& stats) override {
    exporter_.Reloaded(run_, reload, stats);
  }
  void Finished(const model::Run& stats) override { exporter_.Update(run_, stats); }

 private:
  output::MetricsExporter& exporter_;
  output::MetricsExporter::Run run_;
};

/// Writes each row as a JSON line as soon as it is measured; a write that fails ends the
/// run through `cancel`.
class JsonLinesObserver : public Observer {
 public:
  JsonLinesObserver(output::JsonLines& lines, core::Context::Ptr cancel)
      : lines_(lines), cancel_(std::move(cancel)) {}
  void Update(const model::Run& stats) override { write(stats); }
  void Measured(const model::Run& stats) override { write(stats); }

 private:
  void write(const model::Run& stats) {
    lines_.WriteRows(stats);
    if (lines_.Failure()) cancel_->Cancel();
  }

  output::JsonLines& lines_;
  core::Context::Ptr cancel_;
};

/// Runs one analysis without a display of its own (a live dashboard when following a
/// stream), prints one final report and turns the summary into an exit condition.
class Runner {
 public:
  explicit Runner(RunnerConfig config);
  ~Runner();

  /// A signal or the time limit ends the run in order, with its report. A report that
  /// cannot be written is an error, with no exit condition.
  core::Status Run(const core::Context::Ptr& parent);
  const std::optional<ExitCondition>& GetExitCondition() const { return exitCondition_; }

  void EvaluateExitCondition(const model::Run& stats);

 private:
  RunnerConfig config_;
  std::unique_ptr<Writers> writers_;
  std::optional<ExitCondition> exitCondition_;
};

/// Headroom of every variant against the measured rate, the highest variant with
/// average headroom >= 1.5, and the highest with pessimistic (p95) headroom >= 2.
std::shared_ptr<model::ABRStats> CalculateABRWithP95(const std::vector<hls::Variant>& variants,
                                                     double measured, double p95);

/// Attaches the ABR table when there are variants and a measured rate.
void AttachABR(model::Run& stats);

/// Headroom and p95 risk of one variant against a measured rate; none for a variant below
/// 1 kbit/s.
std::optional<model::VariantHeadroom> HeadroomOf(const hls::Variant& v, double measured,
                                                 double p95);

/// What the thresholds of `config` say of a summary; the first rule that holds decides.
ExitCondition ConditionFor(const RunnerConfig& config, const model::Summary& s);

/// Whether at least a quarter of a low-latency run's blocking reloads were not honoured.
bool NotHonoured(const model::LowLatencyStats& ll);

/// What the playback thresholds say of a `play` run: 8 for the rebuffering ratio, 9 for the
/// startup time (a playback that never started exceeds any).
ExitCondition PlaybackCondition(const RunnerConfig& config, const model::PlaybackStats& p);

/// A finished run's exit condition: the sweep's when there was one, else the summary's,
/// then 7 when the low-latency edge did not honour its blocking reloads, and for a `play`
/// run the playback's.
ExitCondition ExitConditionOf(const RunnerConfig& config, const model::Run& stats);

/// A sweep's exit condition: the first variant in sweep order whose condition is not 0,
/// a variant whose playlist failed counting as 5, named after the variant.
ExitCondition SweepCondition(const RunnerConfig& config, const model::VariantSweep& sweep);

}  // namespace analyze
