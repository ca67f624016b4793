#include "output/metrics.hpp"

#include <fmt/format.h>
#include <prometheus/check_names.h>
#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace output {

std::string_view LabelNameFault(std::string_view name) {
  if (name.empty()) return "empty name";
  if (!prometheus::CheckLabelName(std::string(name))) {
    return "not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, not starting with __)";
  }
  if (std::find(std::begin(kBuiltInLabels), std::end(kBuiltInLabels), name) !=
      std::end(kBuiltInLabels)) {
    return "the name of a label every series has";
  }
  return {};
}

std::string StreamLabel(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme = url.find("://");
  const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(url.find('/', authority), url.size());
  const auto at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

std::string VariantLabel(const HLSStats& stats) {
  const hls::Variant* v = stats.TestedVariant;
  if (v == nullptr) return "unknown";
  if (!v->Resolution.empty()) return std::string(v->Resolution);
  return fmt::format("{}kbps", v->BitrateKbps());
}

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// The dashboard histogram's edges (10 ms to 1 s) and a tail for slow origins.
const Histogram::BucketBoundaries kTTFBBuckets = {0.01, 0.025, 0.05, 0.1, 0.2, 0.3,
                                                  0.5,  0.75,  1,    2.5, 5,   10};
const Histogram::BucketBoundaries kDownloadBuckets = {0.01, 0.025, 0.05, 0.1, 0.2, 0.3, 0.5,
                                                      0.75, 1,     2,    4,   8,   16,  32};

// Cache statuses as the cache header parser names them; anything else a server invents is
// "other", so no origin can grow the number of series.
constexpr std::string_view kCacheStatuses[] = {"HIT",   "MISS",   "REFRESH", "EXPIRED",
                                               "STALE", "BYPASS", "DYNAMIC", "REVALIDATED"};

std::string cacheLabel(std::string_view status) {
  if (std::find(std::begin(kCacheStatuses), std::end(kCacheStatuses), status) ==
      std::end(kCacheStatuses)) {
    return "other";
  }
  std::string out(status);
  for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

double unixSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
         1e3;
}

template <class T>
auto& build(const char* name, const char* help, prometheus::Registry& registry) {
  if constexpr (std::is_same_v<T, Counter>) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
  } else if constexpr (std::is_same_v<T, Gauge>) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
  } else {
    return prometheus::BuildHistogram().Name(name).Help(help).Register(registry);
  }
}

}  // namespace

/// The children of every family for one label set.
struct MetricsExporter::Series {
  prometheus::Labels labels;
  std::array<Counter*, model::kOutcomes> segments{};
  Histogram* ttfb = nullptr;
  Histogram* download = nullptr;
  Counter* bytes = nullptr;
  Gauge* throughput = nullptr;
  std::map<std::string, Counter*> cache;
  Counter* reloadsOK = nullptr;
  Counter* reloadsFailed = nullptr;
  Histogram* reloadSeconds = nullptr;
  Counter* stale = nullptr;
  Gauge* latency = nullptr;
  Gauge* behind = nullptr;
  Counter* missed = nullptr;
  Gauge* lastSegment = nullptr;
  Gauge* up = nullptr;
};

MetricsExporter::MetricsExporter(MetricLabels labels)
    : labels_(std::move(labels)), registry_(std::make_shared<prometheus::Registry>()) {
  auto& r = *registry_;
  segments_ = &build<Counter>("quorvel_segments_total", "Segments measured, by result", r);
  ttfb_ = &build<Histogram>("quorvel_segment_ttfb_seconds",
                            "Time to first byte of the segments fetched", r);
  download_ = &build<Histogram>("quorvel_segment_download_seconds",
                                "Download time of the segments fetched", r);
  bytes_ = &build<Counter>("quorvel_segment_bytes_total", "Bytes of the segments fetched", r);
  throughput_ = &build<Gauge>("quorvel_segment_throughput_bits_per_second",
                              "Throughput of the last segment fetched", r);
  cache_ = &build<Counter>("quorvel_cache_responses_total",
                           "Segment responses by the cache status they declared", r);
  reloads_ = &build<Counter>("quorvel_playlist_reloads_total",
                             "Reloads of the live media playlist, by result", r);
  reloadSeconds_ = &build<Histogram>("quorvel_playlist_reload_seconds",
                                     "Time a reload of the live media playlist took", r);
  stale_ = &build<Counter>("quorvel_playlist_stale_total",
                           "Reloads that brought no new segment (failed ones included)", r);
  latency_ = &build<Gauge>("quorvel_live_latency_seconds",
                           "Newest program date-time in the playlist, behind the wall clock", r);
  behind_ = &build<Gauge>("quorvel_segments_behind_live", "Live latency in target durations", r);
  missed_ = &build<Counter>("quorvel_segments_missed_total",
                            "Sequence numbers that left the live window unmeasured", r);
  lastSegment_ = &build<Gauge>("quorvel_last_segment_timestamp_seconds",
                               "Unix time at which the last segment was fetched", r);
  up_ = &build<Gauge>("quorvel_up", "1 while the playlist loads, 0 after a failed reload", r);
}

