/*
 * Simulates a player's buffer over time. Add puts downloaded seconds of video or audio in,
 * AdvanceTo plays them out and moves the clock, and NoMoreMedia marks the end. The state goes from
 * startup to playing once the buffer reaches a threshold, to stalled when it runs dry and back
 * again, and finally to ended. Played video seconds are traced to their variants through a queue
 * of chunks, which also counts up and down switches. Estimator separately keeps two decaying
 * averages of throughput.
 */
#include "play/playback.hpp"

#include <algorithm>
#include <cmath>

namespace play {

void Estimator::Ewma::Add(double value, Seconds w) {
  // A download lasting one half-life gives keep 0.5, so the new value and the old estimate weigh
  // equally; longer downloads weigh the new value more.
  const double keep = std::pow(0.5, w / halfLife);
  estimate = keep * estimate + (1 - keep) * value;
  weight += w;
}

// Divides by the share of weight the added values hold, 1 - 0.5^(weight/halfLife); with weight 0
// this is a division by zero, which Kbps avoids.
double Estimator::Ewma::Value() const { return estimate / (1 - std::pow(0.5, weight / halfLife)); }

void Estimator::Add(double kbps, Seconds downloadS) {
  // The negated comparisons also reject NaN inputs.
  if (!(downloadS > 0) || !(kbps >= 0)) return;
  fast_.Add(kbps, downloadS);
  slow_.Add(kbps, downloadS);
}

std::optional<double> Estimator::Kbps() const {
  // Both averages get every sample, so the fast one's weight speaks for both; the lower of the two
  // values is reported.
  if (fast_.weight <= 0) return std::nullopt;
  return std::min(fast_.Value(), slow_.Value());
}

Playback::Playback(Settings settings, std::vector<std::int64_t> bandwidths, Seconds start)
    : settings_(settings),
      bandwidths_(std::move(bandwidths)),
      start_(start),
      now_(start),
      played_(bandwidths_.size(), 0) {}

// With audio, playback lasts only as long as the shorter of the two buffers.
Seconds Playback::Level() const { return settings_.audio ? std::min(video_, audio_) : video_; }

Seconds Playback::WhenLevelOf(Track track, Seconds level) const {
  const Seconds has = LevelOf(track);
  if (has <= level) return now_;
  if (state_ != State::kPlaying) return kNever;
  // Playing stops when the playable level runs out, which may come first.
  if (Level() < has - level) return kNever;
  return now_ + (has - level);
}

Seconds Playback::StallTime() const {
  Seconds total = 0;
  for (const Stall& s : stalls_) total += s.duration;
  // An open stall still has duration 0, so its time so far is counted up to now.
  if (state_ == State::kStalled && !stalls_.empty()) total += now_ - stalls_.back().start;
  return total;
}

void Playback::consume(Seconds seconds) {
  video_ -= seconds;
  audio_ -= seconds;
  playing_ += seconds;
  // Media is attributed to the variant it came from, in the order it was buffered.
  while (seconds > 0 && !chunks_.empty()) {
    Chunk& c = chunks_.front();
    if (!lastPlayed_ || *lastPlayed_ != c.variant) {
      if (lastPlayed_) {
        // Switches are judged by advertised bandwidth; a change between variants of equal
        // bandwidth counts as neither.
        if (bandwidths_[c.variant] > bandwidths_[*lastPlayed_]) ++up_;
        if (bandwidths_[c.variant] < bandwidths_[*lastPlayed_]) ++down_;
      }
      lastPlayed_ = c.variant;
    }
    const Seconds take = std::min(seconds, c.seconds);
    played_[c.variant] += take;
    c.seconds -= take;
    seconds -= take;
    if (c.seconds <= 1e-9) chunks_.pop_front();
  }
  // Rounding must not leave a sliver of media that plays for no time.
  if (video_ < 1e-9) video_ = 0;
  if (audio_ < 1e-9) audio_ = 0;
}

void Playback::AdvanceTo(Seconds t) {
  if (t <= now_) return;
  if (state_ == State::kPlaying) {
    const Seconds can = Level();
    const Seconds dt = t - now_;
    if (can >= dt) {
      consume(dt);
      // Ran dry exactly now: a stall only if time passes before the next segment.
      if (noMore_ && Level() <= 0) state_ = State::kEnded;
    } else {
      consume(can);
      if (noMore_) {
        state_ = State::kEnded;
      } else {
        state_ = State::kStalled;
        // The stall begins when the buffer empties, at now_ + can, not at t; its duration is set
        // when playing resumes or the media ends.
        stalls_.push_back(Stall{now_ + can, 0, awaiting_});
      }
    }
  }
  now_ = t;
}

void Playback::Add(Track track, Seconds seconds, std::size_t variant) {
  if (track == Track::kAudio) {
    audio_ += seconds;
  } else {
    video_ += seconds;
    // Only video is tracked per variant; consecutive segments of one variant merge into one chunk.
    if (!chunks_.empty() && chunks_.back().variant == variant) {
      chunks_.back().seconds += seconds;
    } else {
      chunks_.push_back(Chunk{variant, seconds});
    }
  }
  maybeStart();
}

void Playback::NoMoreMedia() {
  noMore_ = true;
  maybeStart();
  // maybeStart first lets a startup below the threshold play whatever is buffered.
  if (Level() <= 0 && state_ != State::kEnded) {
    // Nothing left to play: a stall in progress ends with the run's media.
    if (state_ == State::kStalled) stalls_.back().duration = now_ - stalls_.back().start;
    state_ = State::kEnded;
  }
}

void Playback::maybeStart() {
  const Seconds level = Level();
  if (level <= 0) return;
  // Once no more media will come, the threshold is waived so the rest can play.
  if (state_ == State::kStartup && (level >= settings_.startup || noMore_)) {
    state_ = State::kPlaying;
    startedAt_ = now_;
  } else if (state_ == State::kStalled && (level >= settings_.resume || noMore_)) {
    state_ = State::kPlaying;
    stalls_.back().duration = now_ - stalls_.back().start;
  }
}

}  // namespace play
