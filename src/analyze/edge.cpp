// Following a low-latency edge: blocking reloads ask for the next part, the hinted part is
// requested beside them, and every part is a row.
#include "analyze/edge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdio>

#include "analyze/session.hpp"
#include "hls/lowlatency.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"

namespace analyze {

// A playlist with no server-control block is never followed this way.
bool FollowsEdge(const hls::MediaPlaylist& m) {
  return !m.EndList && !m.Parts.empty() && m.ServerControl && m.ServerControl->CanBlockReload;
}

namespace {

bool debugging() { return quorvel::log::GetLevel() <= quorvel::log::kDebug; }

}  // namespace

namespace edge {

PartID NextAfter(PartID last, const hls::MediaPlaylist& m) {
  // Example: last {10,3} with segment 10 listed as a whole gives {11,0}; with 9 as the last full
  // segment it gives {10,4}.
  if (!m.Segments.empty() && last.msn <= m.LastSequence()) return {last.msn + 1, 0};
  return {last.msn, last.index + 1};
}

bool Honoured(const hls::MediaPlaylist& m, PartID want) {
  if (!m.Segments.empty() && m.LastSequence() >= want.msn) return true;
  // PartID compares by msn, then index, so a listed part {12,0} honours a request for {11,5}.
  return !m.Parts.empty() && IdOf(m.Parts.back()) >= want;
}

bool Late(core::Millis held, double targetDurationSec) {
  // Example: a 2 s target makes any hold over 6000 ms late; a target of 0 makes none late.
  return targetDurationSec > 0 && held.count() > 3 * targetDurationSec * 1000;
}

bool AsksSkip(const hls::ServerControl& control, bool skipAllowed, core::Millis sinceLastReload) {
  return skipAllowed && control.CanSkipUntil && *control.CanSkipUntil > 0 &&
         sinceLastReload < std::chrono::duration<double>(*control.CanSkipUntil / 2);
}

std::string Directives(PartID want, bool skip) {
  std::string query = fmt::format("_HLS_msn={}&_HLS_part={}", want.msn, want.index);
  if (skip) query += "&_HLS_skip=YES";
  return query;
}

core::Millis WaitAfter(bool honoured, double partTargetSec) {
  if (honoured) return core::Millis(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(partTargetSec > 0 ? partTargetSec : 1.0));
}

namespace {

const hls::PreloadHint* hintFor(const hls::MediaPlaylist& m, PartID want) {
  for (const auto& h : m.PreloadHints) {
    // Only part hints match, and only for exactly the wanted part; any other hint is never
    // requested.
    if (h.Type == hls::HintType::kPart && h.Sequence == want.msn && h.Index == want.index) {
      return &h;
    }
  }
  return nullptr;
}

}  // namespace

Follow::Follow(const core::Clock& clock, std::shared_ptr<hls::MediaPlaylist> first,
               model::LowLatencyStats& low, Requests& requests)
    : clock_(clock),
      current_(std::move(first)),
      low_(low),
      requests_(requests),
      fetched_(IdOf(current_->Parts.back())),
      want_(NextAfter(fetched_, *current_)),
      lastFullBytes_(current_->WireBytes) {
  low_.PartTargetSec = current_->PartTarget.value_or(0);
}

core::Status Follow::Start(core::Millis now) {
  lastReload_ = now;
  report(*current_);
  return {};
}

void Follow::report(const hls::MediaPlaylist& m) {
  for (const hls::RenditionReport& r : m.RenditionReports) {
    const std::string uri = hls::RedactPassword(std::string(r.URL.view()));
    // Entries are matched by the password-redacted URI, and each keeps only the latest msn and
    // part reported for it.
    auto it = std::find_if(low_.RenditionReports.begin(), low_.RenditionReports.end(),
                           [&](const auto& seen) { return seen.URI == uri; });
    if (it == low_.RenditionReports.end()) {
      low_.RenditionReports.push_back({uri, r.LastMsn, r.LastPart});
    } else {
      it->LastMsn = r.LastMsn;
      it->LastPart = r.LastPart;
    }
  }
}

std::shared_ptr<hls::MediaPlaylist> Follow::judge(const Answer& answer,
                                                  std::optional<core::Error>* failure) {
  *failure = answer.failure;
  std::shared_ptr<hls::MediaPlaylist> fresh = answer.playlist;
  if (!fresh) return nullptr;
  if (!fresh->Skip) {
    // Only a full playlist's wire size becomes the baseline for later delta savings, and a full
    // answer lets the next reload ask for a delta again.
    lastFullBytes_ = answer.bytes;
    skipAllowed_ = true;
    return fresh;
  }
  auto merged = hls::MergeDelta(*current_, *fresh);
  if (!merged) {
    *failure = merged.error();
    skipAllowed_ = false;
    return nullptr;
  }
  ++low_.DeltaUpdates;
  // Example: a last full playlist of 20000 bytes and a 3000-byte delta add 17000; a delta larger
  // than the baseline adds nothing.
  low_.DeltaBytesSaved += std::max<std::int64_t>(0, lastFullBytes_ - answer.bytes);
  fresh = std::make_shared<hls::MediaPlaylist>(std::move(*merged));
  fresh->WireBytes = answer.bytes;
  return fresh;
}

run::Wake Follow::Step(core::Millis now) {
  // The delta decision measures from when the previous answer came back, and the hint is looked up
  // in the playlist kept from the last round.
  const bool skip = AsksSkip(*current_->ServerControl, skipAllowed_, now - lastReload_);
  const hls::PreloadHint* hint = hintFor(*current_, want_);
  const core::Millis started = clock_.Now();
  const Answer answer = requests_.Reload(Directives(want_, skip), hint);
  lastReload_ = clock_.Now();
  if (answer.cancelled) return run::Wake::Finished();

  if (answer.answered) {
    ++low_.BlockingReloads;
    const double heldMs = static_cast<double>(answer.heldUs) / 1000;
    low_.HeldMs.Insert(heldMs);
    low_.HeldSumMs += heldMs;
    if (Late(core::Millis(heldMs), current_->TargetDuration)) ++low_.Late;
  }
  Judged reload;
  reload.fresh = judge(answer, &reload.failure);
  // A reload that brought no playlist, or one that could not be merged, counts as not honoured.
  const bool honoured = reload.fresh && Honoured(*reload.fresh, want_);
  if (answer.answered && !honoured) ++low_.NotHonoured;
  if (answer.answered && debugging()) {
    // Microseconds, so a bench can set them against the server's own stamp.
    std::fprintf(stderr, "debug: blocking reload %lld.%d held %lld us, %s\n",
                 static_cast<long long>(want_.msn), want_.index,
                 static_cast<long long>(answer.heldUs), honoured ? "honoured" : "not honoured");
  }
  // `brought` is judged against fetched_ before this round's hinted or listed parts move it.
  reload.brought = reload.fresh && Honoured(*reload.fresh, NextAfter(fetched_, *reload.fresh));
  reload.took = clock_.Now() - started;
  requests_.Reloaded(reload);

  if (hint != nullptr) {
    ++low_.HintsIssued;
    // The hinted part is described by the fresh listing when there is one; a successful hint moves
    // fetched_ so the loop below does not fetch it again.
    if (const auto waitMs = requests_.Hinted(want_, reload.fresh ? *reload.fresh : *current_)) {
      ++low_.HintsFulfilled;
      low_.HintWaitMs.Insert(*waitMs);
      low_.HintWaitSumMs += *waitMs;
      fetched_ = std::max(fetched_, want_);
    } else {
      ++low_.HintsFailed;
    }
  }
  if (const auto& fresh = reload.fresh) {
    for (const hls::Part& p : fresh->Parts) {
      if (requests_.Ended()) break;
      if (IdOf(p) <= fetched_) continue;
      // A gap part is not requested but still counts as passed; a Fetch returning false stops the
      // round without moving fetched_.
      if (!p.Gap && !requests_.Fetch(p, *fresh)) break;
      fetched_ = IdOf(p);
    }
    report(*fresh);
    // current_ changes only when a playlist arrived, so after a failed reload the previous one
    // serves the next round's hint and delta merge.
    current_ = fresh;
    requests_.Took(fresh);
  }
  requests_.Rounded();
  const PartID listed = current_->Parts.empty() ? fetched_ : IdOf(current_->Parts.back());
  // Starting from the later of the last fetched and the last listed part means listed parts left
  // unfetched are not asked for again.
  want_ = NextAfter(std::max(fetched_, listed), *current_);
  if (honoured) return run::Wake::Now();
  return run::Wake::At(clock_.Now() + WaitAfter(false, low_.PartTargetSec));
}

}  // namespace edge

namespace {

using edge::IdOf;
using edge::PartID;

const hls::Part* findPart(const hls::MediaPlaylist& m, PartID id) {
  // The first part of that segment with the wanted index is returned, or null when the listing no
  // longer has it.
  for (const hls::Part& p : m.PartsOf(id.msn)) {
    if (p.Index == id.index) return &p;
  }
  return nullptr;
}

/// When the part ends in program time: its segment's date plus the parts up to its end.
/// The segment being written starts where the last listed one ends.
std::optional<hls::TimePoint> partEnd(const hls::MediaPlaylist& m, PartID id) {
  std::optional<hls::TimePoint> start;
  const std::int64_t i = id.msn - m.MediaSequence;
  const auto n = static_cast<std::int64_t>(m.Segments.size());
  if (i >= 0 && i < n) {
    const hls::Segment& seg = m.Segments[static_cast<std::size_t>(i)];
    if (seg.ProgramDateTime) start = *seg.ProgramDateTime;
  } else if (i == n && n > 0) {
    const hls::Segment& last = m.Segments.back();
    if (last.ProgramDateTime) {
      start = *last.ProgramDateTime + std::chrono::duration_cast<hls::TimePoint::duration>(
                                          std::chrono::duration<double>(last.Duration));
    }
  }
  if (!start) return std::nullopt;
  double offset = 0;
  bool found = false;
  for (const hls::Part& p : m.PartsOf(id.msn)) {
    // Parts are taken in index order and summed up to and including the wanted one; for example,
    // three parts of 0.5 s put index 2's end 1.5 s after the start.
    if (p.Index > id.index) break;
    offset += p.Duration;
    found = found || p.Index == id.index;
  }
  if (!found) return std::nullopt;
  return *start + std::chrono::duration_cast<hls::TimePoint::duration>(
                      std::chrono::duration<double>(offset));
}

/// Parts are measured fully: a failure is classified and the cache age counted. A listed
/// part cut short by the end of the run ends the round without a row; the hinted part,
/// sent beside the reload, keeps its row.
constexpr Reading kHintReading{.classify = true, .cacheAge = true};
constexpr Reading kPartReading{.classify = true, .cacheAge = true, .dropCancelled = true};

}  // namespace

/// The edge's requests on a session: the reload made as every playlist load is made and
/// sent on the fetcher's connections beside the hinted part, each part a row through the
/// request step.
class Session::EdgeRequests final : public edge::Requests {
 public:
  EdgeRequests(Session& session, const core::Context& ctx, Observer* observer)
      : s_(session), ctx_(ctx), observer_(observer), low_(*s_.stats_->LowLatency) {}

