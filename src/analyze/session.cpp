#include "analyze/session.hpp"

#include <algorithm>
#include <optional>

#include "core/text.hpp"
#include "parse/init.hpp"
#include "parse/segment.hpp"
#include "parse/timestamps.hpp"

namespace analyze {

namespace {
// The init segment's reading for the segments Analyze inspects on this thread.
thread_local const parse::InitInfo* tInit = nullptr;
}  // namespace

bool containsFold(std::string_view text, std::string_view sub) {
  if (sub.empty()) return true;
  if (sub.size() > text.size()) return false;
  return core::ToLower(text).find(core::ToLower(sub)) != std::string::npos;
}

double wholeMs(std::chrono::nanoseconds d) { return static_cast<double>(d.count() / 1'000'000); }

double secondsBetween(output::WallTime from, output::WallTime to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

output::SegmentStats baseStats(const hls::Segment& segment, const hls::FetchResult& r) {
  output::SegmentStats s;
  s.Sequence = segment.Sequence;
  s.URL = segment.URL;
  s.DeclaredDuration = segment.Duration;
  s.PTSContinuity = true;
  s.Size = r.Size;
  s.TTFBMs = wholeMs(r.TTFB);
  s.DownloadMs = wholeMs(r.DownloadTime);
  s.ThroughputKbps = r.Throughput;
  s.HTTPStatus = r.HTTPStatus;
  s.StatusText = r.StatusText;
  s.RemoteAddr = r.RemoteAddr;
  s.Error = r.Error;
  return s;
}

std::string classifyError(const hls::FetchResult* r) {
  if (r == nullptr) return "";
  if (r->Size == 0 && r->HTTPStatus == 0) return "short_read";
  if (r->HTTPStatus >= 400 && r->HTTPStatus <= 499) return "http_4xx";
  if (r->HTTPStatus >= 500) return "http_5xx";
  if (!r->Error) return "";
  const std::string msg = r->Error->what();
  if (containsFold(msg, "timeout") || containsFold(msg, "deadline")) return "timeout";
  if (containsFold(msg, "EOF") || containsFold(msg, "unexpected")) return "short_read";
  return "";
}

Session::Session(SessionConfig config)
    : config_(std::move(config)),
      parser_(config_.Timeout, config_.Headers),
      fetcher_(hls::Fetcher::Options{config_.Timeout, config_.Headers, config_.Insecure}),
      segments_(std::make_shared<std::vector<output::SegmentStats>>()),
      infraStats_(std::make_shared<infra::InfraStats>()),
      ipTracker_(infra::NewIPTracker(config_.URL)) {}

const hls::Variant* Session::selectVariant(const std::vector<hls::Variant>& variants) const {
  if (variants.empty()) return nullptr;
  std::vector<const hls::Variant*> sorted;
  sorted.reserve(variants.size());
  for (const auto& v : variants) sorted.push_back(&v);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->Bandwidth < b->Bandwidth; });
  const auto n = static_cast<std::int64_t>(sorted.size());
  if (config_.VariantIndex < 0 || config_.VariantIndex >= n) return sorted.back();
  return sorted[static_cast<std::size_t>(config_.VariantIndex)];
}

core::Status Session::load(const core::Context& ctx) {
  auto loaded = parser_.FetchAndParse(ctx, config_.URL);
  if (!loaded) return std::unexpected(loaded.error());
  master_ = loaded->master;
  media_ = loaded->media;
  if (master_ && !master_->Variants.empty()) {
    testedVariant_ = selectVariant(master_->Variants);
    auto media = parser_.FetchMedia(ctx, testedVariant_->URL);
    if (!media) return std::unexpected(media.error());
    media_ = *media;
  }
  return {};
}

std::int64_t lastSequenceOf(const hls::MediaPlaylist& m) {
  return m.MediaSequence + static_cast<std::int64_t>(m.Segments.size()) - 1;
}

std::chrono::nanoseconds refreshPeriod(double targetDurationSec) {
  const double target = targetDurationSec < 1 ? 4 : targetDurationSec;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(target * 1e9 * 0.5));
}

