#include "parse/fmp4.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_readings.hpp"

namespace {

using Buf = std::vector<std::uint8_t>;
using parse::FMP4Analysis;
using parse::FMP4Parser;

Buf Cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf Repeat(const Buf& part, int times) {
  Buf out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void ExpectAnalysis(const FMP4Analysis& got, const FMP4Analysis& want) {
  EXPECT_DOUBLE_EQ(got.Duration, want.Duration);
  EXPECT_EQ(got.BaseDecodeTime, want.BaseDecodeTime);
  EXPECT_EQ(got.Timescale, want.Timescale);
  EXPECT_EQ(got.SampleCount, want.SampleCount);
  EXPECT_EQ(got.Keyframes, want.Keyframes);
  EXPECT_EQ(got.HasMoof, want.HasMoof);
  EXPECT_EQ(got.HasMdat, want.HasMdat);
  EXPECT_EQ(got.TrackID, want.TrackID);
}

FMP4Analysis MustParse(const Buf& data, std::uint32_t timescale = 90000) {
  auto r = FMP4Parser(timescale).Parse(data);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  return r.value_or(FMP4Analysis{});
}

// One video fragment; the offsets on the right are where each line starts.
const Buf kFragment = {
    0x00, 0x00, 0x00, 0x10, 's',  's',  't',  'p',   // 0   styp, 16 bytes
    'm',  's',  'd',  'h',  0x00, 0x00, 0x00, 0x00,  // 8   brand msdh, minor version 0
    0x00, 0x00, 0x00, 0x70, 'm',  'o',  'o',  'f',   // 16  moof, 112 bytes
    0x00, 0x00, 0x00, 0x10, 'm',  'f',  'h',  'd',   // 24  mfhd, 16 bytes
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,  // 32  version 0, sequence_number 7
    0x00, 0x00, 0x00, 0x58, 't',  'r',  'a',  'f',   // 40  traf, 88 bytes
    0x00, 0x00, 0x00, 0x18, 't',  'f',  'h',  'd',   // 48  tfhd, 24 bytes
    0x00, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01,  // 56  flags 0x20028, track_ID 1
    0x00, 0x00, 0x0B, 0xB8, 0x01, 0x01, 0x00, 0x00,  // 64  default duration 3000, flags non-sync
    0x00, 0x00, 0x00, 0x14, 't',  'f',  'd',  't',   // 72  tfdt, 20 bytes
    0x01, 0x00, 0x00, 0x00,                          // 80  version 1
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // 84  baseMediaDecodeTime 2^32
    0x00, 0x00, 0x00, 0x24, 't',  'r',  'u',  'n',   // 92  trun, 36 bytes
    0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 0x00, 0x03,  // 100 flags 0x205, sample_count 3
    0x00, 0x00, 0x00, 0x88, 0x02, 0x00, 0x00, 0x00,  // 108 data_offset, first flags: sync
    0x00, 0x00, 0x00, 0x01,                          // 116 sample_size 1
    0x00, 0x00, 0x00, 0x01,                          // 120 sample_size 1
    0x00, 0x00, 0x00, 0x01,                          // 124 sample_size 1
    0x00, 0x00, 0x00, 0x0B, 'm',  'd',  'a',  't',   // 128 mdat, 11 bytes
    0xAA, 0xBB, 0xCC,                                // 136 media data
};

constexpr FMP4Analysis kFragmentReading{.Duration = 9000.0 / 90000,
                                        .BaseDecodeTime = 1LL << 32,
                                        .Timescale = 90000,
                                        .SampleCount = 3,
                                        .Keyframes = 1,
                                        .HasMoof = true,
                                        .HasMdat = true,
                                        .TrackID = 1};

constexpr FMP4Analysis kNothing{.Timescale = 90000};

TEST(FMP4Parser, ReadsAWholeFragment) { ExpectAnalysis(MustParse(kFragment), kFragmentReading); }

TEST(FMP4Parser, CutOrCorruptedFragment) {
  struct Case {
    const char* name;
    std::size_t length;                                     // bytes kept from the front
    std::vector<std::pair<std::size_t, std::uint8_t>> set;  // offset, new value
    FMP4Analysis want;
    std::string error = "";  // when the parse fails
  };
  FMP4Analysis noMdat = kFragmentReading;
  noMdat.HasMdat = false;
  FMP4Analysis noTfhd = kFragmentReading;
  noTfhd.Duration = 0;
  noTfhd.TrackID = 0;
  FMP4Analysis noFirstFlags = kFragmentReading;
  noFirstFlags.Keyframes = 0;
  FMP4Analysis tfdtV0 = kFragmentReading;
  tfdtV0.BaseDecodeTime = 1;
  FMP4Analysis onlyMdat = kNothing;
  onlyMdat.HasMdat = true;
  FMP4Analysis emptyMoof = onlyMdat;
  emptyMoof.HasMoof = true;
  // The sizes run out after three samples; the position then sits exactly at the end, which
  // is not past it, so a fourth sample takes the default duration before the walk stops.
  FMP4Analysis lyingCount = kFragmentReading;
  lyingCount.SampleCount = 0xFFFFFFFF;
  lyingCount.Duration = 12000.0 / 90000;

  const std::size_t all = kFragment.size();
  const Case cases[] = {
      {"intact", all, {}, kFragmentReading},
      {"mdat cut by one byte", all - 1, {}, noMdat},
      {"mdat header only, cut", 135, {}, noMdat},
      {"moof cut by one byte", 127, {}, kNothing},
      {"moof one byte past the end", 128, {{19, 0x71}}, kNothing},
      // The mdat is then a box inside the moof, where it is not looked for.
      {"moof size 0 runs to the end", all, {{19, 0x00}}, noMdat},
      // Its 64-bit size is then the mfhd's header bytes, far past the end.
      {"moof size 1", all, {{19, 0x01}}, kNothing},
      {"moof size 7", all, {{19, 0x07}}, {}, "box at offset 16: size 7 below header"},
      {"styp size 0 hides the rest", all, {{3, 0x00}}, kNothing},
      {"traf runs past its moof", all, {{43, 0x59}}, emptyMoof},
      {"traf size below 8", all, {{43, 0x04}}, {}, "box at offset 40: size 4 below header"},
      // The tfdt and the trun are then inside the tfhd.
      {"tfhd size 0 runs to the end of its traf",
       all,
       {{51, 0x00}},
       {.Timescale = 90000, .HasMoof = true, .HasMdat = true, .TrackID = 1}},
      {"tfhd renamed", all, {{52, 'x'}}, noTfhd},
      {"moof renamed", all, {{20, 'M'}}, onlyMdat},
      {"trun without first-sample flags", all, {{103, 0x01}}, noFirstFlags},
      {"first-sample flags non-sync", all, {{112, 0x01}, {113, 0x01}}, noFirstFlags},
      {"tfdt version 0", all, {{80, 0x00}}, tfdtV0},
      {"sample_count beyond the sizes",
       all,
       {{104, 0xFF}, {105, 0xFF}, {106, 0xFF}, {107, 0xFF}},
       lyingCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buf data(kFragment.begin(), kFragment.begin() + static_cast<std::ptrdiff_t>(c.length));
    for (auto [at, value] : c.set) data.at(at) = value;
    if (c.error.empty()) {
      ExpectAnalysis(MustParse(data), c.want);
      continue;
    }
    const auto r = FMP4Parser().Parse(data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), c.error);
    EXPECT_EQ(r.error().Kind(), core::ErrorKind::kParse);
  }
}

TEST(FMP4Parser, EveryCutOfTheFragment) {
  // Up to the end of the moof nothing is read; from there only the mdat is missing.
  for (std::size_t n = 8; n <= kFragment.size(); ++n) {
    SCOPED_TRACE(n);
    const Buf data(kFragment.begin(), kFragment.begin() + static_cast<std::ptrdiff_t>(n));
    FMP4Analysis want = n < 128 ? kNothing : kFragmentReading;
    want.HasMdat = n == kFragment.size();
    ExpectAnalysis(MustParse(data), want);
  }
}

TEST(FMP4Parser, TooShort) {
  for (std::size_t n : {0, 1, 7}) {
    SCOPED_TRACE(n);
    const Buf data(kFragment.begin(), kFragment.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = FMP4Parser().Parse(data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), "data too short for fMP4");
    EXPECT_EQ(r.error().Kind(), core::ErrorKind::kParse);
  }
}

// A moof holding one traf whose children are `body`; sizes are worked out here so that the
// cases below can stay about the boxes that matter.
Buf Moof(const Buf& body) {
  const auto be32 = [](std::size_t v) {
    return Buf{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  return Cat({be32(body.size() + 16),
              {'m', 'o', 'o', 'f'},  // moof
              be32(body.size() + 8),
              {'t', 'r', 'a', 'f'},  // traf
              body});
}

TEST(FMP4Parser, TrackFragments) {
  // tfhd: track 1, default duration 3000 and nothing else.
  const Buf tfhd3000 = {
      0x00, 0x00, 0x00, 0x14, 't',  'f',  'h',  'd',   // tfhd, 20 bytes
      0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,  // flags 0x8, track_ID 1
      0x00, 0x00, 0x0B, 0xB8,                          // default duration 3000
  };
  struct Case {
    const char* name;
    Buf data;
    FMP4Analysis want;
    std::uint32_t timescale = 90000;
  };
  const Case cases[] = {
      {"styp alone",
       {
           0x00, 0x00, 0x00, 0x08, 's', 't', 'y', 'p',  // styp, 8 bytes
       },
       kNothing},
      {"box of size 0 runs to the end",
       Cat({{
                0x00, 0x00, 0x00, 0x00, 'f', 'r', 'e', 'e',  // free, size 0: to the end
            },
            Moof(tfhd3000)}),
       kNothing},
      {"box of size 1 takes the 64-bit size",
       Cat({{
                0x00, 0x00, 0x00, 0x01, 'f', 'r', 'e', 'e',      // free, size 1: 64-bit size
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,  // largesize 16
            },
            Moof(tfhd3000)}),
       {.Timescale = 90000, .HasMoof = true, .TrackID = 1}},
      {"unknown boxes are stepped over",
       Cat({{
                0x00, 0x00, 0x00, 0x0C, 's',  'i',  'd', 'x',   // sidx, 12 bytes
                0x01, 0x02, 0x03, 0x04,                         // (content not read)
                0x00, 0x00, 0x00, 0x08, 0xFF, 0x00, 'z', 0x7F,  // a type that is not text
            },
            Moof(tfhd3000)}),
       {.Timescale = 90000, .HasMoof = true, .TrackID = 1}},
      {"boxes inside mdat are media data",
       Cat({{
                0x00, 0x00, 0x00, 0x24, 'm', 'd', 'a', 't',  // mdat, 36 bytes
                0x00, 0x00, 0x00, 0x1C, 't', 'r', 'a', 'f',  // what looks like a traf, 28 bytes
            },
            tfhd3000}),
       {.Timescale = 90000, .HasMdat = true}},
      {"empty mdat at the very end",
       {
           0x00, 0x00, 0x00, 0x08, 's', 't', 'y', 'p',  // styp, 8 bytes
           0x00, 0x00, 0x00, 0x08, 'm', 'd', 'a', 't',  // mdat, 8 bytes
       },
       {.Timescale = 90000, .HasMdat = true}},
      {"durations from the run",
       Moof({
           0x00, 0x00, 0x00, 0x1C, 't',  'r',  'u',  'n',   // trun, 28 bytes
           0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03,  // flags 0x100, sample_count 3
           0x00, 0x00, 0x0B, 0xB8,                          // duration 3000
           0x00, 0x00, 0x0B, 0xB8,                          // duration 3000
           0x00, 0x00, 0x0B, 0xBB,                          // duration 3003
       }),
       {.Duration = 9003.0 / 90000, .Timescale = 90000, .SampleCount = 3, .HasMoof = true}},
      {"default duration times sample_count",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x10, 't', 'r', 'u', 'n',    // trun, 16 bytes
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 60,  // no flags, sample_count 60
                 }})),
       {.Duration = 2.0, .Timescale = 90000, .SampleCount = 60, .HasMoof = true, .TrackID = 1}},
      {"largest sample_count",
       Moof(Cat(
           {tfhd3000,
            {
                0x00, 0x00, 0x00, 0x10, 't', 'r', 'u', 'n',      // trun, 16 bytes
                0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // no flags, sample_count 2^32-1
            }})),
       {.Duration = 4294967295.0 * 3000 / 90000,
        .Timescale = 90000,
        .SampleCount = 4294967295,
        .HasMoof = true,
        .TrackID = 1}},
      {"per-sample durations win over the default",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x18, 't',  'r',  'u',  'n',   // trun, 24 bytes
                     0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02,  // flags 0x100, sample_count 2
                     0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // durations 1, 2
                 }})),
       {.Duration = 3.0 / 90000,
        .Timescale = 90000,
        .SampleCount = 2,
        .HasMoof = true,
        .TrackID = 1}},
      {"missing last duration takes the default",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x14, 't',  'r',  'u',  'n',   // trun, 20 bytes
                     0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03,  // flags 0x100, sample_count 3
                     0x00, 0x00, 0x00, 0x01,                          // duration 1, then nothing
                 }})),
       {.Duration = 3001.0 / 90000,
        .Timescale = 90000,
        .SampleCount = 3,
        .HasMoof = true,
        .TrackID = 1}},
      {"data offset past a short run: no samples walked",
       Moof(Cat(
           {tfhd3000,
            {
                0x00, 0x00, 0x00, 0x10, 't', 'r', 'u', 'n',      // trun, 16 bytes
                0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05,  // flags 0x1, count 5, no offset
            }})),
       {.Timescale = 90000, .SampleCount = 5, .HasMoof = true, .TrackID = 1}},
      {"half a duration field takes the default once",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x17, 't',  'r',  'u',  'n',   // trun, 23 bytes
                     0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05,  // flags 0x100, sample_count 5
                     0x00, 0x00, 0x00, 0x01,                          // duration 1
                     0x00, 0x00, 0x00,                                // 3 bytes of a duration
                 }})),
       {.Duration = 3001.0 / 90000,
        .Timescale = 90000,
        .SampleCount = 5,
        .HasMoof = true,
        .TrackID = 1}},
      {"every per-sample field",
       Moof({
           0x00, 0x00, 0x00, 0x30, 't',  'r',  'u',  'n',   // trun, 48 bytes
           0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x02,  // flags 0xF00, sample_count 2
           0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x63,  // duration 10, size 99
           0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // flags sync, composition offset 5
           0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x63,  // duration 20, size 99
           0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFB,  // flags non-sync, offset -5
       }),
       {.Duration = 30.0 / 90000,
        .Timescale = 90000,
        .SampleCount = 2,
        .Keyframes = 1,
        .HasMoof = true}},
      {"a later run replaces the duration, even with 0",
       Moof({
           0x00, 0x00, 0x00, 0x14, 't',  'r',  'u',  'n',   // trun, 20 bytes
           0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01,  // flags 0x100, sample_count 1
           0x00, 0x00, 0x0B, 0xB8,                          // duration 3000
           0x00, 0x00, 0x00, 0x10, 't',  'r',  'u',  'n',   // trun, 16 bytes
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no flags, sample_count 0
       }),
       {.Timescale = 90000, .HasMoof = true}},
      {"run before its tfhd sees no defaults",
       Moof(Cat({{
                     0x00, 0x00, 0x00, 0x10, 't', 'r', 'u', 'n',    // trun, 16 bytes
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 60,  // no flags, sample_count 60
                 },
                 tfhd3000})),
       {.Timescale = 90000, .SampleCount = 60, .HasMoof = true, .TrackID = 1}},
      {"short run is ignored",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x0F, 't', 'r', 'u', 'n',  // trun, 15 bytes
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 60,      // sample_count cut
                 }})),
       {.Timescale = 90000, .HasMoof = true, .TrackID = 1}},
      {"short tfhd resets the defaults and keeps the track",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x0F, 't',  'f',  'h',  'd',  // tfhd, 15 bytes
                     0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x07,       // track_ID cut
                     0x00, 0x00, 0x00, 0x10, 't',  'r',  'u',  'n',  // trun, 16 bytes
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 60,   // no flags, sample_count 60
                 }})),
       {.Timescale = 90000, .SampleCount = 60, .HasMoof = true, .TrackID = 1}},
      {"tfhd with every optional field",
       Moof({
           0x00, 0x00, 0x00, 0x28, 't',  'f',  'h',  'd',   // tfhd, 40 bytes
           0x00, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x09,  // flags 0x3B, track_ID 9
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,  // base_data_offset
           0x00, 0x00, 0x00, 0x01,                          // sample_description_index 1
           0x00, 0x00, 0x02, 0x00,                          // default duration 512
           0x00, 0x00, 0x04, 0x00,                          // default size
           0x00, 0x00, 0x00, 0x00,                          // default flags
           0x00, 0x00, 0x00, 0x10, 't',  'r',  'u',  'n',   // trun, 16 bytes
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // no flags, sample_count 2
       }),
       {.Duration = 1024.0 / 90000,
        .Timescale = 90000,
        .SampleCount = 2,
        .HasMoof = true,
        .TrackID = 9}},
      {"tfhd duration flag without the bytes",
       Moof({
           0x00, 0x00, 0x00, 0x10, 't',  'f',  'h',  'd',   // tfhd, 16 bytes
           0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04,  // flags 0x8, track_ID 4, no duration
           0x00, 0x00, 0x00, 0x10, 't',  'r',  'u',  'n',   // trun, 16 bytes
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // no flags, sample_count 2
       }),
       {.Timescale = 90000, .SampleCount = 2, .HasMoof = true, .TrackID = 4}},
      {"tfdt version 1 too short for 64 bits",
       Moof({
           0x00, 0x00, 0x00, 0x10, 't', 'f', 'd', 't',      // tfdt, 16 bytes
           0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5F, 0x90,  // version 1, 32-bit value 90000
       }),
       {.BaseDecodeTime = 90000, .Timescale = 90000, .HasMoof = true}},
      {"tfdt version 1, 64 bits",
       Moof({
           0x00, 0x00, 0x00, 0x14, 't',  'f',  'd',  't',   // tfdt, 20 bytes
           0x01, 0x00, 0x00, 0x00,                          // version 1
           0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x5F, 0x90,  // 2 * 2^32 + 90000
       }),
       {.BaseDecodeTime = (2LL << 32) + 90000, .Timescale = 90000, .HasMoof = true}},
      {"tfdt version 2 reads 32 bits",
       Moof({
           0x00, 0x00, 0x00, 0x14, 't',  'f',  'd',  't',   // tfdt, 20 bytes
           0x02, 0x00, 0x00, 0x00,                          // version 2
           0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF,  // 7, then trailing bytes
       }),
       {.BaseDecodeTime = 7, .Timescale = 90000, .HasMoof = true}},
      {"tfdt version 0 ignores bytes after 32 bits",
       Moof({
           0x00, 0x00, 0x00, 0x14, 't',  'f',  'd',  't',   // tfdt, 20 bytes
           0x00, 0x00, 0x00, 0x00,                          // version 0
           0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF,  // 7, then trailing bytes
       }),
       {.BaseDecodeTime = 7, .Timescale = 90000, .HasMoof = true}},
      {"short tfdt leaves the decode time",
       Moof({
           0x00, 0x00, 0x00, 0x10, 't',  'f',  'd',  't',   // tfdt, 16 bytes
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // version 0, time 5
           0x00, 0x00, 0x00, 0x0F, 't',  'f',  'd',  't',   // tfdt, 15 bytes
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,        // time cut
       }),
       {.BaseDecodeTime = 5, .Timescale = 90000, .HasMoof = true}},
      {"timescale 0 gives no duration",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x10, 't', 'r', 'u', 'n',    // trun, 16 bytes
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 60,  // no flags, sample_count 60
                 }})),
       {.SampleCount = 60, .HasMoof = true, .TrackID = 1},
       0},
      {"own timescale",
       Moof(Cat({tfhd3000,
                 {
                     0x00, 0x00, 0x00, 0x10, 't', 'r', 'u', 'n',    // trun, 16 bytes
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 60,  // no flags, sample_count 60
                 }})),
       {.Duration = 180.0, .Timescale = 1000, .SampleCount = 60, .HasMoof = true, .TrackID = 1},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAnalysis(MustParse(c.data, c.timescale), c.want);
  }
}

