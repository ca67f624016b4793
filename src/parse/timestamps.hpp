#pragma once

#include <cstdint>

#include "parse/byte_reader.hpp"

// Helpers of the MPEG 90 kHz clock. Every timestamp is a signed count of 90 kHz ticks; -1 means
// that none was seen.
namespace parse {

inline constexpr std::int64_t kPTSClock = 90000;                 // ticks per second
inline constexpr std::int64_t kPTSWrap = std::int64_t{1} << 33;  // a PES timestamp is 33 bits

/// The 33-bit timestamp in the five PTS/DTS bytes of a PES header; prefix and marker bits are
/// not checked. -1 when fewer than five bytes are given.
std::int64_t ParsePTS(Bytes five);

/// The distance from `from` to `to`, corrected for one wrap of the 33-bit clock.
std::int64_t PTSDelta(std::int64_t from, std::int64_t to);

/// Seconds to ticks, truncated toward zero.
std::int64_t SecondsToPTS(double s);

/// A count of `timescale` ticks (an fMP4 decode time) on the 90 kHz clock, truncated; exact for
/// every 64-bit count, saturating at the int64 maximum. -1 for a timescale of 0.
std::int64_t TicksToPTS(std::uint64_t ticks, std::uint32_t timescale);

/// Whether one segment's first timestamp follows the previous segment's last one.
struct PTSContinuityResult {
  std::int64_t PrevLastPTS = -1;
  std::int64_t CurrFirstPTS = -1;
  std::int64_t ExpectedDelta = 0;  // SecondsToPTS of the expected duration
  std::int64_t ActualDelta = 0;    // wrap-corrected; 0 when either timestamp is missing
  bool Continuous = false;         // within tolerance, or either timestamp missing
  double GapMs = 0;                // positive for a gap, negative for an overlap
};

/// Compares the wrap-corrected distance between two timestamps with the expected duration.
/// A negative timestamp counts as missing, which is never reported as a discontinuity.
PTSContinuityResult CheckPTSContinuity(std::int64_t prevLastPTS, std::int64_t currFirstPTS,
                                       double expectedSec, double toleranceMs);

}  // namespace parse
