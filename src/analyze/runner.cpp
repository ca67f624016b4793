/*
 * Runs a batch analysis and turns run statistics into exit conditions and ABR recommendations.
 * Runner builds its batch writers once at construction; Run then pairs them with a Driver and a
 * batch-policy measurement and records the Driver's condition. ExitConditionOf takes either the
 * sweep path or the summary path, then applies the low-latency and playback checks only while the
 * code is still 0. CalculateABRWithP95 rates each variant's headroom through HeadroomOf and picks
 * a recommendation and a fallback.
 */
#include "analyze/runner.hpp"

#include <fmt/printf.h>

#include "analyze/driver.hpp"
#include "analyze/session.hpp"

namespace analyze {

Runner::Runner(RunnerConfig config)
    : config_(std::move(config)), writers_(std::make_unique<Writers>(Writers::Batch(config_))) {}

Runner::~Runner() = default;

core::Status Runner::Run(const core::Context::Ptr& parent) {
  Driver driver(config_);
  StreamMeasurement measurement(config_, Policy::Batch());
  auto st = driver.Run(parent, *writers_, measurement);
  // The Driver's condition is stored even when st is an error; EvaluateExitCondition can replace
  // it later.
  exitCondition_ = driver.Condition();
  return st;
}

void AttachABR(model::Run& st) {
  // P5 throughput is passed as the pessimistic rate. CalculateABRWithP95 falls back to the average
  // when that rate is 0 or less.
  if (st.Stream && !st.Stream->Variants.empty() && st.Summary.AvgThroughputKbps > 0) {
    st.ABR = CalculateABRWithP95(st.Stream->Variants, st.Summary.AvgThroughputKbps,
                                 st.Summary.P5ThroughputKbps);
  }
}

void Runner::EvaluateExitCondition(const model::Run& stats) {
  exitCondition_ = ExitConditionOf(config_, stats);
}

ExitCondition ExitConditionOf(const RunnerConfig& config, const model::Run& stats) {
  if (stats.Sweep) return SweepCondition(config, *stats.Sweep);
  ExitCondition c = ConditionFor(config, stats.Summary);
  // Each later check runs only while the condition is still OK, so an earlier failure code is
  // never replaced.
  if (c.Code == 0 && stats.LowLatency && NotHonoured(*stats.LowLatency)) {
    c = {7, "blocking playlist reload not honoured by the server"};
  }
  if (c.Code == 0 && stats.Playback) c = PlaybackCondition(config, *stats.Playback);
  return c;
}

bool NotHonoured(const model::LowLatencyStats& ll) {
  // A quarter, not a half: a server that ignores blocking still answers the retry a part
  // target later with the part, which exists by then.
  return ll.BlockingReloads > 0 && ll.NotHonoured * 4 >= ll.BlockingReloads;
}

ExitCondition PlaybackCondition(const RunnerConfig& config, const model::PlaybackStats& p) {
  if (config.StallThreshold > 0 && p.RebufferingRatioPct > config.StallThreshold) {
    return {8, fmt::sprintf("Rebuffering ratio %.2f%% exceeds threshold %.2f%%",
                            p.RebufferingRatioPct, config.StallThreshold)};
  }
  if (config.StartupThreshold > 0) {
    // This applies only when a startup threshold is set. Without one, a playback that never
    // started still passes.
    if (!p.StartupMs) return {9, "Playback never started"};
    if (*p.StartupMs > config.StartupThreshold) {
      return {9, fmt::sprintf("Startup time %.0fms exceeds threshold %.0fms", *p.StartupMs,
                              config.StartupThreshold)};
    }
  }
  return {0, "OK"};
}

ExitCondition ConditionFor(const RunnerConfig& config, const model::Summary& s) {
  // This is checked before any threshold, so an empty run fails with code 6 even when no
  // thresholds are set.
  if (s.SegmentsFetched == 0) return {6, "No segments fetched"};
  if (config.ErrorThreshold > 0 && s.ErrorRate > config.ErrorThreshold) {
    return {2, fmt::sprintf("Error rate %.2f%% exceeds threshold %.2f%%", s.ErrorRate,
                            config.ErrorThreshold)};
  }
  if (config.LatencyThreshold > 0 && s.AvgTTFBMs > config.LatencyThreshold) {
    return {3, fmt::sprintf("TTFB %.0fms exceeds threshold %.0fms", s.AvgTTFBMs,
                            config.LatencyThreshold)};
  }
  if (config.ThroughputThreshold > 0 && s.AvgThroughputKbps < config.ThroughputThreshold) {
    return {4, fmt::sprintf("Throughput %.0f kbps below threshold %.0f kbps", s.AvgThroughputKbps,
                            config.ThroughputThreshold)};
  }
  return {0, "OK"};
}

ExitCondition SweepCondition(const RunnerConfig& config, const model::VariantSweep& sweep) {
  for (const auto& row : sweep.Rows) {
    ExitCondition c;
    // A row that neither failed nor was measured keeps the default-constructed condition.
    if (row.Error) {
      // A broken rendition fails the gate.
      c = {5, *row.Error};
    } else if (row.Measured) {
      c = ConditionFor(config, row.Summary);
    }
    if (c.Code != 0) {
      c.Message += fmt::sprintf(" (variant %s)", row.Variant->ResolutionLabel());
      return c;
    }
  }
  return {0, "OK"};
}

std::optional<model::VariantHeadroom> HeadroomOf(const hls::Variant& v, double measured,
                                                 double p95) {
  // Bandwidth is divided into whole kbps as an integer first. A variant of 999 bit/s gives 0 and
  // is dropped below; 2,500,000 bit/s gives 2500.
  const auto kbps = static_cast<double>(v.Bandwidth / 1000);
  if (kbps <= 0) return std::nullopt;
  const double basis = p95 > 0 ? p95 : measured;
  const double h95 = basis / kbps;
  // Example: a p95 of 3000 kbps against a 2500 kbps variant gives 1.2, which is MEDIUM; 2900 gives
  // 1.16, which is HIGH. The stored headroom uses the average rate, while the risk uses the p95
  // basis.
  const char* risk = h95 < 1.2 ? "HIGH" : h95 < 2.0 ? "MEDIUM" : h95 < 3.0 ? "LOW" : "NONE";
  return model::VariantHeadroom{&v, measured / kbps, risk};
}

std::shared_ptr<model::ABRStats> CalculateABRWithP95(const std::vector<hls::Variant>& variants,
                                                     double measured, double p95) {
  auto abr = std::make_shared<model::ABRStats>();
  abr->MeasuredBandwidthKbps = measured;
  const double basis = p95 > 0 ? p95 : measured;
  for (const auto& v : variants) {
    const auto row = HeadroomOf(v, measured, p95);
    if (!row) continue;
    abr->VariantHeadroom.push_back(*row);
    const double h = row->Headroom;
    // This uses the same basis as HeadroomOf's risk. The kbps is non-zero here, because HeadroomOf
    // returned a row.
    const double h95 = basis / static_cast<double>(v.Bandwidth / 1000);
    // Among variants that qualify, the highest bandwidth wins. Among equal bandwidths, the first
    // one seen is kept, because the comparison is strict.
    if (h >= 1.5 &&
        (abr->RecommendedVariant == nullptr || v.Bandwidth > abr->RecommendedVariant->Bandwidth)) {
      abr->RecommendedVariant = &v;
    }
    if (h95 >= 2.0 &&
        (abr->SafeFallback == nullptr || v.Bandwidth > abr->SafeFallback->Bandwidth)) {
      abr->SafeFallback = &v;
    }
  }
  return abr;
}

}  // namespace analyze
