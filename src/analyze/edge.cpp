// Following a low-latency edge: blocking reloads ask for the next part, the hinted part is
// requested beside them, and every part is a row.
#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdio>

#include "analyze/session.hpp"
#include "hls/lowlatency.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"
#include "run/follow.hpp"

namespace analyze {

bool followsEdge(const hls::MediaPlaylist& m) {
  return !m.EndList && !m.Parts.empty() && m.ServerControl && m.ServerControl->CanBlockReload;
}

namespace {

/// A part by its segment's sequence number and its index in that segment.
struct PartID {
  std::int64_t msn = 0;
  std::int32_t index = 0;
  auto operator<=>(const PartID&) const = default;
};

PartID idOf(const hls::Part& p) { return {p.Sequence, p.Index}; }

/// The part a player asks for after `last`: the next of its segment, or the first of the
/// next segment once `last`'s segment is complete (its URI listed in `m`).
PartID nextAfter(PartID last, const hls::MediaPlaylist& m) {
  if (!m.Segments.empty() && last.msn <= m.LastSequence()) return {last.msn + 1, 0};
  return {last.msn, last.index + 1};
}

/// Whether `m` answers a request for `want`: it lists that part or a later one, or the
/// whole segment.
bool lists(const hls::MediaPlaylist& m, PartID want) {
  if (!m.Segments.empty() && m.LastSequence() >= want.msn) return true;
  return !m.Parts.empty() && idOf(m.Parts.back()) >= want;
}

/// The delivery directives that ask for `want`, for the playlist URL's own query.
std::string directives(PartID want, bool skip) {
  std::string query = fmt::format("_HLS_msn={}&_HLS_part={}", want.msn, want.index);
  if (skip) query += "&_HLS_skip=YES";
  return query;
}

const hls::PreloadHint* hintFor(const hls::MediaPlaylist& m, PartID want) {
  for (const auto& h : m.PreloadHints) {
    if (h.Type == hls::HintType::kPart && h.Sequence == want.msn && h.Index == want.index) {
      return &h;
    }
  }
  return nullptr;
}

const hls::Part* findPart(const hls::MediaPlaylist& m, PartID id) {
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

bool debugging() { return quorvel::log::GetLevel() <= quorvel::log::kDebug; }

}  // namespace

void Session::followEdge(const core::Context& ctx, Observer* observer) {
  std::shared_ptr<hls::MediaPlaylist> current = media_;
  if (!stats_->Live) stats_->Live = std::make_shared<output::LiveStats>();
  auto ll = std::make_shared<output::LowLatencyStats>();
  stats_->LowLatency = ll;
  output::LowLatencyStats& low = *ll;
  output::LiveStats& live = *stats_->Live;
  low.PartTargetSec = current->PartTarget.value_or(0);

  const std::string base = testedVariant_ != nullptr ? testedVariant_->URL : config_.URL;
  const auto partTarget = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(low.PartTargetSec > 0 ? low.PartTargetSec : 1.0));
  // What is listed now counts as seen: the run starts with the part being written.
  PartID fetched = idOf(current->Parts.back());
  PartID want = nextAfter(fetched, *current);
  bool skipAllowed = true;  // a delta that did not merge makes the next reload a full one
  std::int64_t lastFullBytes = current->WireBytes;
  const auto reportOf = [&](const hls::MediaPlaylist& m) {
    for (const hls::RenditionReport& r : m.RenditionReports) {
      const std::string uri = hls::RedactPassword(std::string(r.URL.view()));
      auto it = std::find_if(low.RenditionReports.begin(), low.RenditionReports.end(),
                             [&](const auto& seen) { return seen.URI == uri; });
      if (it == low.RenditionReports.end()) {
        low.RenditionReports.push_back({uri, r.LastMsn, r.LastPart});
      } else {
        it->LastMsn = r.LastMsn;
        it->LastPart = r.LastPart;
      }
    }
  };
  reportOf(*current);

  // Appends the row of one part and its latency; `sent` is when its request went out.
  const auto addRow = [&](const hls::FetchResult& r, output::SegmentStats s, PartID id,
                          const hls::MediaPlaylist& m, bool hinted, output::WallTime sent) {
    s.Part = static_cast<std::int16_t>(std::min<std::int32_t>(id.index, INT16_MAX));
    const hls::Part* listed = findPart(m, id);
    if (listed != nullptr) {
      s.DeclaredDuration = listed->Duration;
      if (listed->Independent) s.PartFlags |= output::SegmentStats::kPartIndependent;
    }
    if (hinted) s.PartFlags |= output::SegmentStats::kPartHinted;
    const bool ok = s.IsSuccess();
    if (ok) {
      ++low.PartsFetched;
      if (const auto end = partEnd(m, id)) {
        const auto arrived =
            sent + std::chrono::duration_cast<output::WallTime::duration>(r.TTFB());
        const double ms = std::chrono::duration<double, std::milli>(arrived - *end).count();
        low.PartLatencyMs.Insert(ms);
        low.PartLatencySumMs += ms;
        if (debugging()) {
          std::fprintf(stderr, "debug: part %lld.%d latency %.3f ms%s\n",
                       static_cast<long long>(id.msn), id.index, ms, hinted ? " (hinted)" : "");
        }
      }
    } else {
      ++low.PartsFailed;
    }
    stats_->Segments->push_back(std::move(s));
    if (observer != nullptr) observer->Measured(*stats_);
    return ok;
  };

