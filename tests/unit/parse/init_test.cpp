/*
 * Checks parse::ParseInit, which reads an init segment's box tree into an InitInfo, against
 * hand-built bytes and against fixture files. The hand-built input is either kInit, a fixed
 * single-track segment that each case patches or cuts, or trees assembled from Box, Tkhd, Mdhd,
 * Stsd and Media. Results go through MustParse and ExpectInfo, which compare only the five summary
 * fields; the per-track list is checked only in the tests on av_init.mp4. The cases pin down the
 * rules: only data under the moov is read, each field keeps the value from the last box that sets
 * it, and boxes that are cut or run past their parent are dropped without error. Input under 8
 * bytes, or a box size smaller than its header, fails instead.
 */
#include "parse/init.hpp"

#include <gtest/gtest.h>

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

namespace {

using Buf = std::vector<std::uint8_t>;
using parse::InitInfo;

// Joins the parts end to end in the given order, so nested Box calls can build a whole tree in one
// expression.
Buf Cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box around `payload`, for the containers; the leaves below are spelled out byte by byte.
Buf Box(const char (&type)[5], const Buf& payload) {
  // The size counts the 8-byte header plus the payload and is written big-endian: a 16-byte
  // payload gives size 24, bytes 00 00 00 18, then the four type characters.
  const std::size_t size = payload.size() + 8;
  return Cat({{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
               static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
               static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])},
              payload});
}

// Compares only the five summary fields and leaves Tracks out, so hand-built cases need not
// describe per-track data.
void ExpectInfo(const InitInfo& got, const InitInfo& want) {
  EXPECT_EQ(got.Timescale, want.Timescale);
  EXPECT_EQ(got.TrackID, want.TrackID);
  EXPECT_EQ(got.Codec, want.Codec);
  EXPECT_EQ(got.Width, want.Width);
  EXPECT_EQ(got.Height, want.Height);
}

InitInfo MustParse(const Buf& data) {
  auto r = parse::ParseInit(data);
  // gtest streams the message only when the check fails, so error() is reached only on a failed
  // parse; the default InitInfo returned then lets the caller's comparison run and report as well.
  EXPECT_TRUE(r.has_value()) << r.error().what();
  return r.value_or(InitInfo{});
}

// One video track; the offsets on the right are where each line starts.
const Buf kInit = {
    0x00, 0x00, 0x00, 0x10, 'f',  't',  'y',  'p',   // 0   ftyp, 16 bytes
    'i',  's',  'o',  '6',  0x00, 0x00, 0x02, 0x00,  // 8   brand iso6, minor version 512
    0x00, 0x00, 0x00, 0xD8, 'm',  'o',  'o',  'v',   // 16  moov, 216 bytes
    0x00, 0x00, 0x00, 0x1C, 'm',  'v',  'h',  'd',   // 24  mvhd, 28 bytes
    0x00, 0x00, 0x00, 0x00,                          // 32  version 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 36  creation, modification times
    0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00,  // 44  timescale 1000, duration 0
    0x00, 0x00, 0x00, 0xB4, 't',  'r',  'a',  'k',   // 52  trak, 180 bytes
    0x00, 0x00, 0x00, 0x5C, 't',  'k',  'h',  'd',   // 60  tkhd, 92 bytes
    0x00, 0x00, 0x00, 0x03,                          // 68  version 0, flags 3
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 72  creation, modification times
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // 80  track_ID 1, reserved
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 88  duration, reserved
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 96  reserved, layer, alternate_group
    0x00, 0x00, 0x00, 0x00,                          // 104 volume, reserved
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 108 matrix: identity
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 116
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 124
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 132
    0x40, 0x00, 0x00, 0x00,                          // 140
    0x05, 0x00, 0x00, 0x00, 0x02, 0xD0, 0x00, 0x00,  // 144 width 1280.0, height 720.0
    0x00, 0x00, 0x00, 0x50, 'm',  'd',  'i',  'a',   // 152 mdia, 80 bytes
    0x00, 0x00, 0x00, 0x20, 'm',  'd',  'h',  'd',   // 160 mdhd, 32 bytes
    0x00, 0x00, 0x00, 0x00,                          // 168 version 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 172 creation, modification times
    0x00, 0x01, 0x5F, 0x90, 0x00, 0x00, 0x00, 0x00,  // 180 timescale 90000, duration 0
    0x55, 0xC4, 0x00, 0x00,                          // 188 language und, pre_defined
    0x00, 0x00, 0x00, 0x28, 'm',  'i',  'n',  'f',   // 192 minf, 40 bytes
    0x00, 0x00, 0x00, 0x20, 's',  't',  'b',  'l',   // 200 stbl, 32 bytes
    0x00, 0x00, 0x00, 0x18, 's',  't',  's',  'd',   // 208 stsd, 24 bytes
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // 216 version 0, entry_count 1
    0x00, 0x00, 0x00, 0x56, 'a',  'v',  'c',  '3',   // 224 entry of 86 bytes, type avc3
};

