#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "output/stats.hpp"

namespace prometheus {
class Counter;
class Exposer;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace output {

/// A probe's own labels ("region" -> "eu-west"), added to every series.
using MetricLabels = std::map<std::string, std::string>;

/// Labels every series carries; a probe's own label may not take these names.
inline constexpr std::string_view kBuiltInLabels[] = {"stream", "variant", "cdn",
                                                      "result", "status",  "le"};

/// Why `name` cannot be one of the probe's own labels; empty when it can.
std::string_view LabelNameFault(std::string_view name);

/// The `stream` label: the URL without its user information, query or fragment, so that
/// neither a credential nor a per-session token enters a series name.
std::string StreamLabel(std::string_view url);
/// The `variant` label: the tested variant's resolution, else its bandwidth ("800kbps");
/// "unknown" for a media playlist given directly.
std::string VariantLabel(const HLSStats& stats);

/// Runs' figures as Prometheus series in a registry of their own. Every hook costs only
/// the rows appended since the last call, and the series are a fixed set per label set, so
/// neither an update nor a scrape grows with a run's length.
///
/// Counters follow the rows: the segment counters and histograms take the successful rows
/// (as the summary's averages do), so at the end of a run they equal the report's summary.
/// The exporter holds the series; what it knows of each run it is handed is that run's
/// `Run`, so one exporter serves as many runs as are given one each.
class MetricsExporter {
 public:
  struct Series;

  /// One run's place in the exporter: the rows taken so far and the series it counts
  /// under. Lives as long as the run is followed, and no longer than its exporter.
  class Run {
   public:
    Run() = default;
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    friend class MetricsExporter;
    Series* current_ = nullptr;
    AppendCursor cursor_;
    std::int64_t missedExported_ = 0;
    bool reloaded_ = false;  // from the first reload on, reloads alone say whether it is up
  };

  explicit MetricsExporter(MetricLabels labels);
  ~MetricsExporter();
  MetricsExporter(const MetricsExporter&) = delete;
  MetricsExporter& operator=(const MetricsExporter&) = delete;

  const std::shared_ptr<prometheus::Registry>& Registry() const { return registry_; }

  /// Exports the rows `stats` appended since `run`'s last call and its live figures as
  /// they stand.
  void Update(Run& run, const HLSStats& stats);
  /// A reload of the run's live playlist; `stats` is the run as it stands.
  void Reloaded(Run& run, const PlaylistReload& reload, const HLSStats& stats);

  /// The same, for an exporter that follows one run only.
  void Update(const HLSStats& stats) { Update(only_, stats); }
  void Reloaded(const PlaylistReload& reload, const HLSStats& stats) {
    Reloaded(only_, reload, stats);
  }

 private:
  struct Families;
  Series& seriesFor(Run& run, const HLSStats& stats);
  void moveGauges(Series& from, Series& to);
  void moveCounts(Series& from, Series& to);
  prometheus::Counter& cacheCounter(Series& s, const std::string& status);
  void exportRow(Series& s, const SegmentStats& row);

  MetricLabels labels_;
  std::shared_ptr<prometheus::Registry> registry_;
  std::unique_ptr<Families> families_;
  // One entry per (stream, variant, cdn) seen: a handful per run.
  std::map<std::tuple<std::string, std::string, std::string>, std::unique_ptr<Series>> series_;
  Run only_;
};

/// Serves the exporter's registry on /metrics over HTTP (prometheus-cpp's exposer) from
/// the moment it is made.
class MetricsServer {
 public:
  /// Binds HOST:PORT (":PORT" for every interface; port 0 takes a free one). Fails when the
  /// address cannot be bound.
  static core::Result<std::unique_ptr<MetricsServer>> Listen(std::string_view hostPort,
                                                             MetricLabels labels);
  ~MetricsServer();

  /// "http://HOST:PORT/metrics" with the port actually bound.
  const std::string& Url() const { return url_; }
  MetricsExporter& Exporter() { return exporter_; }

  /// Waits until a scrape that began after this call has read the registry, at most
  /// `limit`; false when none came in time.
  bool AwaitScrape(std::chrono::nanoseconds limit);

 private:
  struct Witness;

  explicit MetricsServer(MetricLabels labels);

  MetricsExporter exporter_;
  std::shared_ptr<Witness> witness_;
  std::unique_ptr<prometheus::Exposer> exposer_;
  std::string url_;
};

}  // namespace output
