#include "analyze/sweep.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "analyze/runner.hpp"

namespace analyze {

std::vector<const model::Variant*> SweepOrder(const std::vector<model::Variant>& variants) {
  std::vector<const model::Variant*> order;
  std::set<std::string> seen;
  for (const auto& v : variants) {
    if (seen.insert(v.URL).second) order.push_back(&v);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->Bandwidth < b->Bandwidth; });
  return order;
}

namespace {

SweepRun measureVariant(const core::Context& ctx, const SessionConfig& config, const Policy& policy,
                        const std::shared_ptr<Transport>& transport,
                        const std::shared_ptr<const hls::MasterPlaylist>& master,
                        const model::Variant* variant, Observer* observer,
                        std::shared_ptr<hls::MediaPlaylist> loaded) {
  SweepRun run;
  run.variant = variant;
  if (ctx.Done()) return run;
  Session session(config, policy, transport);
  if (loaded) {
    session.UseVariant(master, variant, std::move(loaded));
  } else if (auto st = session.LoadVariant(ctx, master, variant); !st) {
    // A load cut short by the end of the run is a variant the run did not reach.
    if (!ctx.Done()) run.error = st.error();
    return run;
  }
  if (observer != nullptr) session.Publish(observer);
  session.RunOnce(ctx, observer);
  // Reached, but the run ended before any of its segments: not measured either.
  if (ctx.Done() && session.Current()->Segments->empty()) return run;
  run.stats = session.Finish();
  return run;
}

}  // namespace

SweepOutcome RunSweep(const core::Context& ctx, const SessionConfig& config, const Policy& policy,
                      const std::shared_ptr<Transport>& transport,
                      const std::shared_ptr<const hls::MasterPlaylist>& master, Observer* observer,
                      std::shared_ptr<hls::MediaPlaylist> chosenMedia) {
  SweepOutcome out;
  const model::Variant* chosen = ChooseVariant(master->Variants, config.VariantIndex, policy);
  for (const model::Variant* v : SweepOrder(master->Variants)) {
    // SweepOrder keeps one variant per URI, so the loaded playlist is used once.
    std::shared_ptr<hls::MediaPlaylist> loaded = v->URL == chosen->URL ? chosenMedia : nullptr;
    out.runs.push_back(
        measureVariant(ctx, config, policy, transport, master, v, observer, std::move(loaded)));
  }
  const SweepRun* main = nullptr;
  for (const auto& run : out.runs) {
    // The chosen variant may have been measured under an earlier variant with its URI.
    if (run.stats && run.variant->URL == chosen->URL) main = &run;
  }
  for (const auto& run : out.runs) {
    if (main == nullptr && run.stats) main = &run;
    // With nothing loaded the run fails as it would have without the sweep: with the
    // chosen variant's error, else the first one.
    if (run.error && (!out.error || run.variant->URL == chosen->URL)) out.error = run.error;
  }
  if (main == nullptr) {
    if (!out.error) out.error = ctx.Err().value_or(core::Error("no variant could be measured"));
    return out;
  }
  out.error.reset();
  out.main = main->stats;
  out.main->Sweep = SweepTable(out.runs);
  return out;
}

std::shared_ptr<model::VariantSweep> SweepTable(const std::vector<SweepRun>& runs) {
  auto table = std::make_shared<model::VariantSweep>();
  for (const auto& run : runs) {
    model::SweepRow row;
    row.Variant = run.variant;
    row.Measured = run.stats != nullptr;
    if (run.error) row.Error = run.error->what();
    if (run.stats) {
      row.Summary = run.stats->Summary;
      if (row.Summary.AvgThroughputKbps > 0) {
        row.Headroom =
            HeadroomOf(*run.variant, row.Summary.AvgThroughputKbps, row.Summary.P5ThroughputKbps);
      }
    }
    table->Rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace analyze