MetricsExporter::~MetricsExporter() = default;

MetricsExporter::Series& MetricsExporter::seriesFor(const HLSStats& stats) {
  std::string stream = StreamLabel(stats.URL);
  std::string variant = VariantLabel(stats);
  std::string cdn =
      stats.Infrastructure && stats.Infrastructure->CDN && !stats.Infrastructure->CDN->Name.empty()
          ? stats.Infrastructure->CDN->Name
          : "unknown";
  auto key = std::make_tuple(std::move(stream), std::move(variant), std::move(cdn));
  if (current_ != nullptr) {
    const auto& l = current_->labels;
    if (l.at("stream") == std::get<0>(key) && l.at("variant") == std::get<1>(key) &&
        l.at("cdn") == std::get<2>(key)) {
      return *current_;
    }
  }
  auto& slot = series_[key];
  if (!slot) {
    slot = std::make_unique<Series>();
    Series& s = *slot;
    s.labels = prometheus::Labels(labels_.begin(), labels_.end());
    s.labels["stream"] = std::get<0>(key);
    s.labels["variant"] = std::get<1>(key);
    s.labels["cdn"] = std::get<2>(key);
    auto with = [&s](const char* name, std::string_view value) {
      prometheus::Labels l = s.labels;
      l[name] = std::string(value);
      return l;
    };
    // Every result is there from the start, so a rate over it never lacks a series.
    for (const auto& o : model::kOutcomeTable) {
      s.segments[static_cast<std::size_t>(o.outcome)] = &segments_->Add(with("result", o.result));
    }
    s.ttfb = &ttfb_->Add(s.labels, kTTFBBuckets);
    s.download = &download_->Add(s.labels, kDownloadBuckets);
    s.bytes = &bytes_->Add(s.labels);
    s.reloadsOK = &reloads_->Add(with("result", "ok"));
    s.reloadsFailed = &reloads_->Add(with("result", "error"));
    s.reloadSeconds = &reloadSeconds_->Add(s.labels, kTTFBBuckets);
    s.stale = &stale_->Add(s.labels);
    s.missed = &missed_->Add(s.labels);
  }
  Series& next = *slot;
  for (auto [family, member] : gauges()) {
    if (next.*member == nullptr) next.*member = &family->Add(next.labels);
  }
  if (current_ != nullptr) {
    const bool detected = current_->labels.at("cdn") == "unknown" &&
                          current_->labels.at("stream") == next.labels.at("stream") &&
                          current_->labels.at("variant") == next.labels.at("variant");
    // A CDN named by a later response is the same probe's: what was counted before it was
    // known moves over, so no series of zeros stays behind. A new variant (a ladder sweep)
    // keeps its predecessor's counters; only the gauges, which describe the present, move.
    if (detected) {
      moveCounts(*current_, next);
      series_.erase(std::make_tuple(current_->labels.at("stream"), current_->labels.at("variant"),
                                    current_->labels.at("cdn")));
    } else {
      moveGauges(*current_, next);
    }
  }
  current_ = &next;
  return next;
}

std::vector<std::pair<Family<Gauge>*, Gauge * MetricsExporter::Series::*>> MetricsExporter::gauges()
    const {
  return {{throughput_, &Series::throughput},
          {latency_, &Series::latency},
          {behind_, &Series::behind},
          {lastSegment_, &Series::lastSegment},
          {up_, &Series::up}};
}

void MetricsExporter::moveGauges(Series& from, Series& to) {
  for (auto [family, member] : gauges()) {
    Gauge*& g = from.*member;
    if (g == nullptr) continue;
    (to.*member)->Set(g->Value());
    family->Remove(g);
    g = nullptr;
  }
}

namespace {

void moveCounter(Family<Counter>& family, Counter* from, Counter& to) {
  to.Increment(from->Value());
  family.Remove(from);
}

void moveHistogram(Family<Histogram>& family, Histogram* from, Histogram& to) {
  const prometheus::ClientMetric m = from->Collect();
  // Collected counts are cumulative; the last bucket is +Inf.
  std::vector<double> increments;
  std::uint64_t below = 0;
  for (const auto& b : m.histogram.bucket) {
    increments.push_back(static_cast<double>(b.cumulative_count - below));
    below = b.cumulative_count;
  }
  to.ObserveMultiple(increments, m.histogram.sample_sum);
  family.Remove(from);
}

}  // namespace

void MetricsExporter::moveCounts(Series& from, Series& to) {
  moveGauges(from, to);
  for (std::size_t i = 0; i < model::kOutcomes; ++i) {
    moveCounter(*segments_, from.segments[i], *to.segments[i]);
  }
  for (auto [member, family] : {std::pair{&Series::bytes, bytes_},
                                {&Series::reloadsOK, reloads_},
                                {&Series::reloadsFailed, reloads_},
                                {&Series::stale, stale_},
                                {&Series::missed, missed_}}) {
    moveCounter(*family, from.*member, *(to.*member));
  }
  for (auto [member, family] : {std::pair{&Series::ttfb, ttfb_},
                                {&Series::download, download_},
                                {&Series::reloadSeconds, reloadSeconds_}}) {
    moveHistogram(*family, from.*member, *(to.*member));
  }
  for (const auto& [status, counter] : from.cache) {
    moveCounter(*cache_, counter, cacheCounter(to, status));
  }
}

