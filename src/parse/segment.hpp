#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

namespace parse {

/// The container-independent reading of one media segment. Timestamps are 90 kHz ticks.
struct SegmentAnalysis {
  std::string Container{};     // "ts", "fmp4" or "unknown"
  std::int64_t VideoPID = 0;   // TS only: -1 when the PMT names no known video stream
  std::int64_t AudioPID = 0;   // TS only: -1 when the PMT names no known audio stream
  std::string VideoCodec{};    // TS only
  std::string AudioCodec{};    // TS only
  double ActualDuration = 0;   // seconds of media in the segment; 0 when it cannot be told
  std::int64_t FirstPTS = 0;   // TS: first PES timestamp or -1; fMP4: base media decode time
  std::int64_t LastPTS = 0;    // TS: last PES timestamp or -1; fMP4: decode time + duration
  bool PTSContinuity = false;  // TS: no continuity-counter error; fMP4: always true
  std::int64_t Keyframes = 0;
  std::int64_t CCErrors = 0;
  bool StartsWithKeyframe = false;  // TS only
};

/// An analysis is always present; the error is set only when the container's analyser failed,
/// and the analysis then holds the container name alone.
struct ParseOutcome {
  SegmentAnalysis analysis;
  std::optional<core::Error> error;
};

/// Recognises the container from the first bytes and analyses the whole buffer with it.
ParseOutcome ParseSegment(Bytes data);

/// "ts" when the first byte is the TS sync byte; "fmp4" when bytes 4 to 7 name a top-level
/// ISO BMFF box; otherwise, and for fewer than 8 bytes, "unknown".
std::string DetectContainer(Bytes data);

}  // namespace parse
