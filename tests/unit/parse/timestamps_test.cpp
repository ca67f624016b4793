/*
 * Table-driven tests for the 90 kHz timestamp helpers in parse. They cover decoding a 33-bit PTS
 * from five PES header bytes, the signed difference of two PTS values modulo 2^33, and converting
 * seconds and timescale ticks to 90 kHz ticks with truncation and saturation. They also cover the
 * segment continuity check built from those pieces. Each test runs a case array through one
 * function, with SCOPED_TRACE naming the failing case. The continuity expectations assume the
 * delta and seconds conversions behave as their own tests fix them, so a change to either shows up
 * in both places.
 */
#include "parse/timestamps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Size of the 33-bit PTS clock: a PTS runs from 0 to kWrap - 1, and half of it, 2^32, is the
// largest distance PTSDelta reports in either direction.
constexpr std::int64_t kWrap = std::int64_t{1} << 33;
// Ceiling that the conversions and PTSDelta clamp to instead of overflowing.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(ParsePTS, Bytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int64_t want;
  };
  // The single-bit cases fix where the 33 bits sit. Bits 3..1 of the first byte hold bits 32..30,
  // bytes 1-2 hold bits 29..15, and bytes 3-4 hold bits 14..0, each group sitting above a low
  // marker bit. Fewer than five bytes gives -1, and bytes past the fifth are not read.
  const Case cases[] = {
      {"zero", {0x21, 0x00, 0x01, 0x00, 0x01}, 0},
      {"900000", {0x21, 0x00, 0x37, 0x77, 0x41}, 900000},
      // As muxed by ffmpeg, prefix 0011 (PTS followed by DTS).
      {"ffmpeg start", {0x31, 0x00, 0x09, 0x10, 0xA1}, 133200},
      {"largest", {0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, kWrap - 1},
      {"top bit only", {0x29, 0x00, 0x01, 0x00, 0x01}, std::int64_t{1} << 32},
      {"bit 30 only", {0x23, 0x00, 0x01, 0x00, 0x01}, std::int64_t{1} << 30},
      {"bit 15 only", {0x21, 0x00, 0x03, 0x00, 0x01}, std::int64_t{1} << 15},
      {"bit 0 only", {0x21, 0x00, 0x01, 0x00, 0x03}, 1},
      // Prefix and marker bits are not checked.
      {"markers clear", {0x20, 0x00, 0x36, 0x77, 0x40}, 900000},
      {"prefix bits ignored", {0xF1, 0x00, 0x37, 0x77, 0x41}, 900000},
      {"sixth byte ignored", {0x21, 0x00, 0x37, 0x77, 0x41, 0xFF}, 900000},
      {"four bytes", {0x21, 0x00, 0x37, 0x77}, -1},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::ParsePTS(c.bytes), c.want);
  }
}

// PTSDelta returns to - from folded into [-2^32, 2^32]. A raw difference beyond either bound moves
// by one kWrap, and the bounds themselves are kept.
TEST(PTSDelta, WrapCorrection) {
  struct Case {
    const char* name;
    std::int64_t from, to, want;
  };
  // From kWrap - 1000 to 500 the raw difference is 1500 - kWrap, below -2^32, so kWrap is added,
  // giving 1500. In the extreme case the raw difference clamps to kMax64, which is above 2^32 and
  // so loses one kWrap.
  const Case cases[] = {
      {"forward", 900000, 1440000, 540000},
      {"backward", 1440000, 900000, -540000},
      {"same", 5, 5, 0},
      {"one wrap forward", kWrap - 1000, 500, 1500},
      {"one wrap backward", 500, kWrap - 1000, -1500},
      {"exactly half the clock is left alone", 0, std::int64_t{1} << 32, std::int64_t{1} << 32},
      {"exactly minus half is left alone", std::int64_t{1} << 32, 0, -(std::int64_t{1} << 32)},
      {"just past half wraps back", 0, (std::int64_t{1} << 32) + 1,
       (std::int64_t{1} << 32) + 1 - kWrap},
      {"just past minus half wraps forward", (std::int64_t{1} << 32) + 1, 0,
       kWrap - (std::int64_t{1} << 32) - 1},
      {"from the last tick to zero", kWrap - 1, 0, 1},
      // Outside the 33-bit range the difference saturates instead of overflowing.
      {"extreme inputs", std::numeric_limits<std::int64_t>::min(), kMax64, kMax64 - kWrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::PTSDelta(c.from, c.to), c.want);
  }
}

