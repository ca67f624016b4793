/*
 * Measures an HLS stream segment by segment, under a Policy that sets how batch and interactive
 * runs differ. A Session first loads playlists through Load, LoadFrom, LoadVariant or UseVariant.
 * RunOnce then measures a slice of the window, or Follow catches up on the window's tail and
 * reloads on a schedule, measuring only segments with higher sequence numbers. Each measurement
 * asks the KeyRing about decryption, reads a changed init section first, fetches through step_ and
 * appends a row to the shared run record. Publish and Finish compute summaries; Transport gives
 * the parser and fetcher one cookie jar and one CMCD reporter.
 */
#include "analyze/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "analyze/keys.hpp"
#include "hls/url.hpp"
#include "parse/segment.hpp"
#include "parse/timestamps.hpp"
#include "run/follow.hpp"
#include "run/schedule.hpp"

namespace analyze {

// Batch fetches the init segment before a pass. All fields not named here keep their defaults.
Policy Policy::Batch() { return Policy{.fetchInitFirst = true, .followOnFlag = true}; }

Policy Policy::Interactive() {
  // The interactive policy catches up on the last three segments before following, counts only
  // refreshes that loaded, and publishes after every segment.
  return Policy{.variantInMasterOrder = true,
                .nonPositiveCountTakesAll = true,
                .catchUp = 3,
                .countOnlySuccessfulRefreshes = true,
                .measureRefreshFetchesFully = true,
                .updateEverySegment = true,
                .silentWithoutSegments = true,
                .lookBack = true};
}

/// Live tracking state of the batch accounting: counted at once, published to the
/// statistics only by a refresh that brings segments.
struct Session::Live {
  // The highest media sequence number already taken. Reloads measure only segments above it.
  std::int64_t lastSequence = 0;
  // These three counters grow with every refresh, failed ones included. They are copied into
  // LiveStats only when a refresh brings new segments.
  std::int64_t refreshCount = 0;
  double refreshTotalMs = 0;
  std::int64_t staleCount = 0;
};

// This truncates to whole milliseconds: 1,999,999 ns gives 1.
double WholeMs(std::chrono::nanoseconds d) { return static_cast<double>(d.count() / 1'000'000); }

double SecondsBetween(model::WallTime from, model::WallTime to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  // Whole seconds are split from the remainder so the integer part is exact before the conversion.
  // Example: 2,500,000,000 ns gives 2 + 0.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

namespace {

/// One jar for the whole run: a cookie a playlist response sets must reach the segments.
net::Habits habitsOf(const SessionConfig& config) {
  return net::Habits{
      .compressed = config.Compressed,
      .cookies = config.Cookies ? std::make_shared<net::CookieJar>() : nullptr,
      .http2 = config.HTTP2,
      .caFile = config.CACert,
  };
}

}  // namespace

Transport::Transport(const SessionConfig& config) : Transport(config, habitsOf(config)) {}

Transport::Transport(const SessionConfig& config, const net::Habits& habits)
    : parser(config.Timeout, config.Headers, config.MaxPlaylistBytes, habits),
      fetcher(hls::Fetcher::Options{config.Timeout, config.Headers, config.Insecure, habits}) {
  // Without CMCD, the parser and fetcher share only the habits, which include the single cookie
  // jar.
  if (!config.Cmcd) return;
  // One reporter for both: segment requests name what the playlists said.
  auto cmcd = std::make_shared<hls::cmcd::Reporter>(*config.Cmcd, config.LiveMode);
  parser.SetCmcd(cmcd);
  fetcher.SetCmcd(cmcd);
}

Session::Session(SessionConfig config, Policy policy, std::shared_ptr<Transport> transport,
                 core::Clock* clock)
    : config_(std::move(config)),
      policy_(policy),
      clock_(clock != nullptr ? *clock : core::SteadyClock::Shared()),
      transport_(transport ? std::move(transport) : std::make_shared<Transport>(config_)),
      parser_(transport_->parser),
      fetcher_(transport_->fetcher),
      stats_(std::make_shared<model::Run>()),
      step_(config_, fetcher_),
      keys_(std::make_unique<KeyRing>(step_)) {
  stats_->URL = hls::RedactPassword(config_.URL);
  stats_->Infrastructure = std::make_shared<infra::InfraStats>();
}

Session::~Session() = default;

const hls::Variant* ChooseVariant(const std::vector<hls::Variant>& variants, std::int64_t index,
                                  const Policy& policy) {
  // An empty list gives nullptr. LoadFrom calls this only when there are variants, so other
  // callers must check the result.
  if (variants.empty()) return nullptr;
  const auto n = static_cast<std::int64_t>(variants.size());
  // In master order, index 0 is the lowest bandwidth, 1..n-1 the variant at that position, and
  // anything else the highest. Ties keep the first variant found, because the comparisons are
  // strict.
  if (policy.variantInMasterOrder) {
    const hls::Variant* highest = &variants.front();
    const hls::Variant* lowest = &variants.front();
    for (const auto& v : variants) {
      if (v.Bandwidth > highest->Bandwidth) highest = &v;
      if (v.Bandwidth < lowest->Bandwidth) lowest = &v;
    }
    if (index == 0) return lowest;
    if (index >= 1 && index < n) return &variants[static_cast<std::size_t>(index)];
    return highest;
  }
  std::vector<const hls::Variant*> sorted;
  sorted.reserve(variants.size());
  for (const auto& v : variants) sorted.push_back(&v);
  // Otherwise variants are ranked by bandwidth, and stable_sort keeps master order among equal
  // bandwidths. Example: bandwidths 800k, 300k and 1500k give 300k for index 0, 800k for index 1,
  // and 1500k for -1 or 3.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->Bandwidth < b->Bandwidth; });
  if (index < 0 || index >= n) return sorted.back();
  return sorted[static_cast<std::size_t>(index)];
}

core::Status Session::Load(const core::Context& ctx) {
  stats_->StartTime = std::chrono::system_clock::now();
  auto loaded = LoadPlaylists(ctx, parser_, config_.URL);
  // A load failure leaves StartTime set but leaves Stream and Media untouched.
  if (!loaded) return std::unexpected(loaded.error());
  return LoadFrom(ctx, *loaded);
}

core::Status Session::LoadFrom(const core::Context& ctx, const hls::Playlists& loaded) {
  // This keeps a start time that Load already set, so calling LoadFrom directly still stamps one.
  if (stats_->StartTime == model::WallTime{}) stats_->StartTime = std::chrono::system_clock::now();
  master_ = loaded.master;
  media_ = loaded.media;
  stats_->Stream = master_;
  stats_->Media = media_;
  if (master_ && !master_->Variants.empty()) {
    // A master playlist with variants loads one variant's media playlist, which replaces any media
    // the loaded result held.
    return LoadVariant(ctx, master_, SelectVariant(master_->Variants));
  }
  return {};
}

core::Status Session::LoadVariant(const core::Context& ctx,
                                  std::shared_ptr<const hls::MasterPlaylist> master,
                                  const hls::Variant* variant) {
  if (stats_->StartTime == model::WallTime{}) stats_->StartTime = std::chrono::system_clock::now();
  master_ = std::move(master);
  stats_->Stream = master_;
  testedVariant_ = variant;
  stats_->TestedVariant = variant;
  // variant is dereferenced here, so it must not be null.
  auto media = LoadMedia(ctx, parser_, variant->URL);
  // On failure, master_ and the tested variant have already been switched, while media_ keeps the
  // previous playlist.
  if (!media) return std::unexpected(media.error());
  media_ = *media;
  stats_->Media = media_;
  return {};
}

void Session::UseVariant(std::shared_ptr<const hls::MasterPlaylist> master,
                         const hls::Variant* variant, std::shared_ptr<hls::MediaPlaylist> media) {
  if (stats_->StartTime == model::WallTime{}) stats_->StartTime = std::chrono::system_clock::now();
  master_ = std::move(master);
  stats_->Stream = master_;
  testedVariant_ = variant;
  stats_->TestedVariant = variant;
  media_ = std::move(media);
  stats_->Media = media_;
}

bool Session::HasSegments() const { return media_ && !media_->Segments.empty(); }
bool Session::IsVOD() const { return media_ && media_->HasEndList(); }

void Session::RunOnce(const core::Context& ctx, Observer* observer) {
  // Nothing is done without a media playlist, or when it has no segments.
  if (!HasSegments()) return;
  const auto& all = media_->Segments;
  const auto total = static_cast<std::int64_t>(all.size());
  std::int64_t want = config_.SegmentCount;
  if (policy_.nonPositiveCountTakesAll && want < 1) want = total;
  // Example with 10 segments: a count of 0 takes all 10 under Interactive, but clamps to 0 under
  // Batch and measures nothing. A count of 15 clamps to 10.
  const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(want, 0, total));
  // VOD from the start; live from the newest end of the window.
  const std::size_t first = media_->HasEndList() ? 0 : all.size() - n;
  // Fetched once like a player would, and read; neither outcome enters the statistics.
  if (policy_.fetchInitFirst && media_->InitSegment) readInit(ctx, media_->InitSegment.get());
  // The playlist stays alive even if a display swaps the record's reference.
  const std::shared_ptr<hls::MediaPlaylist> media = media_;
  // Each step measures one segment in full and, when updateEverySegment is set, publishes. Drive's
  // status is discarded; whatever was measured before cancellation stays in the record.
  run::Pass pass(n, [&](std::size_t i) {
    measure(ctx, media->Segments[first + i], true, observer);
    if (policy_.updateEverySegment) Publish(observer);
  });
  (void)run::Drive(pass, clock_, ctx, nullptr);
}

void Session::Follow(const core::Context& ctx, Observer* observer) {
  if (!media_) return;
  // Edge following takes over only when low latency is enabled and the playlist qualifies.
  // Otherwise ordinary segment following runs.
  if (config_.LowLatency && FollowsEdge(*media_)) {
    followEdge(ctx, observer);
    return;
  }
  if (!media_->Parts.empty() && !config_.LowLatency) {
    static std::once_flag told;
    // The note is printed at most once per process, however many sessions follow.
    std::call_once(told, [] {
      std::fputs("Note: playlist offers low-latency parts; --low-latency follows them\n", stderr);
    });
  }
  const std::shared_ptr<hls::MediaPlaylist> media = media_;
  const auto catchUp = static_cast<std::size_t>(std::max<std::int64_t>(0, policy_.catchUp));
  const std::size_t size = media->Segments.size();
  // Example: 8 segments with catchUp 3 measure segments 5..7; a catchUp of 0 measures none before
  // the reloads start.
  const std::size_t first = size > catchUp ? size - catchUp : 0;
  run::Pass pass(size - first, [&](std::size_t i) {
    measure(ctx, media->Segments[first + i], true, observer);
    if (policy_.updateEverySegment) Publish(observer);
  });
  (void)run::Drive(pass, clock_, ctx, nullptr);
  // A catch-up cut short ends following without creating live state or reloading.
  if (!pass.Complete()) return;
  // An existing LiveStats is kept, so its counters carry over.
  if (!stats_->Live) stats_->Live = std::make_shared<model::LiveStats>();
  live_ = std::make_unique<Live>();
  // What is in the window now counts as seen: only segments that appear later are fetched.
  live_->lastSequence = media->LastSequence();
  // Reloads are paced from the target duration, and each tick runs refresh.
  run::Reloads reloads(clock_, run::ReloadInterval(media->TargetDuration, false),
                       [&] { refresh(ctx, observer); });
  (void)run::Drive(reloads, clock_, ctx, nullptr);
}

std::shared_ptr<hls::MediaPlaylist> Session::reload(const core::Context& ctx, bool* failed) {
  std::optional<core::Error> error;
  std::shared_ptr<hls::MediaPlaylist> fresh;
  // Once a variant has been chosen, only its media playlist is reloaded. Otherwise the whole URL
  // is loaded again and its media playlist taken, which may yield none.
  if (testedVariant_ != nullptr) {
    auto m = LoadMedia(ctx, parser_, testedVariant_->URL);
    if (m) fresh = *m;
    if (!m) error = m.error();
  } else {
    auto p = LoadPlaylists(ctx, parser_, config_.URL);
    if (p) fresh = p->media;
    if (!p) error = p.error();
  }
  *failed = error.has_value();
  // A reload cut short by the end of the run is not the origin's failure.
  if (error && !ctx.Done()) {
    // LiveStats exists here, because reload is reached only through refresh, which runs after
    // Follow has created it.
    ++stats_->Live->ReloadFailures;
    stats_->Live->LastReloadError = error->what();
  }
  return fresh;
}

void Session::refresh(const core::Context& ctx, Observer* observer) {
  const core::Millis started = clock_.Now();
  bool failed = false;
  const std::shared_ptr<hls::MediaPlaylist> fresh = reload(ctx, &failed);
  const core::Millis elapsed = clock_.Now() - started;
  const double elapsedMs = WholeMs(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  model::LiveStats& pub = *stats_->Live;
  // New segments mean a last sequence higher than the one already taken. A window that is the same
  // or older counts as stale.
  const bool hasNew = fresh && live_->lastSequence < fresh->LastSequence();
  // Observers hear of every reload except one that failed because the run was ending.
  if (observer != nullptr && !(failed && ctx.Done())) {
    observer->Reloaded(
        model::PlaylistReload{.Loaded = fresh != nullptr,
                              .NewSegments = hasNew,
                              .Seconds = std::chrono::duration<double>(elapsed).count()},
        *stats_);
  }
  // Interactive counting: a failed load is stale and is not counted as a refresh. A load with no
  // news is a timed refresh, is stale, and publishes at once.
  if (policy_.countOnlySuccessfulRefreshes) {
    if (!fresh) {
      ++pub.StaleCount;
      return;
    }
    const double n = static_cast<double>(++pub.PlaylistRefreshCount);
    // This keeps a running mean. Example: refreshes of 200 ms then 400 ms give n=2 and (1*200 +
    // 400)/2 = 300.
    pub.PlaylistRefreshAvgMs = ((n - 1) * pub.PlaylistRefreshAvgMs + elapsedMs) / n;
    if (!hasNew) {
      ++pub.StaleCount;
      Publish(observer);
      return;
    }
  } else {
    // Batch counts every attempt, failures included, but keeps the totals private until new
    // segments arrive.
    ++live_->refreshCount;
    live_->refreshTotalMs += elapsedMs;
    if (failed || (fresh && !hasNew)) ++live_->staleCount;
    // With no new segments, nothing reaches LiveStats or the observers' Update, so the published
    // figures can lag behind the private counters.
    if (!hasNew) return;
  }
  // New segments are measured before media_ is replaced. takeNew advances lastSequence itself.
  takeNew(ctx, *fresh, observer);
  media_ = fresh;
  stats_->Media = fresh;
  if (!policy_.countOnlySuccessfulRefreshes) {
    pub.PlaylistRefreshCount = live_->refreshCount;
    // refreshCount is at least 1 here, because this refresh has just been counted.
    pub.PlaylistRefreshAvgMs = live_->refreshTotalMs / static_cast<double>(live_->refreshCount);
    pub.StaleCount = live_->staleCount;
  }
  publishLive(*fresh);
  Publish(observer);
}

void Session::takeNew(const core::Context& ctx, const hls::MediaPlaylist& fresh,
                      Observer* observer) {
  const std::int64_t last = fresh.LastSequence();
  const std::int64_t wanted = live_->lastSequence + 1;
  // Segments that slid out of the window between two reloads were never measured.
  if (fresh.MediaSequence > wanted) stats_->Live->SegmentsMissed += fresh.MediaSequence - wanted;
  // The index of the first unseen segment in the new window, or 0 when the window starts at or
  // after wanted. Example: wanted 101 with MediaSequence 98 gives 3.
  const std::int64_t from = std::max<std::int64_t>(0, wanted - fresh.MediaSequence);
  // The window was read at one instant: its new segments are taken without a
  // cancellation check in between.
  for (auto i = static_cast<std::size_t>(from); i < fresh.Segments.size(); ++i) {
    // Unless measureRefreshFetchesFully is set, these segments are measured without
    // classification, cache age or inspection.
    measure(ctx, fresh.Segments[i], policy_.measureRefreshFetchesFully, observer);
  }
  // lastSequence moves to the window's last sequence, so the next refresh starts after it.
  live_->lastSequence = last;
}

void Session::publishLive(const hls::MediaPlaylist& fresh) {
  // The latency figures need the newest segment's program date-time. Without it, the previous
  // figures stay.
  if (fresh.Segments.empty() || !fresh.Segments.back().ProgramDateTime) return;
  model::LiveStats& live = *stats_->Live;
  const hls::TimePoint pdt = *fresh.Segments.back().ProgramDateTime;
  live.ProgramDateTime = pdt;
  // Example: a newest PDT 12 s ago with a target duration of 4 gives 3 segments behind; 13 s also
  // gives 3, because the cast truncates.
  live.LatencyEstimateSec = SecondsBetween(pdt, std::chrono::system_clock::now());
  // A target duration of 0 leaves the count alone rather than dividing by it.
  if (fresh.TargetDuration > 0) {
    live.SegmentsBehindLive =
        static_cast<std::int64_t>(live.LatencyEstimateSec / fresh.TargetDuration);
  }
}

namespace {

/// fMP4 names its codecs in the init segment, one sample entry per track; the first video
/// and the first audio track speak for the segment.
void codecsFromInit(const parse::InitInfo& init, model::SegmentReading& reading) {
  for (const parse::TrackInfo& t : init.Tracks) {
    if (t.Codec.empty()) continue;
    // Only the first track with a codec for each of the handlers vide and soun is kept.
    if (t.Handler == "vide" && reading.VideoCodec.empty()) {
      reading.VideoCodec = model::CodecName(t.Codec);
    }
    if (t.Handler == "soun" && reading.AudioCodec.empty()) {
      reading.AudioCodec = model::CodecName(t.Codec);
    }
  }
}

}  // namespace

void Session::readInit(const core::Context& ctx, const hls::InitSegment* init) {
  // The init is remembered before it is fetched, so a failed init is not fetched again for each
  // later segment with the same map.
  initRead_ = *init;
  // init_ is cleared first so that a failed read leaves no stale parsed init for later segments.
  init_.reset();
  auto fetched = step_.Init(ctx, init);
  std::optional<core::Error> failure;
  if (!fetched) {
    failure = fetched.error();
  } else {
    auto info = parse::ParseInit(
        parse::Bytes(reinterpret_cast<const std::uint8_t*>(fetched->Response.body.data()),
                     fetched->Response.body.size()));
    if (info) {
      init_ = std::move(*info);
    } else {
      failure = info.error();
    }
  }
  // The first failure is the one reported: later ones are usually the same origin fault.
  if (failure && !stats_->InitSegmentError && !ctx.Done()) {
    stats_->InitSegmentError =
        fmt::format("{}: {}", hls::RedactPassword(init->URI), failure->what());
  }
}

void Session::measure(const core::Context& ctx, const hls::Segment& segment, bool full,
                      Observer* observer) {
  // Only full measurements with segment parsing enabled consult the key ring, so keys are fetched
  // only for segments that are to be inspected.
  bool inspect = full && config_.ParseSegments;
  Protection protection;
  if (inspect) protection = keys_->For(ctx, segment, stats_->Keys);
  switch (protection.kind) {
    // Only the first key error is kept for the report.
    case Protection::Kind::kKeyFailed:
      if (!stats_->KeyError) stats_->KeyError = protection.reason;
      inspect = false;
      break;
    case Protection::Kind::kNotFetched:
      inspect = false;
      // A key that is not fetched also records its reason as the encryption note.
      [[fallthrough]];
    // Sample-level encryption is still inspected; only the first note is kept.
    case Protection::Kind::kSampleLevel:
      if (!stats_->EncryptionNote) stats_->EncryptionNote = protection.reason;
      break;
    default:
      break;
  }
  // When the map matches the init last read, its parsed result is reused and nothing is fetched
  // again.
  bool mapRead = segment.Map && initRead_ && hls::SameInit(*initRead_, *segment.Map);
  // A new init section is read before the segment that needs it, as a player would.
  if (inspect && segment.Map && !mapRead) {
    readInit(ctx, segment.Map.get());
    mapRead = true;
  }
  // mapRead can be true while init_ is empty, when the init failed. The segment is then inspected
  // without it and later marked WithoutInit.
  const bool withInit = mapRead && init_;
  std::optional<Inspection> inspection;
  if (inspect) {
    inspection.emplace();
    inspection->init = withInit ? &*init_ : nullptr;
    // One tracker serves every segment, so PTS continuity chains from each inspected segment to
    // the next.
    inspection->continuity = &continuity_;
    if (protection.kind == Protection::Kind::kDecrypt) {
      inspection->key = Inspection::Key{protection.key, protection.iv};
    }
  }
  // classify and cacheAge follow full, so refresh fetches that are not measured fully skip them.
  Measured m = step_.Run(ctx, hls::RequestFor(segment), Reading{.classify = full, .cacheAge = full},
                         *stats_->Infrastructure, inspection ? &*inspection : nullptr);
  model::SegmentStats& s = *m.row;
  if (!inspection) continuity_.Skip(segment.Duration);
  if (inspection && !m.result.Error) {
    // This applies only when the fetch succeeded. A mapped segment whose init could not be read is
    // flagged WithoutInit; otherwise its codecs come from the init.
    if (segment.Map && !withInit && s.Inspection) s.Inspection->WithoutInit = true;
    if (withInit && s.Inspection) codecsFromInit(*init_, *s.Inspection);
  }
  // Fetched but unreadable for want of its key: the row says why it has no reading.
  if (protection.kind == Protection::Kind::kKeyFailed && !m.result.Error) {
    s.ErrorType = model::FailureClass::kParse;
  }
  // The row is moved into the record, and s is not used after this.
  stats_->Segments->push_back(std::move(s));
  if (observer != nullptr) observer->Measured(*stats_);
}

void Session::Publish(Observer* observer) {
  // The summary and duration are recomputed so far, and EndTime advances with each publish.
  stats_->UpdateSummary();
  stats_->EndTime = std::chrono::system_clock::now();
  stats_->DurationSec = SecondsBetween(stats_->StartTime, stats_->EndTime);
  if (observer != nullptr) observer->Update(*stats_);
}

core::Result<std::shared_ptr<model::Run>> Session::Analyze(const core::Context& ctx) {
  if (auto st = Load(ctx); !st) return std::unexpected(st.error());
  // A one-shot analysis with no observers. A load failure returns before any segment is measured.
  RunOnce(ctx, nullptr);
  return Finish();
}

std::shared_ptr<model::Run> Session::Finish() {
  stats_->EndTime = std::chrono::system_clock::now();
  stats_->DurationSec = SecondsBetween(stats_->StartTime, stats_->EndTime);
  // Finish calls CalcSummary rather than UpdateSummary, and notifies no observer.
  stats_->CalcSummary();
  return stats_;
}

ObserverList::ObserverList(std::vector<Observer*> observers) {
  for (Observer* o : observers) {
    // Null observers are dropped here, so callers may pass optional ones.
    if (o != nullptr) observers_.push_back(o);
  }
}

void ObserverList::Update(const model::Run& stats) {
  for (Observer* o : observers_) o->Update(stats);
}

void ObserverList::Measured(const model::Run& stats) {
  for (Observer* o : observers_) o->Measured(stats);
}

void ObserverList::Reloaded(const model::PlaylistReload& reload, const model::Run& stats) {
  for (Observer* o : observers_) o->Reloaded(reload, stats);
}

void ObserverList::Finished(const model::Run& stats) {
  for (Observer* o : observers_) o->Finished(stats);
}

bool ContinuityTracker::Next(std::int64_t firstPTS, double declaredSec) {
  bool continuous = true;
  // A negative PTS on either side is treated as continuous. Because the stored value becomes this
  // PTS, a -1 also skips the comparison for the next segment.
  if (prevFirstPTS_ >= 0 && firstPTS >= 0) {
    // The time since the previous segment is that segment's declared duration, kept in sinceSec_.
    continuous = parse::CheckPTSContinuity(prevFirstPTS_, firstPTS, sinceSec_, 100).Continuous;
  }
  prevFirstPTS_ = firstPTS;
  sinceSec_ = declaredSec;
  return continuous;
}

void ApplyInspection(parse::ParseOutcome outcome, model::SegmentStats& s,
                     ContinuityTracker& continuity) {
  // A parse error marks the row only when no failure class was set earlier, so a fetch error keeps
  // its own class.
  if (outcome.error && s.ErrorType == model::FailureClass::kNone) {
    s.ErrorType = model::FailureClass::kParse;
  }
  const parse::SegmentAnalysis& a = outcome.analysis;
  // Drift is declared minus measured, so it is positive when the segment is shorter than its
  // EXTINF.
  if (a.ActualDuration > 0) s.DurationDrift = s.DeclaredDuration - a.ActualDuration;
  // Only media containers carry timestamps: an error page read as "unknown" has none,
  // rather than a timestamp of 0 that would break the chain around it.
  const bool media = a.Container == "ts" || a.Container == "fmp4";
  s.PTSContinuity = continuity.Next(media ? a.FirstPTS : -1, s.DeclaredDuration);
  s.Inspection = std::move(outcome.analysis);
}

}  // namespace analyze
