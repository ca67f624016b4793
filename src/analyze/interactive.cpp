#include "analyze/interactive.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "analyze/sweep.hpp"
#include "core/signals.hpp"
#include "output/console.hpp"

namespace analyze {

InteractiveRunner::InteractiveRunner(RunnerConfig config)
    : config_(std::move(config)),
      liveConsole_(std::make_unique<output::LiveConsole>(config_.NoANSI)) {}

const hls::Variant* InteractiveRunner::selectVariant(
    const std::vector<hls::Variant>& variants) const {
  return chooseVariant(variants, config_.Session.VariantIndex, Policy::Interactive());
}

core::Status InteractiveRunner::Run(const core::Context::Ptr& parent) {
  auto ctx = core::Context::WithCancel(parent);
  core::SignalWatcher watcher(ctx);
  core::Context::Ptr runCtx = ctx;
  if (config_.Duration.count() > 0) runCtx = core::Context::WithTimeout(ctx, config_.Duration);

  auto transport = std::make_shared<Transport>(config_.Session);
  Session session(config_.Session, Policy::Interactive(), transport);
  if (auto st = session.Load(*runCtx); !st) return st;
  stats_ = session.stats();
  if (!session.HasSegments()) {
    liveConsole_->Cleanup();
    return {};
  }
  DashboardObserver dashboard(*liveConsole_);
  if (config_.AllVariants && stats_->Manifest && !stats_->Manifest->Variants.empty()) {
    // A live stream is followed on one variant, as without the flag.
    if (!session.IsVOD()) {
      std::fputs(kSweepLiveNote, stderr);
    } else {
      SweepOutcome out = runSweep(*runCtx, config_.Session, Policy::Interactive(), transport,
                                  stats_->Manifest, &dashboard);
      ctx->Cancel();
      if (!out.main) {
        liveConsole_->Cleanup();
        return std::unexpected(*out.error);
      }
      stats_ = out.main;
      return finalize(*stats_);
    }
  }
  session.Publish(&dashboard);  // the first frame, before any segment
  if (session.IsVOD()) {
    session.RunOnce(*runCtx, &dashboard);
  } else {
    session.Follow(*runCtx, &dashboard);
  }
  ctx->Cancel();
  return finalize(*stats_);
}

core::Status InteractiveRunner::finalize(output::HLSStats& st) {
  liveConsole_->Cleanup();
  attachABR(st);
  st.Infrastructure->AnalyzeCacheHealth(static_cast<std::int64_t>(st.Segments->size()));
  st.PlaylistHealth = calculatePlaylistHealth(st);
  return output::Console(config_.NoANSI).WriteFinal(st);
}

std::shared_ptr<output::PlaylistHealth> calculatePlaylistHealth(const output::HLSStats& stats) {
  const auto& media = stats.MediaPlaylist;
  if (!media) return nullptr;
  auto h = std::make_shared<output::PlaylistHealth>();
  if (media->TargetDuration > 0) {
    for (const auto& s : *stats.Segments) {
      if (s.ActualDuration() <= 0) continue;
      const double variance = std::fabs(s.DeclaredDuration - s.ActualDuration());
      h->MaxDurationVariance = std::max(h->MaxDurationVariance, variance);
      if (variance > 1.0) h->DurationVarianceOK = false;
    }
  }
  h->HasEndList = media->HasEndList();
  h->ExpectedEndList = media->Type == hls::kVod;
  if (!h->DurationVarianceOK) {
    h->Warnings.emplace_back("segment duration drift detected (>1s variance from EXTINF)");
  }
  if (h->ExpectedEndList && !h->HasEndList) {
    h->Warnings.emplace_back("VOD playlist missing #EXT-X-ENDLIST tag");
  }
  std::int64_t noKeyframe = 0;
  for (const auto& s : *stats.Segments) {
    if (s.Inspection && !s.Inspection->StartsWithKeyframe) ++noKeyframe;
  }
  if (noKeyframe > 0) {
    h->Warnings.push_back(fmt::sprintf(
        "%d segment(s) don't start with keyframe - may cause slow channel change", noKeyframe));
  }
  return h;
}

}  // namespace analyze