TEST(FMP4Parser, Keyframes) {
  // A moof whose one run has these flags, n samples and the given fields after its header.
  const auto trun = [](std::uint32_t flags, std::uint8_t n, const Buf& fields) {
    const std::size_t size = 16 + fields.size();
    return Moof(Cat({{0x00, 0x00, 0x00, static_cast<std::uint8_t>(size), 't', 'r', 'u', 'n'},
                     {0x00, 0x00, static_cast<std::uint8_t>(flags >> 8),
                      static_cast<std::uint8_t>(flags), 0x00, 0x00, 0x00, n},
                     fields}));
  };
  const Buf sync = {0x02, 0x00, 0x00, 0x00};     // depends on nothing
  const Buf nonSync = {0x01, 0x01, 0x00, 0x00};  // depends on others, non-sync
  const Buf zero = {0x00, 0x00, 0x00, 0x00};     // all clear: sync
  struct Case {
    const char* name;
    Buf data;
    std::int64_t keyframes;
  };
  const Case cases[] = {
      {"first-sample flags not counted twice", trun(0x404, 30, Cat({sync, Repeat(nonSync, 30)})),
       1},
      {"first sample counted once when both say sync",
       trun(0x404, 3, Cat({sync, sync, sync, sync})), 3},
      {"first-sample flags override the first sample's own",
       trun(0x404, 3, Cat({nonSync, sync, nonSync, sync})), 1},
      {"explicit zero flags are all keyframes", trun(0x400, 30, Repeat(zero, 30)), 30},
      {"per-sample flags alone", trun(0x400, 3, Cat({sync, nonSync, sync})), 2},
      {"every per-sample field",
       trun(0xF00, 2,
            Cat({
                {0, 0, 0, 1, 0, 0, 0, 9, 0x01, 0x01, 0, 0, 0, 0, 0, 0},  // dur, size, non-sync, cts
                {0, 0, 0, 1, 0, 0, 0, 9, 0x02, 0x00, 0, 0, 0, 0, 0, 0},  // dur, size, sync, cts
            })),
       1},
      {"no flags anywhere: not classified", trun(0x000, 30, {}), 0},
      {"first-sample flags alone", trun(0x004, 30, sync), 1},
      {"first-sample flags of an empty run", trun(0x004, 0, sync), 0},
      {"first-sample flags cut off", trun(0x004, 1, {}), 0},
      {"flags beyond the run are not read", trun(0x400, 30, Repeat(sync, 2)), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MustParse(c.data).Keyframes, c.keyframes);
  }
}

