/*
 * Drives an HLS player as a schedule of the run loop. Start opens the playlists through the
 * Source, picks a starting variant and builds the Playback buffer model. Each Step then plays the
 * buffer up to the clock, reloads any live playlists that are due, picks the track that lags,
 * waits while the buffer is full, may switch variant by the throughput estimate, and fetches one
 * segment. TrackState keeps each track's place by media time or sequence number, so a reload or
 * switch continues at the same point. A failure is retried once, then steps down a variant, then
 * skips the segment; Stats turns the Playback bookkeeping and these counters into reported
 * figures.
 */
#include "play/player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "run/schedule.hpp"

namespace play {

namespace {

// True only when there are segments and every one carries a program date-time; an empty playlist
// gives false, so media time falls back to sequence numbers.
bool hasPdt(const hls::MediaPlaylist& m) {
  if (m.Segments.empty()) return false;
  return std::ranges::all_of(m.Segments,
                             [](const hls::Segment& s) { return s.ProgramDateTime.has_value(); });
}

// Seconds since the epoch as a double, keeping the sub-second part, so two date-times subtract to
// a media-time offset.
Seconds epochSeconds(const hls::TimePoint& t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

// Only the four exact spellings are accepted; anything else yields the error.
core::Result<AbrRule> AbrRule::Parse(std::string_view text) {
  if (text == "throughput") return AbrRule{};
  if (text == "lowest") return AbrRule{Kind::kLowest, 0};
  if (text == "highest") return AbrRule{Kind::kHighest, 0};
  if (text.starts_with("fixed:")) {
    const std::string_view n = text.substr(6);
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), index);
    // from_chars must consume the whole remainder: "fixed:3" gives index 3, while "fixed:",
    // "fixed:3a", "fixed:-1" or a number too large for size_t all fail.
    if (!n.empty() && ec == std::errc() && end == n.data() + n.size()) {
      return AbrRule{Kind::kFixed, index};
    }
  }
  return core::Fail(
      fmt::format("invalid --abr \"{}\": want throughput, lowest, highest or fixed:N", text));
}

// The inverse of Parse, so the reported rule reads as it would be given.
std::string AbrRule::Text() const {
  switch (kind) {
    case Kind::kLowest:
      return "lowest";
    case Kind::kHighest:
      return "highest";
    case Kind::kFixed:
      return fmt::format("fixed:{}", fixed);
    default:
      return "throughput";
  }
}

// A target duration of 6 s without HOLD-BACK gives 18 s.
Seconds HoldBackOf(const hls::MediaPlaylist& m) {
  if (m.ServerControl && m.ServerControl->HoldBack) return *m.ServerControl->HoldBack;
  return 3 * m.TargetDuration;
}

// Walks back from the newest segment summing durations: with 6 s segments and an 18 s hold-back, a
// 10-segment playlist returns index 7, since segments 9, 8 and 7 reach 18 s.
std::size_t LiveStartIndex(const hls::MediaPlaylist& m, Seconds holdBack) {
  Seconds behind = 0;
  // `i-- > 0` counts down from size-1 to 0 without wrapping the unsigned index.
  for (std::size_t i = m.Segments.size(); i-- > 0;) {
    behind += m.Segments[i].Duration;
    if (behind >= holdBack) return i;
  }
  return 0;
}

/// One track's place in its playlist. Media time orders segments across variants: from
/// the first segment in VOD, from the program date-times in live; a live playlist
/// without date-times is followed by sequence number.
struct Player::TrackState {
  Track kind = Track::kVideo;
  std::string url;
  std::shared_ptr<const hls::MediaPlaylist> playlist;
  std::vector<Seconds> starts;  // media time of each segment; empty: by sequence
  std::size_t next = 0;         // the next segment to fetch
  Seconds position = 0;         // its media time
  std::int64_t sequence = 0;    // its sequence number
  Seconds nextReload = kNever;
  bool finished = false;  // VOD: nothing more to fetch

