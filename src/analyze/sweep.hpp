#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "analyze/session.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"
#include "model/run.hpp"

namespace analyze {

/// Lowest bandwidth first, master order among equal bandwidths; a variant whose URI
/// repeats an earlier one in the master playlist is left out.
std::vector<const model::Variant*> SweepOrder(const std::vector<model::Variant>& variants);

/// What one variant of a sweep gave.
struct SweepRun {
  const model::Variant* variant = nullptr;
  std::shared_ptr<model::Run> stats;  // set when its playlist loaded
  std::optional<core::Error> error;   // its playlist failed to load
};

struct SweepOutcome {
  std::vector<SweepRun> runs;  // sweep order
  /// The statistics of the variant --variant would have chosen, else of the first that
  /// loaded, with the sweep table attached; absent when none loaded.
  std::shared_ptr<model::Run> main;
  std::optional<core::Error> error;  // why no variant loaded
};

/// Measures every variant of `master` in sweep order: a one-shot pass each, all on the
/// one `transport`, so keep-alive spans the sweep. Variants the run did not reach (the
/// context ended) are rows marked not measured. `observer` (may be null) sees a first
/// frame per variant and then what the policy tells it. `chosenMedia`, when set, is the
/// chosen variant's media playlist already loaded: it is measured without a second request.
SweepOutcome RunSweep(const core::Context& ctx, const SessionConfig& config, const Policy& policy,
                      const std::shared_ptr<Transport>& transport,
                      const std::shared_ptr<const hls::MasterPlaylist>& master, Observer* observer,
                      std::shared_ptr<hls::MediaPlaylist> chosenMedia = nullptr);

/// The sweep table of `runs`, with each variant's headroom against its own 5th-percentile
/// throughput.
std::shared_ptr<model::VariantSweep> SweepTable(const std::vector<SweepRun>& runs);

/// The line on standard error for a sweep asked of a stream that is followed live.
inline constexpr const char* kSweepLiveNote =
    "Note: --all-variants applies to one-shot analysis only; following one variant live\n";

}  // namespace analyze