TEST(FMP4Parser, DefaultFlagsDoNotClassify) {
  const Buf data = Moof({
      0x00, 0x00, 0x00, 0x14, 't',  'f',  'h',  'd',   // tfhd, 20 bytes
      0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01,  // flags 0x20, track_ID 1
      0x02, 0x00, 0x00, 0x00,                          // default flags: sync
      0x00, 0x00, 0x00, 0x10, 't',  'r',  'u',  'n',   // trun, 16 bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // no flags, sample_count 5
  });
  EXPECT_EQ(MustParse(data).Keyframes, 0);
}

TEST(FMP4Parser, LastTrackFragmentWins) {
  const Buf data = {
      0x00, 0x00, 0x00, 0x8C, 'm',  'o',  'o',  'f',   // moof, 140 bytes
      0x00, 0x00, 0x00, 0x44, 't',  'r',  'a',  'f',   // traf, 68 bytes: video
      0x00, 0x00, 0x00, 0x18, 't',  'f',  'h',  'd',   // tfhd, 24 bytes
      0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x01,  // flags 0x28, track_ID 1
      0x00, 0x00, 0x0E, 0x10, 0x01, 0x01, 0x00, 0x00,  // duration 3600, flags non-sync
      0x00, 0x00, 0x00, 0x10, 't',  'f',  'd',  't',   // tfdt, 16 bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x5F, 0x90,  // version 0, 90000
      0x00, 0x00, 0x00, 0x14, 't',  'r',  'u',  'n',   // trun, 20 bytes
      0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x19,  // flags 0x4, sample_count 25
      0x02, 0x00, 0x00, 0x00,                          // first flags: sync
      0x00, 0x00, 0x00, 0x40, 't',  'r',  'a',  'f',   // traf, 64 bytes: audio
      0x00, 0x00, 0x00, 0x10, 't',  'f',  'h',  'd',   // tfhd, 16 bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // no flags, track_ID 2
      0x00, 0x00, 0x00, 0x10, 't',  'f',  'd',  't',   // tfdt, 16 bytes
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00,  // version 0, 49152
      0x00, 0x00, 0x00, 0x18, 't',  'r',  'u',  'n',   // trun, 24 bytes
      0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01,  // flags 0x500, sample_count 1
      0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00,  // duration 1024, flags sync
  };
  ExpectAnalysis(MustParse(data), {.Duration = 1024.0 / 90000,
                                   .BaseDecodeTime = 49152,
                                   .Timescale = 90000,
                                   .SampleCount = 1,
                                   .Keyframes = 2,
                                   .HasMoof = true,
                                   .TrackID = 2});
}