core::Status Session::AnalyzeLive(const core::Context& ctx,
                                  const std::function<void(const output::HLSStats&)>& onUpdate) {
  startTime_ = std::chrono::system_clock::now();
  liveStats_ = std::make_shared<output::LiveStats>();
  if (auto st = load(ctx); !st) return st;
  if (!media_) return {};
  // What is in the window now counts as seen: only segments that appear later are fetched.
  lastSequence_ = lastSequenceOf(*media_);
  const auto period = refreshPeriod(media_->TargetDuration);
  auto next = core::Clock::now() + period;
  while (ctx.wait_until(next)) {
    refreshPlaylist(ctx, onUpdate);
    next += period;
    // Ticks that fell due during a slow refresh collapse into one, taken at once.
    if (const auto now = core::Clock::now(); next < now) next = now;
  }
  endTime_ = std::chrono::system_clock::now();
  return {};
}

void Session::refreshPlaylist(const core::Context& ctx,
                              const std::function<void(const output::HLSStats&)>& onUpdate) {
  const auto started = core::Clock::now();
  std::shared_ptr<hls::MediaPlaylist> fresh;
  bool failed = false;
  if (testedVariant_ != nullptr) {
    auto m = parser_.FetchMedia(ctx, testedVariant_->URL);
    failed = !m;
    if (m) fresh = *m;
  } else {
    auto p = parser_.FetchAndParse(ctx, config_.URL);
    failed = !p;
    if (p) fresh = p->media;
  }
  ++refreshCount_;
  refreshTotalMs_ += wholeMs(core::Clock::now() - started);
  if (failed) {
    ++staleCount_;
    return;
  }
  if (!fresh) return;
  const std::int64_t last = lastSequenceOf(*fresh);
  if (lastSequence_ >= last) {
    ++staleCount_;
    return;
  }
  const std::int64_t from = std::max<std::int64_t>(0, lastSequence_ + 1 - fresh->MediaSequence);
  for (auto i = static_cast<std::size_t>(from); i < fresh->Segments.size(); ++i) {
    const hls::Segment& segment = fresh->Segments[i];
    // Reloads only time the transfer and read its headers: no inspection, no class,
    // no cache age.
    hls::FetchResult r = fetcher_.Fetch(ctx, segment, config_.ParseSegments);
    output::SegmentStats s = baseStats(segment, r);
    recordInfra(*infraStats_, r, s, options(), false);
    segments_->push_back(std::move(s));
  }
  lastSequence_ = last;
  media_ = fresh;

  liveStats_->PlaylistRefreshCount = refreshCount_;
  liveStats_->PlaylistRefreshAvgMs = refreshTotalMs_ / static_cast<double>(refreshCount_);
  liveStats_->StaleCount = staleCount_;
  if (!fresh->Segments.empty() && fresh->Segments.back().ProgramDateTime) {
    const hls::TimePoint pdt = *fresh->Segments.back().ProgramDateTime;
    liveStats_->ProgramDateTime = pdt;
    liveStats_->LatencyEstimateSec = secondsBetween(pdt, std::chrono::system_clock::now());
    // A target duration of 0 leaves the count at 0 rather than dividing by it.
    if (fresh->TargetDuration > 0) {
      liveStats_->SegmentsBehindLive =
          static_cast<std::int64_t>(liveStats_->LatencyEstimateSec / fresh->TargetDuration);
    }
  }
  if (onUpdate) onUpdate(*buildStats());
}

core::Result<std::shared_ptr<output::HLSStats>> Session::Analyze(const core::Context& ctx) {
  startTime_ = std::chrono::system_clock::now();
  if (auto st = load(ctx); !st) return std::unexpected(st.error());

  if (media_ && !media_->Segments.empty()) {
    const auto& all = media_->Segments;
    // A negative count fetches nothing.
    const auto want = static_cast<std::size_t>(std::max<std::int64_t>(0, config_.SegmentCount));
    const std::size_t n = std::min(all.size(), want);
    // VOD from the start; live from the newest end of the window.
    const std::size_t first = media_->HasEndList() ? 0 : all.size() - n;
    std::optional<parse::InitInfo> initInfo;
    if (media_->InitSegment) {
      // Warms the connection like a player would; the result is not part of the stats.
      // Fetched once like a player would, and read; its reading times the fMP4 segments.
      if (auto init = fetcher_.FetchInit(ctx, media_->InitSegment.get());
          init && !init->Body.empty()) {
        if (auto info = parse::ParseInit(parse::Bytes(
                reinterpret_cast<const std::uint8_t*>(init->Body.data()), init->Body.size()))) {
          initInfo = std::move(*info);
        }
      }
    }
    tInit = initInfo ? &*initInfo : nullptr;
    for (std::size_t i = first; i < first + n; ++i) {
      if (ctx.done()) break;
      segments_->push_back(
          measureSegment(fetcher_, ctx, all[i], options(), *infraStats_, continuity_));
    }
    tInit = nullptr;
  }
  endTime_ = std::chrono::system_clock::now();
  return buildStats();
}

