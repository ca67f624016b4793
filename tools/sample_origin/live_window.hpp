#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace origin {

/// How a VOD media playlist is replayed as a live stream.
struct LiveClock {
  /// Wall-clock instant the origin started; program date-times are counted from it.
  std::chrono::system_clock::time_point start;
  /// Time since `start`; the window has moved on by this much media.
  std::chrono::nanoseconds elapsed{0};
  /// Segments in the sliding window (at least 1).
  int windowSegments = 6;
  /// Every segment lasts this long instead of its #EXTINF (0: as written), so that a long
  /// run's rows build up in minutes; the target duration follows.
  std::chrono::milliseconds segmentDuration{0};
};

/// Rewrites a VOD media playlist (one with #EXT-X-ENDLIST) as the live playlist an encoder
/// looping over the same segments would publish at `clock.elapsed`: the last
/// `windowSegments` segments, a new one each time a segment's duration has passed, the
/// media sequence counting every segment ever published, an #EXT-X-DISCONTINUITY where the
/// loop starts over (the timestamps jump back there), #EXT-X-DISCONTINUITY-SEQUENCE for the
/// wraps that left the window, an #EXT-X-PROGRAM-DATE-TIME on every segment, and no end tag.
///
/// At elapsed 0 the window is already full and its last segment has just been completed,
/// so a client's latency estimate is about one segment duration plus the time since the
/// last segment appeared. Segment URIs are kept as written: every loop serves the same
/// files. Returns nothing for any other text (a master playlist, a live playlist, a
/// playlist without segments), which the origin then serves unchanged.
std::optional<std::string> LiveWindow(std::string_view vod, const LiveClock& clock);

}  // namespace origin
