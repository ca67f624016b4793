#include "analyze/driver.hpp"

#include <cstdio>
#include <optional>

#include "analyze/interactive.hpp"
#include "analyze/sweep.hpp"
#include "core/signals.hpp"
#include "formats/formats.hpp"

namespace analyze {

Driver::Driver(RunnerConfig config, Policy policy)
    : config_(std::move(config)),
      policy_(policy),
      transport_(std::make_shared<Transport>(config_.Session)) {}

core::Status Driver::Run(const core::Context::Ptr& parent, Observer* observer,
                         output::LiveConsole* dashboard, output::Output& report) {
  // Asked for by the flag, the note can be given before anything is fetched.
  if (config_.AllVariants && policy_.followOnFlag && config_.Session.LiveMode) {
    std::fputs(kSweepLiveNote, stderr);
  }
  auto ctx = core::Context::WithCancel(parent);
  core::SignalWatcher watcher(ctx);
  core::Context::Ptr runCtx = ctx;
  if (config_.Duration.count() > 0) runCtx = core::Context::WithTimeout(ctx, config_.Duration);
  std::optional<MetricsObserver> metrics;
  if (config_.Metrics != nullptr) metrics.emplace(config_.Metrics->exporter());
  ObserverList observers({observer, metrics ? &*metrics : nullptr});
  // No observer at all keeps the loop's paths that only run for one (a sweep's publishing).
  auto stats = measure(*runCtx, observers.empty() ? nullptr : &observers);
  ctx->Cancel();
  // The dashboard gives the terminal back before anything else is printed; it has drawn
  // nothing when the playlist did not load.
  if (dashboard != nullptr && stats) dashboard->Cleanup();
  if (!stats) {
    exitCondition_ = ExitCondition{5, stats.error().what()};
    return std::unexpected(stats.error());
  }
  if (silent_) return {};
  output::HLSStats& st = **stats;
  attachABR(st);
  if (policy_.lookBack) {
    st.Infrastructure->AnalyzeCacheHealth(static_cast<std::int64_t>(st.Segments->size()));
    st.PlaylistHealth = calculatePlaylistHealth(st);
  }
  observers.Finished(st);
  if (auto written = report.WriteFinal(st); !written) return written;
  exitCondition_ = exitConditionOf(config_, st);
  return {};
}

core::Result<std::shared_ptr<output::HLSStats>> Driver::measure(const core::Context& ctx,
                                                                Observer* observer) {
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
  stats_ = session.stats();
  const bool follow = policy_.followOnFlag ? config_.Session.LiveMode : !session.IsVOD();
  if (policy_.silentWithoutSegments && !session.HasSegments()) {
    silent_ = true;
    return stats_;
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
    if (!stats_->Live) stats_->Live = std::make_shared<output::LiveStats>();
    (session.*formats::Of(*stats_).Follow)(ctx, observer);
  } else {
    session.RunOnce(ctx, observer);
  }
  return session.Stats();
}

core::Result<std::shared_ptr<output::HLSStats>> Driver::sweep(const core::Context& ctx,
                                                              Observer* observer, Session& session,
                                                              const hls::Playlists& loaded) {
  SweepOutcome out =
      runSweep(ctx, config_.Session, policy_, transport_, loaded.master, observer, session.media());
  if (!out.main) return std::unexpected(*out.error);
  stats_ = out.main;
  return out.main;
}

}  // namespace analyze
