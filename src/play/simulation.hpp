#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "play/player.hpp"

namespace play {

/// One segment request as a simulated stream sees it.
struct SimRequest {
  std::size_t variant = 0;  // index in the ladder as written (ascending bandwidth)
  std::int64_t sequence = 0;
  bool audio = false;
  Seconds at = 0;  // clock time the request was sent
  model::PlaybackMark mark;
};

/// How a request goes: its download time, or a failure after that time.
struct SimFetch {
  Seconds seconds = 0;
  bool ok = true;
};

/// A hand-made stream: a ladder with segment durations, VOD or live, with or without a
/// separate audio rendition, whose requests take the times a timing gives.
struct SimStream {
  std::vector<std::int64_t> bandwidths{500'000};  // bit/s, ascending
  std::vector<Seconds> durations;  // VOD: each segment; live: the first gives them all
  bool live = false;
  std::size_t window = 6;       // live: segments listed
  bool programDateTime = true;  // live: segments carry date-times
  Seconds publishEvery = 0;     // live: a new segment this often; 0: its duration
  bool audio = false;           // a separate audio rendition of 128 kbit/s
  Seconds playlistSeconds = 0;  // each playlist load takes this long
};

/// Serves a SimStream: playlists built in memory, segments taking what `timing` says,
/// every request remembered. Segment sizes follow the declared bandwidth.
class SimSource : public Source {
 public:
  using Timing = std::function<SimFetch(const SimRequest&)>;

  SimSource(SimStream stream, core::SimClock& clock, Timing timing);

  core::Result<hls::Playlists> Open() override;
  core::Result<std::shared_ptr<const hls::MediaPlaylist>> Load(const std::string& url) override;
  Download Fetch(const hls::Segment& segment, const model::PlaybackMark& mark) override;

  const std::vector<SimRequest>& Requests() const { return requests_; }
  /// Playlist loads: the URL and the clock time each was sent at.
  const std::vector<std::pair<std::string, Seconds>>& Loads() const { return loads_; }

 private:
  std::shared_ptr<hls::MediaPlaylist> media(std::size_t variant, bool audio) const;
  Seconds now() const { return clock_.Now().count() / 1000; }
  void spend(Seconds s) { clock_.Advance(core::Millis(s * 1000)); }

  SimStream stream_;
  core::SimClock& clock_;
  Timing timing_;
  std::vector<SimRequest> requests_;
  std::vector<std::pair<std::string, Seconds>> loads_;
};

}  // namespace play