// SecondsToPTS multiplies by 90000 and truncates toward zero, so -0.00001 s (-0.9 ticks) gives 0
// and -1.5 s gives -135000.
TEST(SecondsToPTS, TruncatesTowardZero) {
  struct Case {
    const char* name;
    double seconds;
    std::int64_t want;
  };
  // The one-tick case adds 1e-12 so the product lands above 1 rather than just below it. NaN maps
  // to 0. Infinities and products beyond int64, such as 1e15 s (9e19 ticks), clamp to the int64
  // bounds.
  const Case cases[] = {
      {"zero", 0.0, 0},
      {"six seconds", 6.0, 540000},
      {"one tick", 1.0 / 90000.0 + 1e-12, 1},
      {"fractional tick", 0.00001, 0},
      {"negative fraction", -0.00001, 0},
      {"negative", -1.5, -135000},
      // 2.002 * 90000 comes out just below 180180 in binary floating point.
      {"2.002 truncates", 2.002, 180179},
      {"NaN", std::nan(""), 0},
      {"infinity saturates", std::numeric_limits<double>::infinity(), kMax64},
      {"minus infinity saturates", -std::numeric_limits<double>::infinity(),
       std::numeric_limits<std::int64_t>::min()},
      {"beyond int64 saturates", 1e15, kMax64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::SecondsToPTS(c.seconds), c.want);
  }
}

// Decode times of any 64-bit size in any 32-bit timescale, exact to the truncated tick.
TEST(TicksToPTS, ExactOverTheWholeRange) {
  // Largest tick count: kMaxU64 * 90000 is far wider than 64 bits, yet the expected results are
  // exact truncated quotients.
  constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::uint64_t ticks;
    std::uint32_t timescale;
    std::int64_t want;
  };
  // Each expectation is ticks * 90000 / timescale with the remainder dropped: 25874 at 12800 Hz is
  // 181926.5625, giving 181926, and 96256 at 48 kHz is exactly 180480. The 1 Hz pair brackets the
  // limit: 102481911520608 * 90000 is 9223372036854720000, just under kMax64, and one more tick
  // adds 90000 and saturates. A timescale of 0 returns -1.
  const Case cases[] = {
      {"90 kHz unchanged", 900000, 90000, 900000},
      {"48 kHz AAC segment start", 96256, 48000, 180480},
      {"12800 Hz truncates", 25874, 12800, 181926},
      {"a third of a tick is dropped", 1, 270000, 0},
      {"one tick at 3 Hz", 1, 3, 30000},
      {"2^40 at 48 kHz", std::uint64_t{1} << 40, 48000, 2061584302080},
      {"largest at 10 MHz", kMaxU64, 10000000, 166020696663385964},
      {"largest at 1 GHz", kMaxU64, 1000000000, 1660206966633859},
      {"largest at the largest timescale", kMaxU64, 0xFFFFFFFF, 386547056730000},
      {"2^63 at 1 MHz", std::uint64_t{1} << 63, 1000000, 830103483316929822},
      {"last whole fit at 1 Hz", 102481911520608, 1, 9223372036854720000},
      {"one past it saturates", 102481911520609, 1, kMax64},
      {"past int64 at 90 kHz saturates", (std::uint64_t{1} << 63) + 5, 90000, kMax64},
      {"largest at 90 kHz saturates", kMaxU64, 90000, kMax64},
      {"timescale 0", 900000, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::TicksToPTS(c.ticks, c.timescale), c.want);
  }
}