  edge::Answer Reload(const std::string& directives, const hls::PreloadHint* hint) override {
    const std::string& base =
        s_.testedVariant_ != nullptr ? s_.testedVariant_->URL : s_.config_.URL;
    // Each reload is a fresh load of the base URL with the directives as its query, carrying
    // nothing from an earlier load.
    hls::PlaylistLoad load = s_.parser_.Load(base, {.query = directives, .previous = {}});
    const net::Request& req = load.Request();
    hinted_.reset();
    std::optional<fetch::Request> hinted;
    if (hint != nullptr) hinted = hls::RequestFor(*hint, low_.PartTargetSec);
    // sent_ marks when the hinted part went out, the base of its latency in addRow.
    sent_ = std::chrono::system_clock::now();
    // RunBeside writes the reload's answer through the pointer; the placeholder error remains only
    // if it does not.
    core::Result<net::Response> answer = std::unexpected(core::Error("not sent"));
    if (hinted) {
      hinted_ =
          s_.step_.RunBeside(ctx_, *hinted, req, &answer, kHintReading, *s_.stats_->Infrastructure);
    } else {
      answer = s_.step_.Reload(ctx_, load);
    }
    edge::Answer out;
    if (!answer) {
      // A failure while the context is done is a cancellation, which Follow turns into the end of
      // the schedule.
      out.cancelled = ctx_.Done();
      out.failure = answer.error();
      return out;
    }
    out.answered = true;
    out.heldUs = answer->timings.firstByteUs;
    out.bytes = answer->bytes;
    if (auto parsed = load.Finish(answer); !parsed) {
      out.failure = parsed.error();
    } else if (!parsed->media) {
      out.failure = core::Error("URL is a master playlist, not a media playlist");
    } else {
      out.playlist = parsed->media;
      // A held reload's playlist has only ever been reported by its wire size.
      out.playlist->BodyBytes = 0;
    }
    return out;
  }

