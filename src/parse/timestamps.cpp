#include "parse/timestamps.hpp"

#include <cmath>
#include <limits>

namespace parse {

namespace {

constexpr std::int64_t kHalfWrap = kPTSWrap / 2;

// A double cast to int64 outside its range is undefined behaviour, and the seconds come from
// playlists and flags; out-of-range values saturate and NaN reads as zero.
std::int64_t truncToInt64(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63, exact in a double
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // truncates toward zero
}

std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::int64_t ParsePTS(Bytes five) {
  const auto bytes = ByteReader(five).Peek(5);
  if (!bytes) return -1;
  const Bytes b = *bytes;
  // 3 + 15 + 15 bits, each group followed by a marker bit.
  return (std::int64_t{b[0] & 0x0E} << 29) | (std::int64_t{b[1]} << 22) |
         (std::int64_t{b[2] & 0xFE} << 14) | (std::int64_t{b[3]} << 7) |
         std::int64_t{(b[4] & 0xFE) >> 1};
}

std::int64_t PTSDelta(std::int64_t from, std::int64_t to) {
  const std::int64_t d = saturatingSub(to, from);
  if (d > kHalfWrap) return d - kPTSWrap;
  if (d < -kHalfWrap) return d + kPTSWrap;
  return d;
}

std::int64_t SecondsToPTS(double s) { return truncToInt64(s * static_cast<double>(kPTSClock)); }

std::int64_t TicksToPTS(std::uint64_t ticks, std::uint32_t timescale) {
  if (timescale == 0) return -1;
  // Whole seconds and the rest apart: the rest is below 2^32, so rest * 90000 fits in 64 bits.
  constexpr auto kClock = static_cast<std::uint64_t>(kPTSClock);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t whole = 0;
  if (__builtin_mul_overflow(ticks / timescale, kClock, &whole) || whole > kMax) {
    return std::numeric_limits<std::int64_t>::max();
  }
  const std::uint64_t out = whole + ticks % timescale * kClock / timescale;
  return static_cast<std::int64_t>(out > kMax ? kMax : out);
}

PTSContinuityResult CheckPTSContinuity(std::int64_t prevLastPTS, std::int64_t currFirstPTS,
                                       double expectedSec, double toleranceMs) {
  PTSContinuityResult res;
  res.PrevLastPTS = prevLastPTS;
  res.CurrFirstPTS = currFirstPTS;
  res.ExpectedDelta = SecondsToPTS(expectedSec);
  if (prevLastPTS < 0 || currFirstPTS < 0) {
    res.Continuous = true;
    return res;
  }
  res.ActualDelta = PTSDelta(prevLastPTS, currFirstPTS);
  const std::int64_t diff = saturatingSub(res.ActualDelta, res.ExpectedDelta);
  res.GapMs = static_cast<double>(diff) / 90.0;
  const std::int64_t tolerance = truncToInt64(toleranceMs * 90.0);
  // Written without abs(), which overflows on the most negative difference.
  res.Continuous = tolerance >= 0 && diff <= tolerance && diff >= -tolerance;
  return res;
}

}  // namespace parse