void recordInfra(infra::InfraStats& infra, const hls::FetchResult& r, output::SegmentStats& s,
                 const MeasureOptions& opts, bool withAge) {
  if (opts.detectCDN && !r.Headers.empty()) {
    if (!infra.CDN) infra.CDN = infra::DetectCDN(&r.Headers);
    const infra::CacheStatus cs = infra::ParseCacheStatus(r.Headers);
    infra.AddCacheResult(cs);
    s.CacheStatus = cs.Status;
    if (withAge) {
      s.CacheAge = cs.Age;
      infra.AddCacheAge(cs.Age);
    }
  }
  if (opts.traceIPs && !s.RemoteAddr.empty()) infra.AddIP(s.RemoteAddr);
}

output::SegmentStats measureSegment(hls::Fetcher& fetcher, const core::Context& ctx,
                                    const hls::Segment& segment, const MeasureOptions& opts,
                                    infra::InfraStats& infra, ContinuityTracker& continuity) {
  hls::FetchResult r = fetcher.Fetch(ctx, segment, opts.parseSegments);
  output::SegmentStats s = baseStats(segment, r);
  // A body is kept only when the transfer succeeded, so inspection and the transfer's
  // failure class never both apply.
  if (opts.parseSegments && !r.Error) {
    inspectSegment(r.Body, s, continuity);
  } else {
    continuity.Skip(segment.Duration);
  }
  if (r.Error) s.ErrorType = classifyError(&r);
  recordInfra(infra, r, s, opts, true);
  return s;
}

bool ContinuityTracker::Next(std::int64_t firstPTS, double declaredSec) {
  bool continuous = true;
  if (prevFirstPTS_ >= 0 && firstPTS >= 0) {
    continuous = parse::CheckPTSContinuity(prevFirstPTS_, firstPTS, sinceSec_, 100).Continuous;
  }
  prevFirstPTS_ = firstPTS;
  sinceSec_ = declaredSec;
  return continuous;
}

void inspectSegment(const std::string& body, output::SegmentStats& s,
                    ContinuityTracker& continuity) {
  const auto outcome = parse::ParseSegment(
      parse::Bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), tInit);
  if (outcome.error && s.ErrorType.empty()) s.ErrorType = "parse";
  const parse::SegmentAnalysis& a = outcome.analysis;
  s.Container = a.Container;
  s.VideoPID = a.VideoPID;
  s.AudioPID = a.AudioPID;
  s.VideoCodec = a.VideoCodec;
  s.AudioCodec = a.AudioCodec;
  s.ActualDuration = a.ActualDuration;
  s.FirstPTS = a.FirstPTS;
  s.LastPTS = a.LastPTS;
  s.Keyframes = a.Keyframes;
  s.CCErrors = a.CCErrors;
  s.StartsWithKeyframe = a.StartsWithKeyframe;
  if (s.ActualDuration > 0) s.DurationDrift = s.DeclaredDuration - s.ActualDuration;
  // Only media containers carry timestamps: an error page read as "unknown" has none,
  // rather than a timestamp of 0 that would break the chain around it.
  const bool media = a.Container == "ts" || a.Container == "fmp4";
  s.PTSContinuity = continuity.Next(media ? a.FirstPTS : -1, s.DeclaredDuration);
}

std::shared_ptr<output::HLSStats> Session::Stats() {
  endTime_ = std::chrono::system_clock::now();
  return buildStats();
}

std::shared_ptr<output::HLSStats> Session::buildStats() const {
  auto st = std::make_shared<output::HLSStats>();
  st->URL = config_.URL;
  st->StartTime = startTime_;
  st->EndTime = endTime_;
  st->DurationSec = secondsBetween(startTime_, endTime_);
  st->Manifest = master_;
  st->MediaPlaylist = media_;
  st->TestedVariant = testedVariant_;
  st->Segments = segments_;
  st->Infrastructure = infraStats_;
  st->Live = liveStats_;
  st->CalcSummary();
  return st;
}

}  // namespace analyze