TEST(IsKeyframe, Flags) {
  struct Case {
    std::uint32_t flags;
    bool want;
  };
  const Case cases[] = {
      {0x00000000, true},   // nothing said: sync
      {0x02000000, true},   // depends on nothing
      {0x02010000, true},   // depends on nothing, though marked non-sync
      {0x01000000, true},   // depends on others but not marked non-sync
      {0x01010000, false},  // depends on others, non-sync
      {0x00010000, false},  // unknown dependency, non-sync
      {0x03010000, false},  // reserved dependency value, non-sync
      {0xFDFFFFFF, false},  // depends on others, every other bit set
      {0x0E010000, true},   // bits above the dependency field are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    EXPECT_EQ(parse::IsKeyframe(c.flags), c.want);
  }
}

// --- Real fragments made by tests/fixtures/fmp4/make.sh, checked against ffprobe's readings.

Buf ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::filesystem::path kFixtures = std::filesystem::path(QUORVEL_FIXTURES) / "fmp4";

using testsupport::Reading;

std::vector<Reading> ReadingsFor(const std::string& file) {
  return testsupport::ReadingsFor(kFixtures / "readings.txt", file);
}

std::int64_t Num(const Reading& r, const std::string& key) {
  return testsupport::ReadingNum(r, key);
}

