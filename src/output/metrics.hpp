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

/// The run's figures as Prometheus series in a registry of their own. Every hook costs
/// only the rows appended since the last call, and the series are a fixed set per label
/// set, so neither an update nor a scrape grows with the run's length.
///
/// Counters follow the rows: the segment counters and histograms take the successful rows
/// (as the summary's averages do), so at the end of a run they equal the report's summary.
class MetricsExporter {
 public:
  explicit MetricsExporter(MetricLabels labels);
  ~MetricsExporter();
  MetricsExporter(const MetricsExporter&) = delete;
  MetricsExporter& operator=(const MetricsExporter&) = delete;

  const std::shared_ptr<prometheus::Registry>& registry() const { return registry_; }

  /// Exports the rows appended since the last call and the live figures as they stand.
  void Update(const HLSStats& stats);
  /// A reload of the live playlist; `stats` is the run as it stands.
  void Reloaded(const PlaylistReload& reload, const HLSStats& stats);

 private:
  struct Series;
  Series& seriesFor(const HLSStats& stats);
  std::vector<std::pair<prometheus::Family<prometheus::Gauge>*, prometheus::Gauge * Series::*>>
  gauges() const;
  void moveGauges(Series& from, Series& to);
  void moveCounts(Series& from, Series& to);
  prometheus::Counter& cacheCounter(Series& s, const std::string& status);
  void exportRow(Series& s, const SegmentStats& row);

  MetricLabels labels_;
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>* segments_;
  prometheus::Family<prometheus::Histogram>* ttfb_;
  prometheus::Family<prometheus::Histogram>* download_;
  prometheus::Family<prometheus::Counter>* bytes_;
  prometheus::Family<prometheus::Gauge>* throughput_;
  prometheus::Family<prometheus::Counter>* cache_;
  prometheus::Family<prometheus::Counter>* reloads_;
  prometheus::Family<prometheus::Histogram>* reloadSeconds_;
  prometheus::Family<prometheus::Counter>* stale_;
  prometheus::Family<prometheus::Gauge>* latency_;
  prometheus::Family<prometheus::Gauge>* behind_;
  prometheus::Family<prometheus::Counter>* missed_;
  prometheus::Family<prometheus::Gauge>* lastSegment_;
  prometheus::Family<prometheus::Gauge>* up_;

  // One entry per (stream, variant, cdn) seen: a handful in a run.
  std::map<std::tuple<std::string, std::string, std::string>, std::unique_ptr<Series>> series_;
  Series* current_ = nullptr;
  AppendCursor cursor_;
  std::int64_t missedExported_ = 0;
  bool reloaded_ = false;  // from the first reload on, reloads alone say whether it is up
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
  const std::string& url() const { return url_; }
  MetricsExporter& exporter() { return exporter_; }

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