// Timescale is the mdhd's 90000 rather than the mvhd's 1000 because the mdhd comes later. Width
// and Height are the integer parts of the 16.16 values at offsets 144 and 148, and H.264 is the
// name given to the avc3 entry.
const InitInfo kInitReading{
    .Timescale = 90000, .TrackID = 1, .Codec = "H.264", .Width = 1280, .Height = 720};

TEST(ParseInit, ReadsOneTrack) { ExpectInfo(MustParse(kInit), kInitReading); }

// Each case keeps the first length bytes of kInit and patches the listed offsets. It then expects
// either a reading or, when error is set, a parse error with that exact message.
TEST(ParseInit, CutOrCorruptedInit) {
  struct Case {
    const char* name;
    std::size_t length;                                     // bytes kept from the front
    std::vector<std::pair<std::size_t, std::uint8_t>> set;  // offset, new value
    InitInfo want;
    // Empty means the parse must succeed; any other text is the message the failure must carry.
    std::string error = "";  // when the parse fails
  };
  // Returns a copy of kInitReading with one change applied, so a case states only the fields that
  // differ.
  const auto with = [](auto change) {
    InitInfo i = kInitReading;
    change(i);
    return i;
  };
  const std::size_t all = kInit.size();
  // Offsets follow kInit's layout: 3 and 19 are the low size bytes of ftyp and moov, 55 is trak's,
  // 63 tkhd's, 155 mdia's and 211 stsd's, and 168 is the mdhd version. A moov size of 1 selects
  // the 64-bit form, so the mvhd header that follows is read as an oversized length and the moov
  // counts as cut. A trak of 0xB5 ends at 233, one byte past the moov's end at 232, and is dropped
  // whole.
  const Case cases[] = {
      {"intact", all, {}, kInitReading},
      {"ftyp alone", 16, {}, {}},
      {"moov cut by one byte", all - 1, {}, {}},
      {"ftyp size 0 hides the moov", all, {{3, 0x00}}, {}},
      {"moov size 1", all, {{19, 0x01}}, {}},
      {"moov renamed", all, {{20, 'V'}}, {}},
      {"mdhd renamed: the movie timescale stays", all, {{164, 'x'}}, with([](InitInfo& i) {
         i.Timescale = 1000;
       })},
      {"mvhd renamed", all, {{28, 'x'}}, kInitReading},
      // Version 1 puts the timescale 8 bytes on, over language and pre_defined here.
      {"mdhd version 1", all, {{168, 0x01}}, with([](InitInfo& i) { i.Timescale = 0x55C40000; })},
      {"mdhd version 2", all, {{168, 0x02}}, with([](InitInfo& i) { i.Timescale = 1000; })},
      {"tkhd version 1 is skipped", all, {{68, 0x01}}, with([](InitInfo& i) {
         // A version-1 tkhd here leaves track, width and height unset, while the mdhd still
         // supplies 90000 and the stsd H.264.
         i.TrackID = 0;
         i.Width = 0;
         i.Height = 0;
       })},
      {"fraction of the width is dropped", all, {{146, 0xFF}, {147, 0xFF}}, kInitReading},
      {"trak runs past the moov", all, {{55, 0xB5}}, {.Timescale = 1000}},
      {"tkhd runs past the trak", all, {{63, 0xFF}}, {.Timescale = 1000}},
      {"mdia size below 8", all, {{155, 0x07}}, {}, "box at offset 152: size 7 below header"},
      // 64-bit sizes, from the size field on: 1, the type, then the size in 8 bytes.
      {"moov of 64-bit size 4, below its 16-byte header",
       all,
       {{19, 0x01}, {24, 0}, {25, 0}, {26, 0}, {27, 0}, {28, 0}, {29, 0}, {30, 0}, {31, 4}},
       {},
       "box at offset 16: size 4 below header"},
      {"mdia size 0 runs to the end of its trak", all, {{155, 0x00}}, kInitReading},
      {"stsd of 23 bytes", all, {{211, 0x17}}, with([](InitInfo& i) { i.Codec = ""; })},
      {"stsd renamed", all, {{212, 'S'}}, with([](InitInfo& i) { i.Codec = ""; })},
      {"entry count is not consulted", all, {{223, 0x00}}, kInitReading},
      {"encrypted entry",
       all,
       {{228, 'e'}, {229, 'n'}, {230, 'c'}, {231, 'v'}},
       with([](InitInfo& i) { i.Codec = "encv"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the first length bytes. Patches are applied after the cut, and at() throws if a patch
    // falls beyond it.
    Buf data(kInit.begin(), kInit.begin() + static_cast<std::ptrdiff_t>(c.length));
    for (auto [at, value] : c.set) data.at(at) = value;
    // Success cases go through MustParse, so an unexpected error also fails them and shows its
    // message.
    if (c.error.empty()) {
      ExpectInfo(MustParse(data), c.want);
      continue;
    }
    const auto r = parse::ParseInit(data);
    // ASSERT returns from the whole test body, so a success here ends the test before error()
    // could be called on a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), c.error);
    EXPECT_EQ(r.error().Kind(), core::ErrorKind::kParse);
  }
}

TEST(ParseInit, CodecNames) {
  struct Case {
    const char* entry;
    const char* codec;
  };
  // Each four-character type is written over the avc3 at offset 228. Known types map to names, and
  // any other type, including AVC1 in upper case, comes back unchanged.
  const Case cases[] = {
      {"avc1", "H.264"}, {"avc3", "H.264"}, {"hvc1", "H.265"},  {"hev1", "H.265"},
      {"mp4a", "AAC"},   {"ac-3", "AC-3"},  {"ec-3", "E-AC-3"}, {"encv", "encv"},
      {"Opus", "Opus"},  {"AVC1", "AVC1"},  {"mp4v", "mp4v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Buf data = kInit;
    // Copies the 4 characters without the terminator, so the entry size and stsd layout stay as in
    // kInit.
    for (int i = 0; i < 4; ++i) data.at(228 + i) = static_cast<std::uint8_t>(c.entry[i]);
    EXPECT_EQ(MustParse(data).Codec, c.codec);
  }
}

// Fewer than 8 bytes, not enough for one box header, fails with data too short rather than reading
// as empty; n of 0 passes an empty buffer.
TEST(ParseInit, TooShort) {
  for (std::size_t n : {0, 1, 7}) {
    SCOPED_TRACE(n);
    const Buf data(kInit.begin(), kInit.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = parse::ParseInit(data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().what(), "data too short");
    EXPECT_EQ(r.error().Kind(), core::ErrorKind::kParse);
  }
}

TEST(ParseInit, EveryCut) {
  // The moov is the last box, so no cut leaves anything readable.
  for (std::size_t n = 8; n < kInit.size(); ++n) {
    SCOPED_TRACE(n);
    // Each cut from 8 bytes on leaves either the ftyp or the moov short of its declared size, or
    // no moov at all at n 16, so the parse succeeds with a default reading.
    ExpectInfo(MustParse(Buf(kInit.begin(), kInit.begin() + static_cast<std::ptrdiff_t>(n))), {});
  }
}

// mvhd and mdhd read alike; each payload here goes into a lone mvhd.
TEST(ParseInit, Timescale) {
  struct Case {
    const char* name;
    Buf mvhd;  // payload
    std::uint32_t want;
  };
  const Case cases[] = {
      {"version 0",
       {
           0x00, 0x00, 0x00, 0x00,                          // version 0
           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // creation, modification times
           0x00, 0x00, 0x03, 0xE8,                          // timescale 1000
       },
       1000},
      {"version 0 cut in the timescale",
       {
           0x00, 0x00, 0x00, 0x00,                          // version 0
           0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // creation, modification times
           0x00, 0x00, 0x03,                                // timescale cut
       },
       0},
      {"version 1",
       {
           0x01, 0x00, 0x00, 0x00,                          // version 1
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // creation time
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // modification time
           0x00, 0x00, 0xBB, 0x80,                          // timescale 48000
       },
       48000},
      {"version 1 cut in the timescale",
       {
           0x01, 0x00, 0x00, 0x00,                          // version 1
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // creation time
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // modification time
           0x00, 0x00, 0xBB,                                // timescale cut
       },
       0},
      {"version 2",
       {
           0x02, 0x00, 0x00, 0x00,                          // version 2
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // creation time
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,  // modification time
           0x00, 0x00, 0xBB, 0x80,                          // timescale 48000
       },
       0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mvhd is the only box with a timescale here, so it alone sets Timescale. Version 0 reads
    // it after 12 bytes, and version 1 after 20 because both times are 8 bytes. A cut timescale,
    // version 2 or an empty payload leaves 0 without an error.
    EXPECT_EQ(MustParse(Box("moov", Box("mvhd", c.mvhd))).Timescale, c.want);
  }
}

// A version-0 tkhd payload of `length` bytes with the given track and 16.16 size.
Buf Tkhd(std::uint32_t track, std::uint32_t width, std::uint32_t height, std::size_t length = 84) {
  // 84 is the version-0 payload size. Offset 12 follows version/flags and the two 4-byte times,
  // and 76 and 80 hold the 16.16 width and height after the matrix, matching offsets 80, 144 and
  // 148 in kInit's tkhd.
  Buf p(84, 0);
  // Writes v big-endian at the given payload offset.
  const auto put = [&p](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(12, track);
  put(76, width);
  put(80, height);
  // Shrinking cuts the end of height, so 83 leaves it one byte short; growing pads zeros after it.
  p.resize(length);
  return p;
}

// A version-0 mdhd holding only the times and the timescale, 16 payload bytes, which the Tracks
// cases expect to be enough for the timescale to be read.
Buf Mdhd(std::uint32_t timescale) {
  return Box("mdhd", {
                         0x00, 0x00, 0x00, 0x00,  // version 0
                         0x00, 0x00, 0x00, 0x00,  // creation time
                         0x00, 0x00, 0x00, 0x00,  // modification time
                         static_cast<std::uint8_t>(timescale >> 24),
                         static_cast<std::uint8_t>(timescale >> 16),
                         static_cast<std::uint8_t>(timescale >> 8),
                         static_cast<std::uint8_t>(timescale),  // timescale
                     });
}

// A stsd with one entry whose header claims 16 bytes though only its 8-byte header is written; the
// Tracks cases expect the type alone to be enough for the codec.
Buf Stsd(const char (&entry)[5]) {
  return Box("stsd", {
                         0x00, 0x00, 0x00, 0x00,  // version 0
                         0x00, 0x00, 0x00, 0x01,  // entry_count 1
                         0x00, 0x00, 0x00, 0x10,  // entry size
                         static_cast<std::uint8_t>(entry[0]), static_cast<std::uint8_t>(entry[1]),
                         static_cast<std::uint8_t>(entry[2]),
                         static_cast<std::uint8_t>(entry[3]),  // entry type
                     });
}

// Builds mdia holding mdhd, then minf, stbl and stsd, the path under a trak that the timescale and
// the codec are read from.
Buf Media(std::uint32_t timescale, const char (&entry)[5]) {
  return Box("mdia", Cat({Mdhd(timescale), Box("minf", Box("stbl", Stsd(entry)))}));
}

TEST(ParseInit, Tracks) {
  struct Case {
    const char* name;
    Buf data;
    InitInfo want;
  };
  // 16.16 sizes keep only the integer part and are not rounded: 0x0280'8000, which is 640.5, gives
  // 640, and 0x0168'FFFF gives 360. A tkhd of 83 bytes cuts height and is dropped entirely, while
  // 85 bytes adds a trailing byte that is ignored. Across tracks, a second trak without a tkhd
  // keeps the first track's ID and size.
  const Case cases[] = {
      {"1280x720", Box("moov", Box("trak", Box("tkhd", Tkhd(3, 1280 << 16, 720 << 16)))),
       {.TrackID = 3, .Width = 1280, .Height = 720}},
      {"fractional size", Box("moov", Box("trak", Box("tkhd", Tkhd(3, 0x0280'8000, 0x0168'FFFF)))),
       {.TrackID = 3, .Width = 640, .Height = 360}},
      {"largest size", Box("moov", Box("trak", Box("tkhd", Tkhd(3, 0xFFFF'FFFF, 0xFFFF'0000)))),
       {.TrackID = 3, .Width = 65535, .Height = 65535}},
      {"tkhd of 83 bytes", Box("moov", Box("trak", Box("tkhd", Tkhd(3, 1 << 16, 1 << 16, 83)))),
       {}},
      {"tkhd of 85 bytes", Box("moov", Box("trak", Box("tkhd", Tkhd(3, 1 << 16, 1 << 16, 85)))),
       {.TrackID = 3, .Width = 1, .Height = 1}},
      {"video then audio: the audio track wins",
       Box("moov", Cat({Box("trak", Cat({Box("tkhd", Tkhd(1, 1280 << 16, 720 << 16)),
                                         Media(90000, "avc1")})),
                        Box("trak", Cat({Box("tkhd", Tkhd(2, 0, 0)), Media(48000, "mp4a")}))})),
       {.Timescale = 48000, .TrackID = 2, .Codec = "AAC"}},
      {"each field from the last box that sets it",
       Box("moov", Cat({Box("trak", Cat({Box("tkhd", Tkhd(1, 1280 << 16, 720 << 16)),
                                         Media(90000, "hvc1")})),
                        Box("trak", Media(48000, "ec-3"))})),
       {.Timescale = 48000, .TrackID = 1, .Codec = "E-AC-3", .Width = 1280, .Height = 720}},
      {"a cut second track leaves the first",
       [] {
         Buf d = Box("moov", Cat({Box("trak", Cat({Box("tkhd", Tkhd(1, 1280 << 16, 720 << 16)),
                                                   Media(90000, "avc1")})),
                                  Box("trak", Media(48000, "mp4a"))}));
         // Once the moov size is rewritten below, the second trak, the moov's last child, runs one
         // byte past the moov and is dropped.
         d.pop_back();
         // Only the two low size bytes are rewritten; the upper two stay zero, which holds while
         // the moov is under 65536 bytes.
         d.at(2) = static_cast<std::uint8_t>(d.size() >> 8);  // moov size, one byte less
         d.at(3) = static_cast<std::uint8_t>(d.size());
         return d;
       }(),
       {.Timescale = 90000, .TrackID = 1, .Codec = "H.264", .Width = 1280, .Height = 720}},
      {"boxes outside moov are not read",
       Cat({Box("free", Box("trak", Box("tkhd", Tkhd(1, 1 << 16, 1 << 16)))),
            Box("moof", Media(90000, "avc1"))}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInfo(MustParse(c.data), c.want);
  }
}

// --- Real init segments made by tests/fixtures/fmp4/make.sh, checked against ffprobe.

Buf ReadFile(const std::filesystem::path& path) {
  // Binary mode passes bytes unchanged; an unreadable path records a failure.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// QUORVEL_FIXTURES must expand to something std::filesystem::path accepts; the fmp4 directory
// under it holds the segments and readings.txt.
const std::filesystem::path kFixtures = std::filesystem::path(QUORVEL_FIXTURES) / "fmp4";

// The key=value pairs of the last line of readings.txt for `file`: its last track.
std::map<std::string, std::string> LastTrack(const std::string& file) {
  std::ifstream in(kFixtures / "readings.txt");
  EXPECT_TRUE(in.good());
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, pair;
    // Lines are split on whitespace, and a line is skipped unless its first word equals the file
    // name exactly.
    if (!(words >> name) || name != file) continue;
    // Clearing on every matching line lets a later line replace earlier ones: a.mp4 tag=avc1
    // followed by a.mp4 tag=mp4a leaves tag=mp4a.
    out.clear();
    while (words >> pair) {
      const auto eq = pair.find('=');
      // Words without '=' are ignored, and the value is everything after the first '=', so x=a=b
      // gives key x and value a=b.
      if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
  }
  EXPECT_FALSE(out.empty()) << "no readings for " << file;
  return out;
}

TEST(ParseInit, RealInitSegments) {
  struct Case {
    const char* file;
    const char* codec;  // what the sample entry in the readings is called here
  };
  const Case cases[] = {
      {"h264_init.mp4", "H.264"},
      {"av_init.mp4", "AAC"},  // video then audio: the audio track wins
      {"aac_init.mp4", "AAC"},
      {"hevc_init.mp4", "H.265"},
  };
  // Turns the readings' tag into the parser's name. at() throws for a tag not listed, and r["tag"]
  // yields an empty string when the line has none.
  const std::map<std::string, std::string> entryCodec = {
      {"avc1", "H.264"}, {"hvc1", "H.265"}, {"mp4a", "AAC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = LastTrack(c.file);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(entryCodec.at(r["tag"]), c.codec);
    // std::stoul and std::stoll throw on a missing key, since operator[] then yields an empty
    // string.
    ExpectInfo(MustParse(ReadFile(kFixtures / c.file)),
               {.Timescale = static_cast<std::uint32_t>(std::stoul(r["timescale"])),
                .TrackID = static_cast<std::uint32_t>(std::stoul(r["track_id"])),
                .Codec = c.codec,
                .Width = std::stoll(r["width"]),
                .Height = std::stoll(r["height"])});
  }
}

TEST(ParseInit, EveryCutOfARealInit) {
  const Buf full = ReadFile(kFixtures / "av_init.mp4");
  // Stops the test if the file could not be read, since a buffer of 8 or fewer bytes would leave
  // no cuts to try.
  ASSERT_GT(full.size(), 8u);
  // Each proper prefix from 8 bytes up must parse without error and read as default.
  for (std::size_t n = 8; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    ExpectInfo(MustParse(Buf(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n))), {});
  }
}

// av_init.mp4 with its moov in the 64-bit size form, then with the moov's last box of size 0:
// every track reads as before.
TEST(ParseInit, SixtyFourBitAndOpenEndedSizes) {
  const Buf full = ReadFile(kFixtures / "av_init.mp4");
  const InitInfo want = MustParse(full);
  // Tracks is compared below, so the fixture must give two tracks.
  ASSERT_EQ(want.Tracks.size(), 2u);
  // The top-level boxes, to find the moov and its last child.
  const auto u32 = [](const Buf& b, std::size_t at) {
    // Reads a 32-bit big-endian value at the given offset; b.at() throws rather than reading past
    // b.
    return std::size_t{b.at(at)} << 24 | std::size_t{b.at(at + 1)} << 16 |
           std::size_t{b.at(at + 2)} << 8 | b.at(at + 3);
  };
  // Steps over top-level boxes by their 32-bit sizes until the type reads moov.
  std::size_t moov = 0;
  while (moov + 8 <= full.size() &&
         std::string(full.begin() + moov + 4, full.begin() + moov + 8) != "moov") {
    moov += u32(full, moov);
  }
  const std::size_t moovSize = u32(full, moov);
  // The moov must fit in the file before its children are walked.
  ASSERT_LE(moov + moovSize, full.size());
  std::size_t last = moov + 8;
  // Walks the moov's children by size, so last ends at the start of the final child, or stays at
  // moov + 8 when there are none.
  for (std::size_t at = last; at < moov + moovSize; at += u32(full, at)) last = at;

  Buf wide(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(moov));
  // The 64-bit form adds 8 header bytes, so the new size is the old one plus 8: a 700-byte moov
  // becomes 708.
  const std::size_t wideSize = moovSize + 8;
  // A size field of 1 means the real size follows the type as 8 big-endian bytes.
  wide.insert(wide.end(), {0, 0, 0, 1, 'm', 'o', 'o', 'v'});
  for (int shift = 56; shift >= 0; shift -= 8)
    wide.push_back(static_cast<std::uint8_t>(wideSize >> shift));
  // The moov's payload and everything after it are copied unchanged behind the new 16-byte header.
  wide.insert(wide.end(), full.begin() + static_cast<std::ptrdiff_t>(moov + 8), full.end());

  Buf open = full;
  // A size of 0 makes the last child run to the end of its parent, which for the last child is the
  // same extent as before.
  std::fill(open.begin() + static_cast<std::ptrdiff_t>(last),
            open.begin() + static_cast<std::ptrdiff_t>(last + 4), 0);

  for (const auto& [name, data] :
       {std::pair{"64-bit moov", wide}, std::pair{"last box of size 0", open}}) {
    // Both variants must read exactly like the untouched file, in the summary and in each track's
    // fields.
    SCOPED_TRACE(name);
    const InitInfo got = MustParse(data);
    ExpectInfo(got, want);
    ASSERT_EQ(got.Tracks.size(), want.Tracks.size());
    for (std::size_t i = 0; i < want.Tracks.size(); ++i) {
      EXPECT_EQ(got.Tracks[i].TrackID, want.Tracks[i].TrackID);
      EXPECT_EQ(got.Tracks[i].Handler, want.Tracks[i].Handler);
      EXPECT_EQ(got.Tracks[i].Timescale, want.Tracks[i].Timescale);
      EXPECT_EQ(got.Tracks[i].DefaultSampleDuration, want.Tracks[i].DefaultSampleDuration);
      EXPECT_EQ(got.Tracks[i].DefaultSampleFlags, want.Tracks[i].DefaultSampleFlags);
      EXPECT_EQ(got.Tracks[i].Codec, want.Tracks[i].Codec);
    }
  }
}

// Each track keeps its own sample entry, where the single field keeps only the last one.
TEST(ParseInit, EachTrackKeepsItsCodec) {
  const InitInfo got = MustParse(ReadFile(kFixtures / "av_init.mp4"));
  ASSERT_EQ(got.Tracks.size(), 2u);
  EXPECT_EQ(got.Tracks[0].Handler, "vide");
  EXPECT_EQ(got.Tracks[0].Codec, "H.264");
  EXPECT_EQ(got.Tracks[1].Handler, "soun");
  EXPECT_EQ(got.Tracks[1].Codec, "AAC");
  EXPECT_EQ(got.Codec, "AAC");
}

TEST(ParseInit, SampleStream) {
  // Reads each variant's init.mp4 from examples/sample-stream/fmp4, relative to
  // QUORVEL_SOURCE_DIR.
  const std::filesystem::path root =
      std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples/sample-stream/fmp4";
  struct Case {
    const char* variant;
    const char* codec;
    std::int64_t height;
  };
  const Case cases[] = {
      {"240p", "H.264", 240}, {"360p", "H.264", 360}, {"480p", "H.264", 480}, {"audio", "AAC", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const InitInfo info = MustParse(ReadFile(root / c.variant / "init.mp4"));
    EXPECT_EQ(info.Codec, c.codec);
    EXPECT_EQ(info.Height, c.height);
    EXPECT_EQ(info.TrackID, 1u);
    EXPECT_GT(info.Timescale, 0u);
    // Video variants expect a 90000 timescale and a width above the height; the audio variant
    // expects Width 0 and, through its case, Height 0.
    if (c.height > 0) {
      EXPECT_EQ(info.Timescale, 90000u);
      EXPECT_GT(info.Width, info.Height);
    } else {
      EXPECT_EQ(info.Width, 0);
    }
  }
}

}  // namespace
