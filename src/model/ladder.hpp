#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/stream.hpp"
#include "model/summary.hpp"

namespace model {

struct VariantHeadroom {
  const model::Variant* Variant = nullptr;
  double Headroom = 0;
  std::string Risk;  // "HIGH", "MEDIUM", "LOW", "NONE"
};

struct ABRStats {
  double MeasuredBandwidthKbps = 0;
  const model::Variant* RecommendedVariant = nullptr;
  const model::Variant* SafeFallback = nullptr;
  std::vector<model::VariantHeadroom> VariantHeadroom;
};

/// One variant of a sweep over the whole ladder.
struct SweepRow {
  const model::Variant* Variant = nullptr;
  bool Measured = false;             // false: its playlist failed, or the run ended first
  std::optional<std::string> Error;  // its media playlist failed to load
  model::Summary Summary;
  /// Against its own P5ThroughputKbps; none without throughput.
  std::optional<VariantHeadroom> Headroom;
};

struct VariantSweep {
  std::vector<SweepRow> Rows;  // sweep order: lowest bandwidth first
};

}  // namespace model
