/*
 * Builds the output writers a run's flags ask for and drives one measurement from loading to its
 * exit condition. Driver::Run wraps the caller's context with cancellation, a signal watcher and
 * an optional deadline, and builds only the observers that its writers and the metrics server call
 * for. It then has the Measurement measure, asks it to complete the figures, writes the final
 * report and judges the thresholds. StreamMeasurement loads the URL once, then runs a ladder
 * sweep, live following through the format's follow method, or a single pass, as its Policy and
 * flags decide.
 */
#include "analyze/driver.hpp"

#include <cstdio>
#include <optional>

#include "analyze/interactive.hpp"
#include "analyze/sweep.hpp"
#include "core/signals.hpp"
#include "formats/formats.hpp"
#include "output/console.hpp"
#include "output/json_report.hpp"

namespace analyze {

Writers Writers::Batch(const RunnerConfig& config) {
  Writers w;
  if (config.OutputFormat == "json") {
    w.report = std::make_unique<output::JSON>(config.Report);
  } else if (config.OutputFormat == "jsonl") {
    // The JSON-lines writer is itself the report, so `lines` only aliases `report`; the
    // exit-condition callback captures its own copy of the config.
    auto lines = std::make_unique<output::JsonLines>(
        config.Report, [config](const model::Run& st) { return ExitConditionOf(config, st); });
    w.lines = lines.get();
    w.report = std::move(lines);
  } else if (config.Session.LiveMode && !config.Quiet) {
    auto live = std::make_unique<output::LiveConsole>(config.NoANSI, config.Report);
    w.dashboard = live.get();
    w.report = std::move(live);
  } else {
    w.report = std::make_unique<output::Console>(config.NoANSI, config.Report);
  }
  return w;
}

Writers Writers::Interactive(const RunnerConfig& config) {
  Writers w;
  w.ownDashboard_ = std::make_unique<output::LiveConsole>(config.NoANSI, config.Report);
  w.dashboard = w.ownDashboard_.get();
  w.report = std::make_unique<output::Console>(config.NoANSI, config.Report);
  return w;
}

core::Status Driver::Run(const core::Context::Ptr& parent, Writers& writers,
                         Measurement& measurement, Observer* extra) {
  auto ctx = core::Context::WithCancel(parent);
  core::SignalWatcher watcher(ctx);
  core::Context::Ptr runCtx = ctx;
  // The deadline is a child of ctx: it ends the measurement, while the JSON-lines observer is
  // bound to ctx itself.
  if (config_.Duration.count() > 0) runCtx = core::Context::WithTimeout(ctx, config_.Duration);
  std::optional<DashboardObserver> dashboard;
  if (writers.dashboard != nullptr) dashboard.emplace(*writers.dashboard);
  std::optional<JsonLinesObserver> lines;
  if (writers.lines != nullptr) lines.emplace(*writers.lines, ctx);
  std::optional<MetricsObserver> metrics;
  if (config_.Metrics != nullptr) metrics.emplace(config_.Metrics->Exporter());
  ObserverList observers({extra, dashboard ? &*dashboard : nullptr, lines ? &*lines : nullptr,
                          metrics ? &*metrics : nullptr});
  // No observer at all keeps the loop's paths that only run for one (a sweep's publishing).
  auto stats = measurement.Measure(runCtx, observers.empty() ? nullptr : &observers);
  // Cancelling ctx after measuring also ends the deadline child and anything bound to ctx, such as
  // the JSON-lines observer, before anything is reported.
  ctx->Cancel();
  // The dashboard gives the terminal back before anything else is printed; it has drawn
  // nothing when the playlist did not load.
  if (writers.dashboard != nullptr && stats) writers.dashboard->Cleanup();
  if (!stats) {
    exitCondition_ = ExitCondition{5, stats.error().what()};
    return std::unexpected(stats.error());
  }
  stats_ = *stats;
  model::Run& st = *stats_;
  // A measurement that declines to complete returns success with no report, no Finished notice and
  // the exit condition left absent.
  if (!measurement.Complete(st)) return {};
  observers.Finished(st);
  // A failed write returns before the exit condition is set, so Condition() stays absent.
  if (auto written = writers.report->WriteFinal(st); !written) return written;
  exitCondition_ = ExitConditionOf(config_, st);
  return {};
}

// transport_ reads config_.Session, which works because config_ is declared before transport_ and
// so is initialised first.
StreamMeasurement::StreamMeasurement(RunnerConfig config, Policy policy)
    : config_(std::move(config)),
      policy_(policy),
      transport_(std::make_shared<Transport>(config_.Session)) {}

core::Result<std::shared_ptr<model::Run>> StreamMeasurement::Measure(
    const core::Context::Ptr& ctxPtr, Observer* observer) {
  // Asked for by the flag, the note can be given before anything is fetched.
  if (config_.AllVariants && policy_.followOnFlag && config_.Session.LiveMode) {
    // With the flag under --live neither sweep branch below can be taken, so the note can go out
    // before loading.
    std::fputs(kSweepLiveNote, stderr);
  }
  const core::Context& ctx = *ctxPtr;
  Session session(config_.Session, policy_, transport_);
  auto loaded = formats::Default().Load(ctx, *transport_, config_.Session.URL);
  if (!loaded) return std::unexpected(loaded.error());
  const bool ladder = loaded->master && !loaded->master->Variants.empty();
  // Under --live the flag decides before any variant is loaded, so a sweep loads each
  // variant's playlist once; otherwise the chosen variant's playlist decides.
  if (policy_.followOnFlag && config_.AllVariants && !config_.Session.LiveMode && ladder) {
    return sweep(ctx, observer, session, *loaded);
  }
  if (auto st = session.LoadFrom(ctx, *loaded); !st) return std::unexpected(st.error());
  // With followOnFlag the flag alone decides following; otherwise any playlist that is not VOD is
  // followed.
  const bool follow = policy_.followOnFlag ? config_.Session.LiveMode : !session.IsVOD();
  if (policy_.silentWithoutSegments && !session.HasSegments()) {
    silent_ = true;
    // silent_ makes Complete() return false, so the Driver writes no report for this run.
    return session.Current();
  }
  if (!policy_.followOnFlag && config_.AllVariants && ladder) {
    // A live stream is followed on one variant, as without the flag.
    if (follow) {
      std::fputs(kSweepLiveNote, stderr);
    } else {
      return sweep(ctx, observer, session, *loaded);
    }
  }
  if (policy_.updateEverySegment) session.Publish(observer);  // a frame before any segment
  if (follow) {
    // Live stats are created when loading left none; the follow method comes from the current
    // run's format and is called as a member of session.
    if (!session.Current()->Live) session.Current()->Live = std::make_shared<model::LiveStats>();
    (session.*formats::Of(*session.Current()).Follow)(ctx, observer);
  } else {
    session.RunOnce(ctx, observer);
  }
  return session.Finish();
}

bool StreamMeasurement::Complete(model::Run& st) {
  if (silent_) return false;
  AttachABR(st);
  if (policy_.lookBack) {
    // Cache health is judged against the number of segment rows measured.
    st.Infrastructure->AnalyzeCacheHealth(static_cast<std::int64_t>(st.Segments->size()));
    st.PlaylistHealth = CalculatePlaylistHealth(st);
  }
  return true;
}

core::Result<std::shared_ptr<model::Run>> StreamMeasurement::sweep(const core::Context& ctx,
                                                                   Observer* observer,
                                                                   Session& session,
                                                                   const hls::Playlists& loaded) {
  SweepOutcome out =
      RunSweep(ctx, config_.Session, policy_, transport_, loaded.master, observer, session.Media());
  if (!out.main) return std::unexpected(*out.error);
  return out.main;
}

}  // namespace analyze
