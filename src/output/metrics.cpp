/*
 * Turns runs' statistics into Prometheus series and serves them over HTTP. The kMetrics table
 * declares every family once: the exporter's constructor registers them all, seriesFor finds or
 * makes one Series per (stream, variant, cdn) label set and adds its children, and Update and
 * Reloaded feed that series from new segment rows, live figures and playlist reloads. When a run
 * moves to another label set, seriesFor carries the gauges across, or every count when only the
 * CDN has become known, so no stale series of zeros stays behind. MetricsServer pairs an exporter
 * with an exposer and a Witness collectable, so a caller can wait until a scrape has read the
 * registry.
 */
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

#include "output/record_facts.hpp"
#include "output/row_facts.hpp"

namespace output {

// The tests run in order (empty, Prometheus's own syntax, a clash with a built-in label), and the
// first one that fails gives the reason.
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
  // Only the authority is searched, so an '@' in the path survives. Searching from the end means a
  // password that itself holds '@' is still dropped whole.
  const auto at = url.substr(authority, end - authority).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority));
  out += url.substr(authority + at + 1);
  return out;
}

// Resolution wins over bitrate; with no resolution, a variant of 800 kbps gives "800kbps".
std::string VariantLabel(const HLSStats& stats) {
  const model::Variant* v = stats.TestedVariant;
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
// These buckets reach 32 s, because a whole segment's download runs far longer than its first
// byte.
const Histogram::BucketBoundaries kDownloadBuckets = {0.01, 0.025, 0.05, 0.1, 0.2, 0.3, 0.5,
                                                      0.75, 1,     2,    4,   8,   16,  32};

// Cache statuses as the cache header parser names them; anything else a server invents is
// "other", so no origin can grow the number of series.
constexpr std::string_view kCacheStatuses[] = {"HIT",   "MISS",   "REFRESH", "EXPIRED",
                                               "STALE", "BYPASS", "DYNAMIC", "REVALIDATED"};

// Known statuses are lowercased by shifting each character from 'A' to 'a' ("HIT" gives "hit").
// That shift holds only because every entry of kCacheStatuses is uppercase letters. Any other
// status gives "other".
std::string cacheLabel(std::string_view status) {
  if (std::find(std::begin(kCacheStatuses), std::end(kCacheStatuses), status) ==
      std::end(kCacheStatuses)) {
    return "other";
  }
  std::string out(status);
  for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Wall-clock time truncated to milliseconds, in seconds: 1234 ms past the epoch gives 1.234.
double unixSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
         1e3;
}

enum class Kind : std::uint8_t { kCounter, kGauge, kHistogram };

/// How a family's children come about for one label set.
enum class Children : std::uint8_t {
  kOne,       // one, made with the label set
  kPresent,   // a gauge of the present: kept on the label set a run counts under now
  kByResult,  // one per row outcome, all from the start, so a rate never lacks a series
  kByReload,  // "ok" and "error", from the start
  kByCache,   // one per cache status, when a response first declares it
};

// Each value indexes every per-family array, and kMetricCount sizes those arrays, so this enum and
// kMetrics must list the families in the same order.
enum Metric : std::size_t {
  kSegments,
  kTTFB,
  kDownload,
  kBytes,
  kThroughput,
  kCache,
  kReloads,
  kReloadSeconds,
  kStale,
  kLatency,
  kBehind,
  kMissed,
  kLastSegment,
  kUp,
  kMetricCount,
};

// One family: its exposition name and help text, its type, how its children are made, and the
// bucket edges when it is a histogram.
struct MetricRow {
  Metric id;
  const char* name;
  const char* help;
  Kind kind;
  Children children;
  const Histogram::BucketBoundaries* buckets = nullptr;
  /// The row fact a fetched row feeds it, times `multiply` over `divide` (the units of
  /// Prometheus: seconds, bytes, bits per second); none for a family fed otherwise.
  std::string_view rowFact{};
  // For example, ttfb_ms divided by 1e3 turns 250 ms into 0.25 s, and throughput_kbps times 1e3
  // turns 800 kbps into 800000 bits per second.
  double multiply = 1;
  double divide = 1;
  /// The live fact it shows while the playlist carries program date-times; none for a
  /// family fed otherwise.
  std::string_view liveFact{};
};

// Every family the exporter has, in the order they are registered (and scraped).
constexpr MetricRow kMetrics[] = {
    {kSegments, "quorvel_segments_total", "Segments measured, by result", Kind::kCounter,
     Children::kByResult},
    {kTTFB, "quorvel_segment_ttfb_seconds", "Time to first byte of the segments fetched",
     Kind::kHistogram, Children::kOne, &kTTFBBuckets, "ttfb_ms", 1, 1e3},
    {kDownload, "quorvel_segment_download_seconds", "Download time of the segments fetched",
     Kind::kHistogram, Children::kOne, &kDownloadBuckets, "download_ms", 1, 1e3},
    {kBytes, "quorvel_segment_bytes_total", "Bytes of the segments fetched", Kind::kCounter,
     Children::kOne, nullptr, "size_bytes"},
    {kThroughput, "quorvel_segment_throughput_bits_per_second",
     "Throughput of the last segment fetched", Kind::kGauge, Children::kPresent, nullptr,
     "throughput_kbps", 1e3},
    {kCache, "quorvel_cache_responses_total", "Segment responses by the cache status they declared",
     Kind::kCounter, Children::kByCache},
    {kReloads, "quorvel_playlist_reloads_total", "Reloads of the live media playlist, by result",
     Kind::kCounter, Children::kByReload},
    {kReloadSeconds, "quorvel_playlist_reload_seconds",
     "Time a reload of the live media playlist took", Kind::kHistogram, Children::kOne,
     &kTTFBBuckets},
    {kStale, "quorvel_playlist_stale_total",
     "Reloads that brought no new segment (failed ones included)", Kind::kCounter, Children::kOne},
    {kLatency,
     "quorvel_live_latency_seconds",
     "Newest program date-time in the playlist, behind the wall clock",
     Kind::kGauge,
     Children::kPresent,
     nullptr,
     {},
     1,
     1,
     "latency_estimate_s"},
    {kBehind,
     "quorvel_segments_behind_live",
     "Live latency in target durations",
     Kind::kGauge,
     Children::kPresent,
     nullptr,
     {},
     1,
     1,
     "segments_behind_live"},
    {kMissed, "quorvel_segments_missed_total",
     "Sequence numbers that left the live window unmeasured", Kind::kCounter, Children::kOne},
    {kLastSegment, "quorvel_last_segment_timestamp_seconds",
     "Unix time at which the last segment was fetched", Kind::kGauge, Children::kPresent},
    {kUp, "quorvel_up", "1 while the playlist loads, 0 after a failed reload", Kind::kGauge,
     Children::kPresent},
};
// A family added to only one of the enum and the table fails to compile here.
static_assert(std::size(kMetrics) == kMetricCount);

// A table in Metric order, so a family's row is kMetrics[id].
static_assert([] {
  // Checked at compile time: row i must carry id i, which every kMetrics[id] lookup and every
  // per-Metric array depend on.
  for (std::size_t i = 0; i < std::size(kMetrics); ++i) {
    if (kMetrics[i].id != i) return false;
  }
  return true;
}());

/// The row fact of each family, by Metric; resolved once, null for families fed otherwise.
const std::array<const RowFact*, kMetricCount>& rowFacts() {
  // A function-local static, so the lookups by name run once, on first use, and not once per
  // exported row.
  static const auto facts = [] {
    std::array<const RowFact*, kMetricCount> out{};
    for (const auto& m : kMetrics) {
      if (!m.rowFact.empty()) out[m.id] = RowFactOf(m.rowFact);
    }
    return out;
  }();
  return facts;
}

/// The live fact of each gauge that shows one, by Metric; resolved once.
const std::array<const LiveFact*, kMetricCount>& liveFacts() {
  // A gauge whose key matches no entry of kLiveFacts keeps a null entry here, and Update then
  // never sets it.
  static const auto facts = [] {
    std::array<const LiveFact*, kMetricCount> out{};
    for (const auto& m : kMetrics) {
      if (m.liveFact.empty()) continue;
      for (const auto& f : kLiveFacts) {
        if (f.key == m.liveFact) out[m.id] = &f;
      }
    }
    return out;
  }();
  return facts;
}

// Index 0 is "ok" and index 1 is "error"; Reloaded picks its counter by this order.
constexpr const char* kReloadResults[] = {"ok", "error"};

// The old child's total is added to the new one, then the old child leaves its family and so drops
// out of scrapes. `from` must be a live child of `family`.
void moveCounter(Family<Counter>& family, Counter* from, Counter& to) {
  to.Increment(from->Value());
  family.Remove(from);
}

void moveHistogram(Family<Histogram>& family, Histogram* from, Histogram& to) {
  // Collected bucket counts are cumulative, so consecutive differences give each bucket's own
  // count: cumulative 2, 5, 5 gives 2, 3, 0. Both histograms come from the same row's buckets, so
  // their bucket lists line up.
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

/// The registered families, by Metric; only the array of a row's kind holds it.
struct MetricsExporter::Families {
  // Indexed by Metric; entries for families of the other kinds stay null.
  std::array<Family<Counter>*, kMetricCount> counter{};
  std::array<Family<Gauge>*, kMetricCount> gauge{};
  std::array<Family<Histogram>*, kMetricCount> histogram{};
};

/// The children of every family for one label set, by Metric as in Families.
struct MetricsExporter::Series {
  prometheus::Labels labels;
  // A Series is moved or dropped only when this reaches zero, so two runs sharing a label set
  // leave it alone.
  int runs = 0;  // runs counting under this label set now
  std::array<Counter*, kMetricCount> counter{};
  std::array<Gauge*, kMetricCount> gauge{};
  std::array<Histogram*, kMetricCount> histogram{};
  std::array<Counter*, model::kOutcomes> byResult{};
  std::array<Counter*, std::size(kReloadResults)> byReload{};
  std::map<std::string, Counter*> byCache;

  // A copy of the series' labels with one more, e.g. result="ok", for families split by a label.
  prometheus::Labels With(const char* name, std::string_view value) const {
    prometheus::Labels l = labels;
    l[name] = std::string(value);
    return l;
  }
};

// Only the count is lowered; the series stays registered and keeps its values.
MetricsExporter::Run::~Run() {
  if (current_ != nullptr) --current_->runs;
}

// Every family is registered here, in table order. Children are added later, per label set, by
// seriesFor.
MetricsExporter::MetricsExporter(MetricLabels labels)
    : labels_(std::move(labels)),
      registry_(std::make_shared<prometheus::Registry>()),
      families_(std::make_unique<Families>()) {
  auto& r = *registry_;
  for (const auto& m : kMetrics) {
    switch (m.kind) {
      case Kind::kCounter:
        families_->counter[m.id] =
            &prometheus::BuildCounter().Name(m.name).Help(m.help).Register(r);
        break;
      case Kind::kGauge:
        families_->gauge[m.id] = &prometheus::BuildGauge().Name(m.name).Help(m.help).Register(r);
        break;
      case Kind::kHistogram:
        families_->histogram[m.id] =
            &prometheus::BuildHistogram().Name(m.name).Help(m.help).Register(r);
        break;
    }
  }
}

MetricsExporter::~MetricsExporter() = default;

namespace {

// kOne and the two split kinds get their children up front, so every rate has a series from the
// start. kPresent gauges are added by seriesFor each time a run arrives, and cache counters by
// cacheCounter when a status is first seen.
void addChildren(const MetricRow& m, MetricsExporter::Series& s, const auto& families) {
  switch (m.children) {
    case Children::kOne:
      if (m.kind == Kind::kCounter) s.counter[m.id] = &families.counter[m.id]->Add(s.labels);
      if (m.kind == Kind::kHistogram) {
        s.histogram[m.id] = &families.histogram[m.id]->Add(s.labels, *m.buckets);
      }
      break;
    case Children::kByResult:
      for (const auto& o : model::kOutcomeTable) {
        s.byResult[static_cast<std::size_t>(o.outcome)] =
            &families.counter[m.id]->Add(s.With("result", o.result));
      }
      break;
    case Children::kByReload:
      for (std::size_t i = 0; i < std::size(kReloadResults); ++i) {
        s.byReload[i] = &families.counter[m.id]->Add(s.With("result", kReloadResults[i]));
      }
      break;
    case Children::kPresent:
    case Children::kByCache:
      break;
  }
}

}  // namespace

// Builds the run's three labels and returns its current series when they match. Otherwise it makes
// or reuses the series for that key, gives it its present gauges, lets go of the previous series,
// and counts the run under the new one.
MetricsExporter::Series& MetricsExporter::seriesFor(Run& run, const HLSStats& stats) {
  std::string stream = StreamLabel(stats.URL);
  std::string variant = VariantLabel(stats);
  std::string cdn =
      stats.Infrastructure && stats.Infrastructure->CDN && !stats.Infrastructure->CDN->Name.empty()
          ? stats.Infrastructure->CDN->Name
          : "unknown";
  auto key = std::make_tuple(std::move(stream), std::move(variant), std::move(cdn));
  // The common case: labels unchanged, so there is no map lookup and nothing moves.
  if (run.current_ != nullptr) {
    const auto& l = run.current_->labels;
    if (l.at("stream") == std::get<0>(key) && l.at("variant") == std::get<1>(key) &&
        l.at("cdn") == std::get<2>(key)) {
      return *run.current_;
    }
  }
  // operator[] inserts an empty slot for an unseen key, which the next lines fill.
  auto& slot = series_[key];
  if (!slot) {
    slot = std::make_unique<Series>();
    Series& s = *slot;
    // The probe's own labels come first, then the three built-in ones are set on top.
    s.labels = prometheus::Labels(labels_.begin(), labels_.end());
    s.labels["stream"] = std::get<0>(key);
    s.labels["variant"] = std::get<1>(key);
    s.labels["cdn"] = std::get<2>(key);
    for (const auto& m : kMetrics) addChildren(m, s, *families_);
  }
  Series& next = *slot;
  // Present gauges are re-added here because moveGauges removes them from a series it leaves, and
  // a run may later return to that label set.
  for (const auto& m : kMetrics) {
    if (m.children == Children::kPresent && next.gauge[m.id] == nullptr) {
      next.gauge[m.id] = &families_->gauge[m.id]->Add(next.labels);
    }
  }
  if (run.current_ != nullptr) {
    Series& prev = *run.current_;
    --prev.runs;
    // The previous set differs only in having had no CDN name: the same probe, with its CDN
    // learned from a later response.
    const bool detected = prev.labels.at("cdn") == "unknown" &&
                          prev.labels.at("stream") == next.labels.at("stream") &&
                          prev.labels.at("variant") == next.labels.at("variant");
    // A CDN named by a later response is the same probe's: what was counted before it was
    // known moves over, so no series of zeros stays behind. A new variant (a ladder sweep)
    // keeps its predecessor's counters; only the gauges, which describe the present, move.
    // A label set another run still counts under is that run's, and stays as it is.
    if (prev.runs == 0 && detected) {
      // After moveCounts has removed every child of `prev`, erasing its entry destroys that
      // Series; `prev` is not used after this.
      moveCounts(prev, next);
      series_.erase(std::make_tuple(prev.labels.at("stream"), prev.labels.at("variant"),
                                    prev.labels.at("cdn")));
    } else if (prev.runs == 0) {
      moveGauges(prev, next);
    }
  }
  ++next.runs;
  run.current_ = &next;
  return next;
}

// Each value is copied to the target's gauge before the old child is removed. The pointer is
// nulled so seriesFor knows to add the gauge again. The target's gauges must exist, which
// seriesFor ensures before calling.
void MetricsExporter::moveGauges(Series& from, Series& to) {
  for (const auto& m : kMetrics) {
    if (m.children != Children::kPresent) continue;
    Gauge*& g = from.gauge[m.id];
    if (g == nullptr) continue;
    to.gauge[m.id]->Set(g->Value());
    families_->gauge[m.id]->Remove(g);
    g = nullptr;
  }
}

// Moves the gauges, then every counter and histogram child of `from`. Cache counters are created
// on `to` as needed, so a status only the old set saw still arrives.
void MetricsExporter::moveCounts(Series& from, Series& to) {
  moveGauges(from, to);
  for (const auto& m : kMetrics) {
    Family<Counter>* counters = families_->counter[m.id];  // null unless a counter
    switch (m.children) {
      case Children::kOne:
        if (m.kind == Kind::kCounter) moveCounter(*counters, from.counter[m.id], *to.counter[m.id]);
        if (m.kind == Kind::kHistogram) {
          moveHistogram(*families_->histogram[m.id], from.histogram[m.id], *to.histogram[m.id]);
        }
        break;
      case Children::kByResult:
        for (std::size_t i = 0; i < from.byResult.size(); ++i) {
          moveCounter(*counters, from.byResult[i], *to.byResult[i]);
        }
        break;
      case Children::kByReload:
        for (std::size_t i = 0; i < from.byReload.size(); ++i) {
          moveCounter(*counters, from.byReload[i], *to.byReload[i]);
        }
        break;
      case Children::kByCache:
        for (const auto& [status, counter] : from.byCache) {
          moveCounter(*counters, counter, cacheCounter(to, status));
        }
        break;
      case Children::kPresent:
        break;
    }
  }
}

// Made the first time a status appears on this series, so a cache family child exists only for
// statuses actually seen.
Counter& MetricsExporter::cacheCounter(Series& s, const std::string& status) {
  auto it = s.byCache.find(status);
  if (it == s.byCache.end()) {
    it =
        s.byCache.emplace(status, &families_->counter[kCache]->Add(s.With("status", status))).first;
  }
  return *it->second;
}

// Every row counts toward its result and, if it declared one, its cache status. Only rows with
// outcome kNone feed the families that have a row fact, so the totals match the summary's
// successful-row averages.
void MetricsExporter::exportRow(Series& s, const SegmentStats& row) {
  const model::Outcome r = ResultOf(row);
  s.byResult[static_cast<std::size_t>(r)]->Increment();
  if (!row.CacheStatus.empty()) cacheCounter(s, cacheLabel(row.CacheStatus)).Increment();
  if (r != model::Outcome::kNone) return;
  for (std::size_t i = 0; i < kMetricCount; ++i) {
    const RowFact* fact = rowFacts()[i];
    if (fact == nullptr) continue;
    const MetricRow& m = kMetrics[i];
    // For example, a row with download_ms 1500 becomes 1.5 observed in the download histogram.
    const double v = FactNumber(fact->value(row)) * m.multiply / m.divide;
    switch (m.kind) {
      case Kind::kCounter:
        s.counter[m.id]->Increment(v);
        break;
      case Kind::kGauge:
        s.gauge[m.id]->Set(v);
        break;
      case Kind::kHistogram:
        s.histogram[m.id]->Observe(v);
        break;
    }
  }
  s.gauge[kLastSegment]->Set(unixSeconds());
}

// Rows come from the run's cursor, so each row is exported exactly once however often Update is
// called.
void MetricsExporter::Update(Run& run, const HLSStats& stats) {
  Series& s = seriesFor(run, stats);
  bool restarted = false;
  for (const SegmentStats& row : run.cursor_.Take(stats.Segments, &restarted)) {
    exportRow(s, row);
  }
  // Before the first reload, having media means up. From then on, only Reloaded sets this gauge.
  if (stats.Media && !run.reloaded_) s.gauge[kUp]->Set(1);
  if (!stats.Live) return;
  const LiveStats& live = *stats.Live;
  // The latency gauges are set only while program date-times exist; otherwise they keep their last
  // value.
  if (live.ProgramDateTime) {
    for (std::size_t i = 0; i < kMetricCount; ++i) {
      if (const LiveFact* fact = liveFacts()[i]) s.gauge[i]->Set(FactNumber(fact->value(live)));
    }
  }
  // Another run's record starts from nothing.
  if (live.SegmentsMissed < run.missedExported_) run.missedExported_ = 0;
  s.counter[kMissed]->Increment(static_cast<double>(live.SegmentsMissed - run.missedExported_));
  run.missedExported_ = live.SegmentsMissed;
}

// The reload picks byReload[0] or byReload[1], is timed in the reload histogram, counts as stale
// when it failed or brought nothing new, and sets up to 1 or 0.
void MetricsExporter::Reloaded(Run& run, const PlaylistReload& reload, const HLSStats& stats) {
  Series& s = seriesFor(run, stats);
  run.reloaded_ = true;
  s.byReload[reload.Loaded ? 0 : 1]->Increment();
  s.histogram[kReloadSeconds]->Observe(reload.Seconds);
  if (!reload.Loaded || !reload.NewSegments) s.counter[kStale]->Increment();
  s.gauge[kUp]->Set(reload.Loaded ? 1 : 0);
}

/// Sees every scrape: registered before the registry, so a scrape it sees after a call to
/// AwaitScrape also collects the registry after that call.
struct MetricsServer::Witness : prometheus::Collectable {
  // Contributes no families; it only counts the scrape and wakes waiters. The count changes under
  // `mu`, so AwaitScrape's snapshot and predicate see a consistent value.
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

// The last ':' splits host from port, so a host with colons keeps them. ":9464" gives an empty
// host and binds "9464" on every interface.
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
  // The whole port text must parse: "80x", "" and "70000" are all rejected.
  const auto r = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || r.ec != std::errc() || r.ptr != portText.data() + portText.size() ||
      port < 0 || port > 65535) {
    return bad("the port is not a number from 0 to 65535");
  }
  std::unique_ptr<MetricsServer> server(new MetricsServer(std::move(labels)));
  // The exposer's server names every interface by the port alone.
  const std::string bind = host.empty() ? std::to_string(port) : std::string(hostPort);
  try {
    // The exposer binds in its constructor and throws when it cannot, which is reported as an I/O
    // failure.
    server->exposer_ = std::make_unique<prometheus::Exposer>(bind, 1);
  } catch (const std::exception&) {
    return core::Fail(
        core::ErrorKind::kIo,
        fmt::format("metrics: cannot listen on {} (in use, or not an address of this machine)",
                    hostPort));
  }
  // The witness is registered before the registry so that a scrape it counts also reads the
  // registry afterwards.
  server->exposer_->RegisterCollectable(server->witness_);
  server->exposer_->RegisterCollectable(server->exporter_.Registry());
  // With port 0, the port actually bound comes from the exposer; the requested one is the fallback
  // if it reports none.
  const std::vector<int> ports = server->exposer_->GetListeningPorts();
  const int bound = ports.empty() ? port : ports.front();
  server->url_ = fmt::format("http://{}:{}/metrics", host.empty() ? "0.0.0.0" : host, bound);
  return server;
}

// Only scrapes counted after this snapshot end the wait, so one that finished earlier does not
// count.
bool MetricsServer::AwaitScrape(std::chrono::nanoseconds limit) {
  std::unique_lock lock(witness_->mu);
  const std::uint64_t seen = witness_->scrapes;
  return witness_->cv.wait_for(lock, limit, [&] { return witness_->scrapes > seen; });
}

}  // namespace output