  // False before any playlist has loaded and once the fetch position is past the last listed
  // segment, which in live means waiting for a reload.
  bool Available() const { return playlist && next < playlist->Segments.size(); }
  const hls::Segment& Segment() const { return playlist->Segments[next]; }
};

// Clamped so that starting or resuming never asks for more buffer than the player aims to hold.
Player::Player(Settings settings, core::Clock& clock, Source& source)
    : settings_(settings), clock_(clock), source_(source) {
  settings_.startupBuffer = std::min(settings_.startupBuffer, settings_.bufferTarget);
  settings_.rebufferResume = std::min(settings_.rebufferResume, settings_.bufferTarget);
}

Player::~Player() = default;

// Null before open has run.
std::shared_ptr<const hls::MediaPlaylist> Player::Media() const {
  return video_ ? video_->playlist : nullptr;
}

// An index into the ascending ladder. fixed:N beyond the top is clamped, so fixed:9 with three
// variants starts at 2. Throughput and lowest both start at 0.
std::size_t Player::initialVariant() const {
  const std::size_t top = ladder_.empty() ? 0 : ladder_.size() - 1;
  switch (settings_.abr.kind) {
    case AbrRule::Kind::kHighest:
      return top;
    case AbrRule::Kind::kFixed:
      return std::min(settings_.abr.fixed, top);
    default:
      return 0;
  }
}

// Picks the highest variant whose declared bandwidth fits under safetyFactor of the estimate. With
// 5000 kbps and a factor of 0.8 the limit is 4,000,000 bit/s, so a ladder of 1, 3 and 6 Mbit/s
// picks index 1. The pick is then capped after a forced down-switch. An up-switch waits until the
// buffer reaches upSwitchBuffer (at most the target); a down-switch happens at once.
std::size_t Player::chooseVariant(std::size_t current) const {
  if (settings_.abr.kind != AbrRule::Kind::kThroughput || ladder_.size() < 2) return current;
  const auto estimate = estimator_.Kbps();
  // No sample yet: the lowest variant.
  if (!estimate) return 0;
  std::size_t pick = 0;
  for (std::size_t i = 0; i < ladder_.size(); ++i) {
    // The ladder is ascending, so the last index that fits wins. The estimate is in kbps, hence
    // the factor 1000.
    if (static_cast<double>(ladder_[i]->Bandwidth) <= settings_.safetyFactor * *estimate * 1000) {
      pick = i;
    }
  }
  if (cap_) pick = std::min(pick, *cap_);
  const Seconds upBuffer = std::min(settings_.upSwitchBuffer, settings_.bufferTarget);
  if (pick > current && playback_->Level() < upBuffer) return current;
  return pick;
}

// On failure the track keeps its old playlist and the error goes back to the caller.
core::Status Player::loadTrack(TrackState& t, const std::string& url, bool relocate) {
  auto loaded = source_.Load(url);
  if (!loaded) {
    // The old playlist stays; the next reload comes sooner.
    if (t.playlist && t.playlist->IsLive()) {
      // Half the target duration, but never under half a second: a 6 s target retries after 3 s.
      t.nextReload = now() + std::max<Seconds>(t.playlist->TargetDuration, 1) / 2;
    }
    return std::unexpected(loaded.error());
  }
  adopt(t, url, std::move(*loaded), relocate);
  return {};
}

// Installs a loaded playlist on a track and rebuilds the media time of each segment. VOD counts
// from 0 at its first segment. Live with date-times counts from anchorPdt_, so all variants and
// audio share one timeline. Live without date-times leaves starts empty. With relocate, the fetch
// position is found again in the new playlist.
void Player::adopt(TrackState& t, const std::string& url,
                   std::shared_ptr<const hls::MediaPlaylist> playlist, bool relocate) {
  // Compared before the old playlist is replaced; a load from another URL never counts as
  // unchanged.
  const bool unchanged =
      t.url == url && t.playlist && playlist->LastSequence() == t.playlist->LastSequence();
  t.url = url;
  t.playlist = std::move(playlist);
  const hls::MediaPlaylist& m = *t.playlist;
  t.starts.clear();
  if (m.EndList) {
    Seconds at = 0;
    for (const auto& s : m.Segments) {
      t.starts.push_back(at);
      at += s.Duration;
    }
  } else if (hasPdt(m)) {
    // Set only once, so later reloads and other variants are measured from the same instant and
    // their media times line up.
    if (!anchorPdt_) anchorPdt_ = epochSeconds(*m.Segments.front().ProgramDateTime);
    for (const auto& s : m.Segments) {
      t.starts.push_back(epochSeconds(*s.ProgramDateTime) - *anchorPdt_);
    }
  }
  // A reload that brought nothing new is followed by one at half the target duration.
  if (m.IsLive()) {
    t.nextReload = now() + run::ReloadInterval(m.TargetDuration, !unchanged).count() / 1000;
  }
  // Without relocate the caller positions the track itself, as open does.
  if (!relocate) return;
  const auto& segs = m.Segments;
  // E.g. with the position at 10 and 4 s segments starting at 0, 4, 8 and 12, the middles 2, 6 and
  // 10 are all at or before 10, so i stops at 3 and fetching continues at 12.
  std::size_t i = 0;
  if (!t.starts.empty()) {
    // The segment holding the position: the first whose middle lies past it, so that
    // variants cut a little differently still continue where the last one ended.
    while (i < segs.size() && t.starts[i] + segs[i].Duration / 2 <= t.position) ++i;
    // The window moved past the segment wanted: the player jumps to the oldest it has.
    if (i == 0 && !segs.empty() && t.position + segs[0].Duration / 2 < t.starts[0]) ++skips_;
  } else {
    while (i < segs.size() && segs[i].Sequence < t.sequence) ++i;
    // Older segments are passed over. If even the oldest listed is newer than the one wanted, each
    // missing sequence number counts as a skip: wanting 5 when the window starts at 8 adds 3.
    if (i == 0 && !segs.empty() && segs[0].Sequence > t.sequence) {
      skips_ += segs[0].Sequence - t.sequence;
    }
  }
  // When every segment is older than the position, next is past the end and the track waits for a
  // reload; sequence and position keep their old values.
  t.next = i;
  if (i < segs.size()) {
    t.sequence = segs[i].Sequence;
    if (!t.starts.empty()) t.position = t.starts[i];
  }
}

// The position becomes the end of the fetched segment and the sequence the one after. When a
// further segment is listed, both take that segment's own values, so a gap in sequence or
// date-time is followed.
void Player::advance(TrackState& t) {
  const hls::Segment& s = t.Segment();
  if (!t.starts.empty()) t.position = t.starts[t.next] + s.Duration;
  t.sequence = s.Sequence + 1;
  ++t.next;
  if (t.next < t.playlist->Segments.size()) {
    t.sequence = t.Segment().Sequence;
    if (!t.starts.empty()) t.position = t.starts[t.next];
  }
}

namespace {

/// The URI of the audio rendition a variant plays: the default of its group, else the
/// first; empty when the group has no URIs of its own (audio muxed with video).
std::string audioUrlOf(const hls::MasterPlaylist* master, const hls::Variant* v) {
  if (master == nullptr || v == nullptr || v->Audio.empty()) return "";
  const hls::Rendition* pick = nullptr;
  for (const auto& r : master->Audio) {
    if (r.GroupID != v->Audio || r.URI.empty()) continue;
    // The first rendition with a URI is kept unless a later one is the default and it is not.
    if (pick == nullptr || (r.Default && !pick->Default)) pick = &r;
  }
  return pick ? pick->URI : "";
}

}  // namespace

// Needs a master with variants or a lone media playlist. ladder_ holds pointers into
// master_->Variants, which master_ keeps alive; stable_sort keeps variants of equal bandwidth in
// playlist order. A lone media playlist leaves the ladder empty and gets a single bandwidth of 0.
core::Status Player::open() {
  auto opened = source_.Open();
  if (!opened) return std::unexpected(opened.error());
  master_ = opened->master;
  video_ = std::make_unique<TrackState>();
  if (master_ && !master_->Variants.empty()) {
    for (const auto& v : master_->Variants) ladder_.push_back(&v);
    std::ranges::stable_sort(ladder_, {}, [](const hls::Variant* v) { return v->Bandwidth; });
    for (const auto* v : ladder_) bandwidths_.push_back(v->Bandwidth);
    variant_ = initialVariant();
    if (auto st = loadTrack(*video_, ladder_[variant_]->URL, false); !st) return st;
  } else if (opened->media) {
    bandwidths_.push_back(0);
    // A lone media playlist is adopted as Open returned it, without another load.
    adopt(*video_, opened->media->URL, opened->media, false);
  } else {
    return core::Fail("no media playlist");
  }
  const hls::MediaPlaylist& m = *video_->playlist;
  live_ = m.IsLive();
  if (live_ && settings_.fast) return core::Fail("--fast plays VOD only: the stream is live");
  // VOD from its first segment; live at the hold-back from the end.
  video_->next = live_ ? LiveStartIndex(m, HoldBackOf(m)) : 0;
  if (video_->Available()) {
    video_->sequence = video_->Segment().Sequence;
    if (!video_->starts.empty()) video_->position = video_->starts[video_->next];
  }
  const std::string audioUrl =
      audioUrlOf(master_.get(), ladder_.empty() ? nullptr : ladder_[variant_]);
  if (!audioUrl.empty()) {
    audio_ = std::make_unique<TrackState>();
    audio_->kind = Track::kAudio;
    // Audio starts from the video's media time or sequence, and relocate finds the matching audio
    // segment, so both tracks begin together.
    audio_->position = video_->position;
    audio_->sequence = video_->sequence;
    if (auto st = loadTrack(*audio_, audioUrl, true); !st) return st;
  }
  return {};
}

// Gives kNever, which ends the run, when the caller has nothing scheduled and the stream is not
// live.
run::Wake Player::wakeAt(Seconds t) const {
  // Live playlists are reloaded on their schedule even while the player waits.
  for (const TrackState* tr : {video_.get(), audio_.get()}) {
    if (tr != nullptr && live_) t = std::min(t, tr->nextReload);
  }
  if (t == kNever) return run::Wake::Finished();
  return run::Wake::At(core::Millis(t * 1000));
}

void Player::Waited(core::Millis now) { playback_->AdvanceTo(now.count() / 1000); }

// Reload failures are ignored here: loadTrack has already brought nextReload forward, and the old
// playlist keeps serving.
void Player::reloadDue() {
  if (!live_) return;
  for (TrackState* t : {video_.get(), audio_.get()}) {
    if (t != nullptr && now() >= t->nextReload) (void)loadTrack(*t, t->url, true);
  }
}

// Relocates the video track into the new variant's playlist at its current media time. Audio
// changes only when the new variant's group names another rendition URI. On failure variant_ is
// unchanged and the call returns false.
bool Player::switchTo(std::size_t variant) {
  if (auto st = loadTrack(*video_, ladder_[variant]->URL, true); !st) {
    // Not again before a segment has arrived from the variant playing now.
    cap_ = variant_;
    return false;
  }
  variant_ = variant;
  const std::string audioUrl = audioUrlOf(master_.get(), ladder_[variant]);
  if (audio_ && !audioUrl.empty() && audioUrl != audio_->url) {
    (void)loadTrack(*audio_, audioUrl, true);
  }
  return true;
}

// Fetches one segment of t and returns false only when the run ended mid-transfer. Success adds
// the segment to the buffer and the estimator and moves on. A first failure retries it; a second
// steps video down one variant, or skips the segment for audio or the lowest variant.
bool Player::fetch(TrackState& t) {
  const hls::Segment segment = t.Segment();
  const bool audio = t.kind == Track::kAudio;
  playback_->Awaiting(segment.Sequence);
  // A retry with no lower variant to fall back on: a failure now skips, and the Source is told
  // through mark.Skipped.
  const bool lastResort = attempt_ > 0 && (audio || variant_ == 0);
  const model::PlaybackMark mark{
      .VariantKbps = bandwidths_[variant_] / 1000,
      .BufferS = playback_->Level(),
      .Audio = audio,
      .Skipped = lastResort,
  };
  const Download d = source_.Fetch(segment, mark);
  // The request took clock time, so the buffer plays out over it before the segment is added, and
  // a stall during the download is recorded at the instant it began.
  playback_->AdvanceTo(now());
  if (d.cancelled) return false;
  if (d.ok) {
    playback_->Add(t.kind, segment.Duration, variant_);
    estimator_.Add(d.kbps, d.seconds);
    advance(t);
    attempt_ = 0;
    // A video segment from the current variant lifts the cap set by a forced down-switch.
    if (!audio) cap_.reset();
    return true;
  }
  ++failures_;
  if (attempt_ == 0) {
    // Once more from the same variant.
    attempt_ = 1;
    ++retries_;
    return true;
  }
  // Second failure: the attempt count restarts for whatever is fetched next.
  attempt_ = 0;
  // Reached with lastResort false only for video above variant 0, so variant_ - 1 is a valid
  // index.
  if (!lastResort && switchTo(variant_ - 1)) {
    // The lower variant continues at the same media time; the estimate may not take the
    // player back up before a segment has arrived there.
    cap_ = variant_;
    return true;
  }
  // A skipped segment adds nothing to the buffer, so a stall may follow.
  ++skips_;
  advance(t);
  return true;
}

// Returns Now to go on at once, a wake time to wait, or Finished to end the run.
run::Wake Player::Step(core::Millis at) {
  playback_->AdvanceTo(at.count() / 1000);
  if (playback_->CurrentState() == State::kEnded) return run::Wake::Finished();
  reloadDue();
  TrackState* t = video_.get();
  // Audio is fetched when it holds less buffer than video, or once video is done; ties go to
  // video.
  if (audio_ && !audio_->finished &&
      (video_->finished || playback_->LevelOf(Track::kAudio) < playback_->LevelOf(Track::kVideo))) {
    t = audio_.get();
  }
  // A VOD track with no segments left is finished; a live track waits for reloads instead.
  if (!t->Available() && !live_) t->finished = true;
  if (t->finished) {
    // Another track still has media, so step again to fetch it.
    if (!video_->finished || (audio_ && !audio_->finished)) return run::Wake::Now();
    playback_->NoMoreMedia();
    if (playback_->CurrentState() == State::kEnded) return run::Wake::Finished();
    // What is buffered plays out; the run ends with it.
    return wakeAt(playback_->now() + playback_->Level());
  }
  if (!t->Available()) return wakeAt(t->nextReload);
  const hls::Segment& next = t->Segment();
  if (playback_->CurrentState() == State::kPlaying) {
    // Waits until the buffer has drained to where this segment fits under the target: with a 30 s
    // target and a 6 s segment, fetching resumes at a level of 24 s. This check runs only while
    // playing; during startup or a stall the player fetches at once.
    const Seconds room = playback_->WhenLevelOf(
        t->kind, std::max<Seconds>(0, settings_.bufferTarget - next.Duration));
    if (room > now() && room != kNever) return wakeAt(room);
  }
  // Variant choice is only made for video and never during a retry, so a retry stays on the
  // variant that failed.
  if (t->kind == Track::kVideo && attempt_ == 0) {
    const std::size_t want = chooseVariant(variant_);
    if (want != variant_) {
      (void)switchTo(want);
      return run::Wake::Now();
    }
  }
  // fetch returns false only for a cancelled transfer, which ends the run.
  return fetch(*t) ? run::Wake::Now() : run::Wake::Finished();
}

// open must run before Playback is built, since the bandwidths and whether audio is buffered come
// from it. Startup is counted from the loop's start, before any playlist loaded, and the AdvanceTo
// call then accounts for the load time.
core::Status Player::Start(core::Millis at) {
  const Seconds start = at.count() / 1000;
  if (auto st = open(); !st) return st;
  Playback::Settings ps{.startup = settings_.startupBuffer,
                        .resume = settings_.rebufferResume,
                        .audio = audio_ != nullptr};
  playback_.emplace(ps, bandwidths_, start);
  playback_->AdvanceTo(now());
  return {};
}

void Player::Finish(core::Millis at) { playback_->AdvanceTo(at.count() / 1000); }

core::Status Player::Run(const core::Context& ctx) {
  return run::Drive(*this, clock_, ctx, [this] { publish(); });
}

void Player::publish() {
  if (onUpdate) onUpdate(Stats());
}

// The counters are filled even before Playback exists; the buffer figures are then left at their
// defaults.
model::PlaybackStats Player::Stats() const {
  model::PlaybackStats p;
  p.Abr = settings_.abr.Text();
  p.Fast = settings_.fast;
  p.Failures = failures_;
  p.Retries = retries_;
  p.Skips = skips_;
  if (!playback_) return p;
  const Playback& pb = *playback_;
  // E.g. playback starting at 12.4 s after a start at 10 s gives 2400 ms.
  if (pb.StartedAt()) p.StartupMs = (*pb.StartedAt() - pb.Start()) * 1000;
  const auto& stalls = pb.Stalls();
  p.Stalls = static_cast<std::int64_t>(stalls.size());
  const Seconds stallS = pb.StallTime();
  p.StallMs = stallS * 1000;
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    // An ongoing stall has lasted until now.
    const Seconds d = (i + 1 == stalls.size() && pb.CurrentState() == State::kStalled)
                          ? pb.now() - stalls[i].start
                          : stalls[i].duration;
    p.StallEvents.push_back(
        model::StallEvent{stalls[i].start - pb.Start(), d * 1000, stalls[i].sequence});
    // A negative longest-stall sequence also lets a stall replace it, whatever its length.
    if (d * 1000 > p.LongestStallMs || p.LongestStallSequence < 0) {
      p.LongestStallMs = d * 1000;
      p.LongestStallSequence = stalls[i].sequence;
    }
  }
  p.SwitchesUp = pb.SwitchesUp();
  p.SwitchesDown = pb.SwitchesDown();
  const Seconds played = pb.PlayingTime();
  p.PlayedS = played;
  // 3 s stalled against 57 s played gives 5 %, and one stall in that minute gives 60 per hour. The
  // guard avoids dividing by zero when nothing has played or stalled.
  if (stallS + played > 0) {
    p.RebufferingRatioPct = stallS / (stallS + played) * 100;
    p.StallsPerHour = static_cast<double>(stalls.size()) / ((stallS + played) / 3600);
  }
  if (!stalls.empty() && pb.StartedAt()) p.FirstStallS = stalls.front().start - *pb.StartedAt();
  // Bitrate averaged over play time: 60 s at 1,000,000 bit/s and 30 s at 4,000,000 give (60000 +
  // 120000) / 90 = 2000 kbps.
  double weighted = 0;
  const auto& per = pb.PlayedPerVariant();
  for (std::size_t i = 0; i < per.size(); ++i) {
    // Unplayed variants are left out, so the first entry added is the lowest variant that played.
    if (per[i] <= 0) continue;
    weighted += static_cast<double>(bandwidths_[i]) / 1000 * per[i];
    // A lone media playlist has no ladder entries, so its resolution is empty.
    const hls::Variant* v = i < ladder_.size() ? ladder_[i] : nullptr;
    p.TimePerVariant.push_back(
        model::VariantPlayTime{bandwidths_[i] / 1000, v ? v->Resolution : "", per[i]});
    if (p.TimePerVariant.size() == 1) p.LowestVariantKbps = bandwidths_[i] / 1000;
  }
  if (played > 0) p.PlayedBitrateKbps = weighted / played;
  p.BufferS = pb.Level();
  p.CurrentVariantKbps = bandwidths_[variant_] / 1000;
  if (variant_ < ladder_.size()) p.CurrentResolution = ladder_[variant_]->Resolution;
  p.Ended = pb.CurrentState() == State::kEnded;
  return p;
}

}  // namespace play