  core::Millis lastReload = clock_.Now();
  // One blocking reload a step.
  run::Repeat edge([&](core::Millis) -> run::Wake {
    const auto& control = *current->ServerControl;
    const bool skip =
        skipAllowed && control.CanSkipUntil && *control.CanSkipUntil > 0 &&
        clock_.Now() - lastReload < std::chrono::duration<double>(*control.CanSkipUntil / 2);
    // Made as every playlist load is made; sent on the fetcher's connections, beside the
    // hinted part.
    hls::PlaylistLoad load = parser_.Load(base, {.query = directives(want, skip), .previous = {}});
    const net::Request& req = load.Request();

    const hls::PreloadHint* hint = hintFor(*current, want);
    std::optional<fetch::Request> hinted;
    if (hint != nullptr) hinted = hls::RequestFor(*hint, low.PartTargetSec);
    const auto sent = std::chrono::system_clock::now();
    const core::Millis started = clock_.Now();
    core::Result<net::Response> answer = std::unexpected(core::Error("not sent"));
    Measured hintMeasured;
    if (hinted) {
      hintMeasured =
          step_.RunBeside(ctx, *hinted, req, &answer, kHintReading, *stats_->Infrastructure);
    } else {
      answer = fetcher_.Send(ctx, req);
    }
    lastReload = clock_.Now();
    if (ctx.done() && !answer) return run::Wake::Finished();

    // The reload: how long it was held, and what it brought.
    std::shared_ptr<hls::MediaPlaylist> fresh;
    std::optional<core::Error> failure;
    if (!answer) {
      failure = answer.error();
    } else {
      ++low.BlockingReloads;
      const double heldMs = static_cast<double>(answer->timings.firstByteUs) / 1000;
      low.HeldMs.Insert(heldMs);
      low.HeldSumMs += heldMs;
      if (current->TargetDuration > 0 && heldMs > 3 * current->TargetDuration * 1000) ++low.Late;
      if (auto parsed = load.Finish(answer); !parsed) {
        failure = parsed.error();
      } else if (!parsed->media) {
        failure = core::Error("URL is a master playlist, not a media playlist");
      } else {
        fresh = parsed->media;
        // A held reload's playlist has only ever been reported by its wire size.
        fresh->BodyBytes = 0;
      }
    }
    if (fresh && fresh->Skip) {
      auto merged = hls::MergeDelta(*current, *fresh);
      if (!merged) {
        failure = merged.error();
        fresh.reset();
        skipAllowed = false;
      } else {
        ++low.DeltaUpdates;
        low.DeltaBytesSaved += std::max<std::int64_t>(0, lastFullBytes - answer->bytes);
        const std::int64_t wire = answer->bytes;
        fresh = std::make_shared<hls::MediaPlaylist>(std::move(*merged));
        fresh->WireBytes = wire;
      }
    } else if (fresh) {
      lastFullBytes = answer->bytes;
      skipAllowed = true;
    }
    const bool honoured = fresh && lists(*fresh, want);
    if (answer && !honoured) ++low.NotHonoured;
    if (answer && debugging()) {
      // Microseconds, so a bench can set them against the server's own stamp.
      std::fprintf(stderr, "debug: blocking reload %lld.%d held %lld us, %s\n",
                   static_cast<long long>(want.msn), want.index,
                   static_cast<long long>(answer->timings.firstByteUs),
                   honoured ? "honoured" : "not honoured");
    }
    if (failure && !ctx.done()) {
      ++live.ReloadFailures;
      live.LastReloadError = failure->what();
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.Now() - started);
    if (observer != nullptr && !(failure && ctx.done())) {
      observer->Reloaded(
          output::PlaylistReload{.Loaded = fresh != nullptr,
                                 .NewSegments = fresh && lists(*fresh, nextAfter(fetched, *fresh)),
                                 .Seconds = std::chrono::duration<double>(elapsed).count()},
          *stats_);
    }
    if (fresh) {
      const double n = static_cast<double>(++live.PlaylistRefreshCount);
      live.PlaylistRefreshAvgMs = ((n - 1) * live.PlaylistRefreshAvgMs + wholeMs(elapsed)) / n;
    } else {
      ++live.StaleCount;
    }
    const hls::MediaPlaylist& view = fresh ? *fresh : *current;

    // The hinted part, fetched beside the reload.
    if (hinted) {
      ++low.HintsIssued;
      const hls::FetchResult& hintResult = hintMeasured.result;
      const bool ok = addRow(hintResult, std::move(*hintMeasured.row), want, view, true, sent);
      if (ok) {
        ++low.HintsFulfilled;
        const double waitMs = wholeMs(hintResult.TTFB());
        low.HintWaitMs.Insert(waitMs);
        low.HintWaitSumMs += waitMs;
        fetched = std::max(fetched, want);
      } else {
        ++low.HintsFailed;
      }
    }
    // Parts the reload lists beyond what was fetched, in order.
    if (fresh) {
      for (const hls::Part& p : fresh->Parts) {
        if (ctx.done()) break;
        if (idOf(p) <= fetched) continue;
        if (!p.Gap) {
          const auto partSent = std::chrono::system_clock::now();
          Measured part = step_.Run(ctx, hls::RequestFor(p), kPartReading, *stats_->Infrastructure);
          if (!part.row) break;
          addRow(part.result, std::move(*part.row), idOf(p), *fresh, false, partSent);
        }
        fetched = idOf(p);
      }
      reportOf(*fresh);
      current = fresh;
      media_ = fresh;
      stats_->Media = fresh;
      publishLive(*fresh);
    }
    Publish(observer);
    const PartID listed = current->Parts.empty() ? fetched : idOf(current->Parts.back());
    want = nextAfter(std::max(fetched, listed), *current);
    // A reload that did not bring the part waits a part target, so a broken edge is not
    // hammered.
    if (!honoured) return run::Wake::At(clock_.Now() + partTarget);
    return run::Wake::Now();
  });
  (void)run::Drive(edge, clock_, ctx, nullptr);
}

}  // namespace analyze