  void Reloaded(const edge::Judged& reload) override {
    model::LiveStats& live = *s_.stats_->Live;
    // A failure caused by the run ending is neither counted nor shown to the observer.
    const bool cut = reload.failure && ctx_.Done();
    if (reload.failure && !cut) {
      ++live.ReloadFailures;
      live.LastReloadError = reload.failure->what();
    }
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(reload.took);
    if (observer_ != nullptr && !cut) {
      observer_->Reloaded(
          model::PlaylistReload{.Loaded = reload.fresh != nullptr,
                                .NewSegments = reload.brought,
                                .Seconds = std::chrono::duration<double>(took).count()},
          *s_.stats_);
    }
    if (reload.fresh) {
      const double n = static_cast<double>(++live.PlaylistRefreshCount);
      // Running mean: a mean of 100 ms over 3 refreshes and a new one of 200 ms give (3·100 + 200)
      // / 4 = 125 ms.
      live.PlaylistRefreshAvgMs = ((n - 1) * live.PlaylistRefreshAvgMs + WholeMs(took)) / n;
    } else {
      ++live.StaleCount;
    }
  }

  std::optional<double> Hinted(edge::PartID id, const hls::MediaPlaylist& listing) override {
    // hinted_ is set in Reload only when a hint was passed and yielded a request; Follow calls
    // this only after a reload sent with a hint.
    const hls::FetchResult& result = hinted_->result;
    if (!addRow(result, std::move(*hinted_->row), id, listing, true, sent_)) return std::nullopt;
    // Only a successful row gives a time to first byte; a failed one counts as a failed hint.
    return WholeMs(result.TTFB());
  }