TEST(CheckPTSContinuity, Tolerance) {
  constexpr std::int64_t kP = 900000;
  struct Case {
    const char* name;
    std::int64_t prev, curr;
    double expectedSec, toleranceMs;
    std::int64_t wantExpected, wantActual;
    bool wantContinuous;
    double wantGapMs;
  };
  // ExpectedDelta is SecondsToPTS(expectedSec), and the tolerance becomes toleranceMs * 90 ticks,
  // truncated, so 100 ms is 9000 ticks. The pair is continuous when the actual delta is within
  // that many ticks of the expected one, bounds included, and GapMs is (actual - expected) / 90. A
  // -1 on either side means a missing timestamp: ActualDelta is 0 and the pair counts as
  // continuous with no gap, whereas 0 is a real PTS. A negative tolerance fails even an exact
  // match.
  const Case cases[] = {
      {"exact", kP, kP + 540000, 6.0, 100, 540000, 540000, true, 0},
      {"gap at the tolerance", kP, kP + 549000, 6.0, 100, 540000, 549000, true, 100},
      {"gap one tick past", kP, kP + 549001, 6.0, 100, 540000, 549001, false, 100.0 + 1.0 / 90},
      {"overlap at the tolerance", kP, kP + 531000, 6.0, 100, 540000, 531000, true, -100},
      {"overlap one tick past", kP, kP + 530999, 6.0, 100, 540000, 530999, false,
       -100.0 - 1.0 / 90},
      {"across the wrap", kWrap - 270000, 270000, 6.0, 100, 540000, 540000, true, 0},
      {"previous missing", -1, 5, 6.0, 100, 540000, 0, true, 0},
      {"current missing", 5, -1, 6.0, 100, 540000, 0, true, 0},
      {"zero is a timestamp", 0, 540000, 6.0, 100, 540000, 540000, true, 0},
      // A fraction of a tick of tolerance is dropped: 0.01 ms is 0.9 ticks.
      {"tolerance truncated", kP, kP + 540001, 6.0, 0.01, 540000, 540001, false, 1.0 / 90},
      {"zero tolerance, exact", kP, kP + 540000, 6.0, 0, 540000, 540000, true, 0},
      {"negative tolerance", kP, kP + 540000, 6.0, -1, 540000, 540000, false, 0},
      // Consecutive TS segments: previous last PES to next first PES is about one frame, not
      // a segment, so the check reports them as not continuous.
      {"last PES to next first", 294480, 313200, 2.0, 100, 180000, 18720, false,
       (18720.0 - 180000.0) / 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::PTSContinuityResult r =
        parse::CheckPTSContinuity(c.prev, c.curr, c.expectedSec, c.toleranceMs);
    EXPECT_EQ(r.PrevLastPTS, c.prev);
    EXPECT_EQ(r.CurrFirstPTS, c.curr);
    EXPECT_EQ(r.ExpectedDelta, c.wantExpected);
    EXPECT_EQ(r.ActualDelta, c.wantActual);
    EXPECT_EQ(r.Continuous, c.wantContinuous);
    EXPECT_DOUBLE_EQ(r.GapMs, c.wantGapMs);
  }
}

TEST(CheckPTSContinuity, ExtremeArgumentsSaturate) {
  struct Case {
    const char* name;
    double expectedSec, toleranceMs;
    std::int64_t wantExpected;
    bool wantContinuous;
    double wantGapMs;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Both timestamps are 5, so ActualDelta is 0 and GapMs is -ExpectedDelta / 90 unless that
  // negation saturates. An infinite tolerance admits the -6000 ms gap of a 6 s expectation against
  // a zero delta. A NaN duration gives an expected delta of 0, so the zero gap is continuous.
  const Case cases[] = {
      // 0 - INT64_MIN does not fit: the difference saturates at the largest gap.
      {"minus infinite duration", -inf, 100, std::numeric_limits<std::int64_t>::min(), false,
       static_cast<double>(kMax64) / 90},
      {"infinite duration", inf, 100, kMax64, false, -static_cast<double>(kMax64) / 90},
      {"NaN duration", std::nan(""), 100, 0, true, 0},
      {"infinite tolerance", 6.0, inf, 540000, true, -6000},
      {"NaN tolerance", 0.0, std::nan(""), 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::PTSContinuityResult r =
        parse::CheckPTSContinuity(5, 5, c.expectedSec, c.toleranceMs);
    EXPECT_EQ(r.ExpectedDelta, c.wantExpected);
    EXPECT_EQ(r.ActualDelta, 0);
    EXPECT_EQ(r.Continuous, c.wantContinuous);
    EXPECT_DOUBLE_EQ(r.GapMs, c.wantGapMs);
  }
}

}  // namespace
