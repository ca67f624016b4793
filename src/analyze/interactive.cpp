#include "analyze/interactive.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "core/signals.hpp"
#include "output/console.hpp"

namespace analyze {

InteractiveRunner::InteractiveRunner(RunnerConfig config)
    : config_(std::move(config)),
      liveConsole_(std::make_unique<output::LiveConsole>(config_.NoANSI)),
      stats_(std::make_shared<output::HLSStats>()),
      parser_(config_.Timeout, config_.Headers),
      fetcher_(hls::Fetcher::Options{config_.Timeout, config_.Headers, config_.Insecure}),
      infraStats_(std::make_shared<infra::InfraStats>()) {}

const hls::Variant* InteractiveRunner::selectVariant(
    const std::vector<hls::Variant>& variants) const {
  if (variants.empty()) return nullptr;
  const hls::Variant* highest = &variants.front();
  const hls::Variant* lowest = &variants.front();
  for (const auto& v : variants) {
    if (v.Bandwidth > highest->Bandwidth) highest = &v;
    if (v.Bandwidth < lowest->Bandwidth) lowest = &v;
  }
  const auto n = static_cast<std::int64_t>(variants.size());
  if (config_.VariantIndex == 0) return lowest;
  // Unlike the batch session, indexes above 0 follow the master playlist's own order.
  if (config_.VariantIndex >= 1 && config_.VariantIndex < n) {
    return &variants[static_cast<std::size_t>(config_.VariantIndex)];
  }
  return highest;
}

core::Status InteractiveRunner::Run(const core::Context::Ptr& parent) {
  startTime_ = std::chrono::system_clock::now();
  auto ctx = core::Context::WithCancel(parent);
  core::SignalWatcher watcher(ctx);
  core::Context::Ptr runCtx = ctx;
  if (config_.Duration.count() > 0) runCtx = core::Context::WithTimeout(ctx, config_.Duration);

  auto loaded = parser_.FetchAndParse(*runCtx, config_.URL);
  if (!loaded) return std::unexpected(loaded.error());
  master_ = loaded->master;
  stats_->URL = config_.URL;
  stats_->StartTime = startTime_;
  stats_->Manifest = master_;
  stats_->MediaPlaylist = loaded->media;
  stats_->Infrastructure = infraStats_;
  std::shared_ptr<hls::MediaPlaylist> media = loaded->media;
  const hls::Variant* variant = nullptr;
  if (master_ && !master_->Variants.empty()) {
    variant = selectVariant(master_->Variants);
    stats_->TestedVariant = variant;
    auto m = parser_.FetchMedia(*runCtx, variant->URL);
    if (!m) return std::unexpected(m.error());
    media = *m;
    stats_->MediaPlaylist = media;
  }
  if (media && !media->Segments.empty()) {
    keep_.push_back(media);
    updateDisplay();
    if (media->HasEndList()) {
      runVODMode(*runCtx, *media);
    } else {
      runLiveMode(*runCtx, *media, variant);
    }
  } else {
    liveConsole_->Cleanup();
  }
  ctx->Cancel();
  return {};
}

void InteractiveRunner::append(output::SegmentStats row) {
  stats_->Segments->push_back(std::move(row));
}

void InteractiveRunner::runVODMode(const core::Context& ctx, const hls::MediaPlaylist& media) {
  const auto count = static_cast<std::int64_t>(media.Segments.size());
  std::int64_t n = config_.SegmentCount;
  if (n < 1 || n > count) n = count;
  for (std::int64_t i = 0; i < n; ++i) {
    if (ctx.done()) break;
    append(fetchSegment(ctx, media.Segments[static_cast<std::size_t>(i)]));
    stats_->CalcSummary();
    updateDisplay();
  }
  finalize();
}

void InteractiveRunner::runLiveMode(const core::Context& ctx, const hls::MediaPlaylist& media,
                                    const hls::Variant* variant) {
  // Catch up on the newest few segments before following the edge.
  const std::size_t first = media.Segments.size() > 3 ? media.Segments.size() - 3 : 0;
  for (std::size_t i = first; i < media.Segments.size(); ++i) {
    if (ctx.done()) {
      finalize();
      return;
    }
    append(fetchSegment(ctx, media.Segments[i]));
    stats_->CalcSummary();
    updateDisplay();
  }
  stats_->Live = std::make_shared<output::LiveStats>();
  output::LiveStats& live = *stats_->Live;
  const auto period = refreshPeriod(media.TargetDuration);
  std::int64_t lastSeen = lastSequenceOf(media);
  auto next = core::Clock::now() + period;
  while (ctx.wait_until(next)) {
    next += period;
    const auto started = core::Clock::now();
    std::shared_ptr<hls::MediaPlaylist> fresh;
    if (variant != nullptr) {
      if (auto m = parser_.FetchMedia(ctx, variant->URL)) fresh = *m;
    } else if (auto p = parser_.FetchAndParse(ctx, config_.URL)) {
      fresh = p->media;
    }
    if (const auto now = core::Clock::now(); next < now) next = now;
    if (!fresh) {
      ++live.StaleCount;
      continue;
    }
    ++live.PlaylistRefreshCount;
    const double n = static_cast<double>(live.PlaylistRefreshCount);
    live.PlaylistRefreshAvgMs =
        ((n - 1) * live.PlaylistRefreshAvgMs + wholeMs(core::Clock::now() - started)) / n;
    const std::int64_t last = lastSequenceOf(*fresh);
    if (lastSeen >= last) {
      ++live.StaleCount;
      updateDisplay();
      continue;
    }
    keep_.push_back(fresh);
    const std::int64_t from = std::max<std::int64_t>(0, lastSeen + 1 - fresh->MediaSequence);
    for (auto i = static_cast<std::size_t>(from); i < fresh->Segments.size(); ++i) {
      append(fetchSegment(ctx, fresh->Segments[i]));
    }
    stats_->MediaPlaylist = fresh;
    if (!fresh->Segments.empty() && fresh->Segments.back().ProgramDateTime) {
      const hls::TimePoint pdt = *fresh->Segments.back().ProgramDateTime;
      live.ProgramDateTime = pdt;
      live.LatencyEstimateSec = secondsBetween(pdt, std::chrono::system_clock::now());
      if (fresh->TargetDuration > 0) {
        live.SegmentsBehindLive =
            static_cast<std::int64_t>(live.LatencyEstimateSec / fresh->TargetDuration);
      }
    }
    stats_->CalcSummary();
    updateDisplay();
    lastSeen = last;
  }
  finalize();
}

output::SegmentStats InteractiveRunner::fetchSegment(const core::Context& ctx,
                                                     const hls::Segment& segment) {
  return measureSegment(fetcher_, ctx, segment,
                        {config_.ParseSegments, config_.DetectCDN, config_.TraceIPs}, *infraStats_,
                        continuity_);
}

void InteractiveRunner::updateDisplay() {
  stats_->EndTime = std::chrono::system_clock::now();
  stats_->DurationSec = secondsBetween(startTime_, stats_->EndTime);
  (void)liveConsole_->WriteInterval(*stats_);
}

void InteractiveRunner::finalize() {
  liveConsole_->Cleanup();
  output::HLSStats& st = *stats_;
  if (st.Manifest && !st.Manifest->Variants.empty() && st.Summary.AvgThroughputKbps > 0) {
    st.ABR = calculateABRWithP95(st.Manifest->Variants, st.Summary.AvgThroughputKbps,
                                 st.Summary.P95ThroughputKbps);
  }
  infraStats_->AnalyzeCacheHealth(static_cast<std::int64_t>(st.Segments->size()));
  st.PlaylistHealth = calculatePlaylistHealth(st);
  (void)output::Console(config_.NoANSI).WriteFinal(st);
}

std::shared_ptr<output::PlaylistHealth> calculatePlaylistHealth(const output::HLSStats& stats) {
  const auto& media = stats.MediaPlaylist;
  if (!media) return nullptr;
  auto h = std::make_shared<output::PlaylistHealth>();
  if (media->TargetDuration > 0) {
    for (const auto& s : *stats.Segments) {
      if (s.ActualDuration <= 0) continue;
      const double variance = std::fabs(s.DeclaredDuration - s.ActualDuration);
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
    if (!s.Container.empty() && !s.StartsWithKeyframe) ++noKeyframe;
  }
  if (noKeyframe > 0) {
    h->Warnings.push_back(fmt::sprintf(
        "%d segment(s) don't start with keyframe - may cause slow channel change", noKeyframe));
  }
  return h;
}

}  // namespace analyze
