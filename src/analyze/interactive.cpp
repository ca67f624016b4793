/*
 * Runs the interactive console analysis and judges a finished run's media playlist.
 * InteractiveRunner passes its config to a Driver, together with interactive writers and a
 * measurement under the interactive policy, then keeps the Driver's statistics for Current.
 * CalculatePlaylistHealth reads a run's media playlist and segment rows and gathers warnings from
 * them.
 */
#include "analyze/interactive.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>

#include "analyze/driver.hpp"

namespace analyze {

InteractiveRunner::InteractiveRunner(RunnerConfig config) : config_(std::move(config)) {}

const hls::Variant* InteractiveRunner::SelectVariant(
    const std::vector<hls::Variant>& variants) const {
  // Under the interactive policy, index 0 picks the lowest bandwidth and 1..n-1 the entry at that
  // position in master order. Any other index, such as -1 or n, picks the highest bandwidth.
  return ChooseVariant(variants, config_.Session.VariantIndex, Policy::Interactive());
}

core::Status InteractiveRunner::Run(const core::Context::Ptr& parent) {
  Driver driver(config_);
  Writers writers = Writers::Interactive(config_);
  StreamMeasurement measurement(config_, Policy::Interactive());
  auto st = driver.Run(parent, writers, measurement);
  // This is taken even when st is an error, so Current shows whatever was measured before the
  // failure.
  stats_ = driver.Current();
  return st;
}

std::shared_ptr<model::PlaylistHealth> CalculatePlaylistHealth(const model::Run& stats) {
  const auto& media = stats.Media;
  if (!media) return nullptr;
  auto h = std::make_shared<model::PlaylistHealth>();
  // A target duration of 0 or less skips the drift check, so the variance fields keep the values
  // they were constructed with.
  if (media->TargetDuration > 0) {
    for (const auto& s : *stats.Segments) {
      // A segment with no measured duration would show drift equal to its whole declared length,
      // so it is skipped. Example: declared 6.0 and actual 4.8 give a variance of 1.2, which
      // exceeds 1.0 and fails the check.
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
    // Only inspected segments count. A segment without an inspection is neither counted nor
    // cleared here.
    if (s.Inspection && !s.Inspection->StartsWithKeyframe) ++noKeyframe;
  }
  if (noKeyframe > 0) {
    h->Warnings.push_back(fmt::sprintf(
        "%d segment(s) don't start with keyframe - may cause slow channel change", noKeyframe));
  }
  // What the parser found wrong but read past (low-latency tags).
  h->Warnings.insert(h->Warnings.end(), media->Warnings.begin(), media->Warnings.end());
  return h;
}

}  // namespace analyze
