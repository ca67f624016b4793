#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"
#include "parse/fmp4.hpp"
#include "parse/init.hpp"
#include "parse/ts.hpp"

namespace parse {

/// The container-independent reading of one media segment. Timestamps are 90 kHz ticks.
struct SegmentAnalysis {
  std::string Container{};     // "ts", "fmp4" or "unknown"
  std::int64_t VideoPID = 0;   // TS only: -1 when the PMT names no known video stream
  std::int64_t AudioPID = 0;   // TS only: -1 when the PMT names no known audio stream
  std::string VideoCodec{};    // TS only
  std::string AudioCodec{};    // TS only
  double ActualDuration = 0;   // seconds of media in the segment; 0 when it cannot be told
  std::int64_t FirstPTS = 0;   // TS: first PES timestamp or -1; fMP4: see ParseSegment
  std::int64_t LastPTS = 0;    // TS: last PES timestamp or -1; fMP4: the end of the media
  bool PTSContinuity = false;  // TS: no continuity-counter error; fMP4: always true
  std::int64_t Keyframes = 0;
  std::int64_t CCErrors = 0;
  bool StartsWithKeyframe = false;  // TS; fMP4 with an init segment
};

/// An analysis is always present; the error is set only when the container's analyser failed,
/// and the analysis then holds the container name alone.
struct ParseOutcome {
  SegmentAnalysis analysis;
  std::optional<core::Error> error;
};

/// Recognises the container from the first bytes and analyses the whole buffer with it.
///
/// fMP4 with the init segment's reading (`init` not null, and listing a track) is timed by its
/// timing track (TimingTrack) over every fragment, in that track's timescale: FirstPTS is the
/// track's first decode time on the 90 kHz clock and LastPTS the end of its last sample there
/// (-1 both when the track has no tfdt), ActualDuration its summed sample durations, Keyframes
/// and StartsWithKeyframe its sync samples. Without it, durations and the last decode time are
/// taken as 90 kHz ticks and every run's keyframes count. `init` plays no part for TS.
ParseOutcome ParseSegment(Bytes data, const InitInfo* init);
ParseOutcome ParseSegment(Bytes data);

/// "ts" when the first byte is the TS sync byte; "fmp4" when bytes 4 to 7 name a top-level
/// ISO BMFF box; otherwise, and for fewer than 8 bytes, "unknown".
std::string DetectContainer(Bytes data);

/// The segment fields of a TS analyser's reading.
void FoldTS(TSAnalysis&& ts, SegmentAnalysis& a);
/// The segment fields of an fMP4 analyser's reading; `timed` when it read one track.
void FoldFMP4(const FMP4Analysis& mp4, bool timed, SegmentAnalysis& a);

}  // namespace parse