Counter& MetricsExporter::cacheCounter(Series& s, const std::string& status) {
  auto it = s.cache.find(status);
  if (it == s.cache.end()) {
    prometheus::Labels l = s.labels;
    l["status"] = status;
    it = s.cache.emplace(status, &cache_->Add(l)).first;
  }
  return *it->second;
}

void MetricsExporter::exportRow(Series& s, const SegmentStats& row) {
  const model::Outcome r = ResultOf(row);
  s.segments[static_cast<std::size_t>(r)]->Increment();
  if (!row.CacheStatus.empty()) cacheCounter(s, cacheLabel(row.CacheStatus)).Increment();
  if (r != model::Outcome::kNone) return;
  s.ttfb->Observe(row.TTFBMs / 1e3);
  s.download->Observe(row.DownloadMs / 1e3);
  s.bytes->Increment(static_cast<double>(row.Size));
  s.throughput->Set(row.ThroughputKbps * 1e3);
  s.lastSegment->Set(unixSeconds());
}

void MetricsExporter::Update(const HLSStats& stats) {
  Series& s = seriesFor(stats);
  bool restarted = false;
  for (const SegmentStats& row : cursor_.Take(stats.Segments, &restarted)) exportRow(s, row);
  if (stats.MediaPlaylist && !reloaded_) s.up->Set(1);
  if (!stats.Live) return;
  const LiveStats& live = *stats.Live;
  if (live.ProgramDateTime) {
    s.latency->Set(live.LatencyEstimateSec);
    s.behind->Set(static_cast<double>(live.SegmentsBehindLive));
  }
  // Another run's record starts from nothing.
  if (live.SegmentsMissed < missedExported_) missedExported_ = 0;
  s.missed->Increment(static_cast<double>(live.SegmentsMissed - missedExported_));
  missedExported_ = live.SegmentsMissed;
}

void MetricsExporter::Reloaded(const PlaylistReload& reload, const HLSStats& stats) {
  Series& s = seriesFor(stats);
  reloaded_ = true;
  (reload.Loaded ? s.reloadsOK : s.reloadsFailed)->Increment();
  s.reloadSeconds->Observe(reload.Seconds);
  if (!reload.Loaded || !reload.NewSegments) s.stale->Increment();
  s.up->Set(reload.Loaded ? 1 : 0);
}

/// Sees every scrape: registered before the registry, so a scrape it sees after a call to
/// AwaitScrape also collects the registry after that call.
struct MetricsServer::Witness : prometheus::Collectable {
  std::vector<prometheus::MetricFamily> Collect() const override {
    {
      std::lock_guard lock(mu);
      ++scrapes;
    }
    cv.notify_all();
    return {};
  }

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable std::uint64_t scrapes = 0;
};

MetricsServer::MetricsServer(MetricLabels labels)
    : exporter_(std::move(labels)), witness_(std::make_shared<Witness>()) {}

MetricsServer::~MetricsServer() = default;

core::Result<std::unique_ptr<MetricsServer>> MetricsServer::Listen(std::string_view hostPort,
                                                                   MetricLabels labels) {
  auto bad = [&](std::string_view why) {
    return core::Fail(core::ErrorKind::kParse,
                      fmt::format("invalid --metrics-listen \"{}\": {}", hostPort, why));
  };
  const auto colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return bad("want HOST:PORT");
  const std::string_view host = hostPort.substr(0, colon);
  const std::string_view portText = hostPort.substr(colon + 1);
  int port = -1;
  const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || r.ec != std::errc() || r.ptr != portText.data() + portText.size() ||
      port < 0 || port > 65535) {
    return bad("the port is not a number from 0 to 65535");
  }
  std::unique_ptr<MetricsServer> server(new MetricsServer(std::move(labels)));
  // The exposer's server names every interface by the port alone.
  const std::string bind = host.empty() ? std::to_string(port) : std::string(hostPort);
  try {
    server->exposer_ = std::make_unique<prometheus::Exposer>(bind, 1);
  } catch (const std::exception&) {
    return core::Fail(
        core::ErrorKind::kIo,
        fmt::format("metrics: cannot listen on {} (in use, or not an address of this machine)",
                    hostPort));
  }
  server->exposer_->RegisterCollectable(server->witness_);
  server->exposer_->RegisterCollectable(server->exporter_.registry());
  const std::vector<int> ports = server->exposer_->GetListeningPorts();
  const int bound = ports.empty() ? port : ports.front();
  server->url_ = fmt::format("http://{}:{}/metrics", host.empty() ? "0.0.0.0" : host, bound);
  return server;
}

bool MetricsServer::AwaitScrape(std::chrono::nanoseconds limit) {
  std::unique_lock lock(witness_->mu);
  const std::uint64_t seen = witness_->scrapes;
  return witness_->cv.wait_for(lock, limit, [&] { return witness_->scrapes > seen; });
}

}  // namespace output