TEST(FMP4Parser, RealFragments) {
  struct Case {
    const char* file;
    const char* init;
    // Tracks whose runs carry sample flags; the AAC run has none, so its samples are not
    // classified even though ffprobe marks every one as a keyframe.
    std::vector<int> flaggedStreams;
  };
  const Case cases[] = {
      {"h264_0.m4s", "h264_init.mp4", {0}},
      {"h264_1.m4s", "h264_init.mp4", {0}},
      {"av_1.m4s", "av_init.mp4", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<Reading> tracks = ReadingsFor(c.file);
    const std::vector<Reading> inits = ReadingsFor(c.init);
    ASSERT_FALSE(tracks.empty());
    ASSERT_EQ(inits.size(), tracks.size());
    const Reading& last = tracks.back();
    std::int64_t keyframes = 0;
    for (int s : c.flaggedStreams) keyframes += Num(tracks.at(s), "keyframes");

    const FMP4Analysis got = MustParse(ReadFile(kFixtures / c.file));
    // Every run is read in 90 kHz ticks, whatever the track's own timescale.
    ExpectAnalysis(got, {.Duration = static_cast<double>(Num(last, "ticks")) / 90000,
                         .BaseDecodeTime = Num(last, "first_dts"),
                         .Timescale = 90000,
                         .SampleCount = Num(last, "samples"),
                         .Keyframes = keyframes,
                         .HasMoof = true,
                         .HasMdat = true,
                         .TrackID = static_cast<std::uint32_t>(Num(inits.back(), "track_id"))});
  }
}

TEST(FMP4Parser, RealFragmentsFollowOn) {
  const FMP4Analysis first = MustParse(ReadFile(kFixtures / "h264_0.m4s"));
  const FMP4Analysis second = MustParse(ReadFile(kFixtures / "h264_1.m4s"));
  EXPECT_EQ(second.BaseDecodeTime,
            first.BaseDecodeTime + std::llround(first.Duration * first.Timescale));
}

TEST(FMP4Parser, EveryCutOfARealFragment) {
  const Buf full = ReadFile(kFixtures / "h264_1.m4s");
  const FMP4Analysis whole = MustParse(full);
  // styp 24 + sidx 52 + moof 204 in front of the mdat.
  constexpr std::size_t kMoofEnd = 24 + 52 + 204;
  ASSERT_GT(full.size(), kMoofEnd);
  for (std::size_t n = 8; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    const Buf data(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    FMP4Analysis want = n < kMoofEnd ? kNothing : whole;
    want.HasMdat = false;
    ExpectAnalysis(MustParse(data), want);
  }
}

TEST(FMP4Parser, SampleStream) {
  const std::filesystem::path root =
      std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples/sample-stream/fmp4";
  struct Case {
    const char* variant;
    bool video;
  };
  const Case cases[] = {{"240p", true}, {"360p", true}, {"480p", true}, {"audio", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    std::vector<std::filesystem::path> segments;
    for (const auto& e : std::filesystem::directory_iterator(root / c.variant)) {
      if (e.path().extension() == ".m4s") segments.push_back(e.path());
    }
    std::sort(segments.begin(), segments.end());
    ASSERT_GE(segments.size(), 2u);
    std::int64_t expectedStart = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      SCOPED_TRACE(segments[i].filename().string());
      const FMP4Analysis a = MustParse(ReadFile(segments[i]));
      EXPECT_TRUE(a.HasMoof);
      EXPECT_TRUE(a.HasMdat);
      EXPECT_GT(a.SampleCount, 0);
      EXPECT_GT(a.Duration, 0);
      // Each fragment starts where the one before it ended.
      if (i > 0) {
        EXPECT_EQ(a.BaseDecodeTime, expectedStart);
      }
      expectedStart = a.BaseDecodeTime + std::llround(a.Duration * 90000);
      if (c.video) {
        EXPECT_GE(a.Keyframes, 1);
      }
    }
  }
}

}  // namespace