  bool Fetch(const hls::Part& part, const hls::MediaPlaylist& listing) override {
    const auto sent = std::chrono::system_clock::now();
    Measured m =
        s_.step_.Run(ctx_, hls::RequestFor(part), kPartReading, *s_.stats_->Infrastructure);
    // No row means the reading dropped a part the run cancelled; a failed part still has a row and
    // returns true, so the round goes on.
    if (!m.row) return false;
    addRow(m.result, std::move(*m.row), IdOf(part), listing, false, sent);
    return true;
  }

  void Took(const std::shared_ptr<hls::MediaPlaylist>& fresh) override {
    s_.media_ = fresh;
    s_.stats_->Media = fresh;
    s_.publishLive(*fresh);
  }

  void Rounded() override { s_.Publish(observer_); }
  bool Ended() const override { return ctx_.Done(); }

 private:
  // Appends the row of one part and its latency; `sent` is when its request went out.
  bool addRow(const hls::FetchResult& r, model::SegmentStats s, PartID id,
              const hls::MediaPlaylist& m, bool hinted, model::WallTime sent) {
    s.Part = static_cast<std::int16_t>(std::min<std::int32_t>(id.index, INT16_MAX));
    const hls::Part* listed = findPart(m, id);
    if (listed != nullptr) {
      s.DeclaredDuration = listed->Duration;
      if (listed->Independent) s.PartFlags |= model::SegmentStats::kPartIndependent;
    }
    if (hinted) s.PartFlags |= model::SegmentStats::kPartHinted;
    // The row is recorded whether it succeeded or not; only a success counts towards parts fetched
    // and latency.
    const bool ok = s.IsSuccess();
    if (ok) {
      ++low_.PartsFetched;
      if (const auto end = partEnd(m, id)) {
        const auto arrived = sent + std::chrono::duration_cast<model::WallTime::duration>(r.TTFB());
        // Latency is the first byte's wall time minus the part's program-time end; for example, a
        // request sent 200 ms after the end with a 300 ms TTFB gives 500 ms.
        const double ms = std::chrono::duration<double, std::milli>(arrived - *end).count();
        low_.PartLatencyMs.Insert(ms);
        low_.PartLatencySumMs += ms;
        if (debugging()) {
          std::fprintf(stderr, "debug: part %lld.%d latency %.3f ms%s\n",
                       static_cast<long long>(id.msn), id.index, ms, hinted ? " (hinted)" : "");
        }
      }
    } else {
      ++low_.PartsFailed;
    }
    s_.stats_->Segments->push_back(std::move(s));
    if (observer_ != nullptr) observer_->Measured(*s_.stats_);
    return ok;
  }

  Session& s_;
  const core::Context& ctx_;
  Observer* observer_;
  model::LowLatencyStats& low_;
  std::optional<Measured> hinted_;  // the part sent beside the reload of this round
  model::WallTime sent_;
};

void Session::followEdge(const core::Context& ctx, Observer* observer) {
  if (!stats_->Live) stats_->Live = std::make_shared<model::LiveStats>();
  stats_->LowLatency = std::make_shared<model::LowLatencyStats>();
  EdgeRequests requests(*this, ctx, observer);
  // Follow starts from the session's current playlist, with its listed parts counted as seen; the
  // result of driving it is discarded.
  edge::Follow follow(clock_, media_, *stats_->LowLatency, requests);
  (void)run::Drive(follow, clock_, ctx, nullptr);
}

}  // namespace analyze
