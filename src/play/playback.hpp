#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

namespace play {

/// Seconds as the player counts them: wall time since the run started, or media time.
using Seconds = double;

inline constexpr Seconds kNever = std::numeric_limits<double>::infinity();

/// Throughput estimate of a player: two exponentially weighted moving averages of segment
/// throughput, each sample weighted by its download time, with half-lives of 3 s and 9 s
/// of download time. The estimate is the lower of the two, so a drop shows at once and a
/// recovery only once it lasts.
class Estimator {
 public:
  explicit Estimator(Seconds fastHalfLife = 3, Seconds slowHalfLife = 9)
      : fast_(fastHalfLife), slow_(slowHalfLife) {}

  /// One downloaded segment; a sample without download time carries no weight.
  void Add(double kbps, Seconds downloadS);
  /// None before the first sample.
  std::optional<double> Kbps() const;

 private:
  /// An average that starts from zero; dividing by the weight seen so far removes the pull
  /// towards that zero start.
  struct Ewma {
    explicit Ewma(Seconds h) : halfLife(h) {}
    void Add(double value, Seconds weight);
    double Value() const;
    Seconds halfLife;
    double estimate = 0;
    Seconds weight = 0;
  };

  Ewma fast_;
  Ewma slow_;
};

enum class Track : std::uint8_t { kVideo, kAudio };

enum class State : std::uint8_t { kStartup, kPlaying, kStalled, kEnded };

/// One rebuffering event.
struct Stall {
  Seconds start = 0;           // wall time the buffer ran dry
  Seconds duration = 0;        // until playback resumed, or until the run ended
  std::int64_t sequence = -1;  // the segment that was awaited; -1 when not known
};

/// The buffer and the playhead: media is added as segments arrive and played out at 1x
/// while there is some. Pure bookkeeping over the times it is told; it never waits.
class Playback {
 public:
  struct Settings {
    Seconds startup = 2;  // buffer needed to start
    Seconds resume = 2;   // buffer needed to resume after a stall
    bool audio = false;   // a separate audio track must be buffered too
  };

  /// `bandwidths`: declared BANDWIDTH per variant index, in bit/s; `start` the wall time
  /// startup is counted from (the first playlist request).
  Playback(Settings settings, std::vector<std::int64_t> bandwidths, Seconds start);

  /// Plays out buffered media up to wall time `t` (never backwards). A buffer that runs
  /// dry stalls at the instant it does, unless all media has been played.
  void AdvanceTo(Seconds t);
  /// A segment of `seconds` arrived at the current time; video segments name their variant.
  void Add(Track track, Seconds seconds, std::size_t variant);
  /// Every segment there will be has arrived (end of a VOD title): what is buffered
  /// starts or resumes playback, and running dry ends it.
  void NoMoreMedia();
  /// The segment being waited for, named by a stall that begins now.
  void Awaiting(std::int64_t sequence) { awaiting_ = sequence; }

  Seconds now() const { return now_; }
  Seconds Start() const { return start_; }
  State CurrentState() const { return state_; }
  /// Media that can play: the smaller of the two tracks when there is audio.
  Seconds Level() const;
  Seconds LevelOf(Track t) const { return t == Track::kAudio ? audio_ : video_; }
  /// Wall time at which `track` will have played down to `level`; now when it is already
  /// there, never when nothing plays.
  Seconds WhenLevelOf(Track track, Seconds level) const;

  std::optional<Seconds> StartedAt() const { return startedAt_; }
  const std::vector<Stall>& Stalls() const { return stalls_; }
  /// Stall time so far, an ongoing stall counted up to now.
  Seconds StallTime() const;
  Seconds PlayingTime() const { return playing_; }
  const std::vector<Seconds>& PlayedPerVariant() const { return played_; }
  std::int64_t SwitchesUp() const { return up_; }
  std::int64_t SwitchesDown() const { return down_; }
  /// The variant whose media plays now (or played last); none before playback.
  std::optional<std::size_t> PlayingVariant() const { return lastPlayed_; }

 private:
  struct Chunk {
    std::size_t variant;
    Seconds seconds;
  };

  void consume(Seconds seconds);
  void maybeStart();

  Settings settings_;
  std::vector<std::int64_t> bandwidths_;
  Seconds start_;
  Seconds now_;
  State state_ = State::kStartup;
  bool noMore_ = false;
  std::deque<Chunk> chunks_;  // video media in play order
  Seconds video_ = 0;
  Seconds audio_ = 0;
  std::optional<Seconds> startedAt_;
  std::vector<Stall> stalls_;
  Seconds playing_ = 0;
  std::vector<Seconds> played_;
  std::optional<std::size_t> lastPlayed_;
  std::int64_t up_ = 0;
  std::int64_t down_ = 0;
  std::int64_t awaiting_ = -1;
};

}  // namespace play
