#include "parse/segment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "parse/inspector.hpp"
#include "parse/timestamps.hpp"
#include "support/fixture_readings.hpp"
#include "support/segment_analysis.hpp"

namespace {

using Stream = std::vector<std::uint8_t>;

Stream Cat(std::initializer_list<Stream> parts) {
  Stream s;
  for (const Stream& p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// One 188-byte packet: `head`, then stuffing.
Stream Packet(Stream head) {
  head.resize(188, 0xFF);
  return head;
}

const Stream kPat = Packet({
    0x47, 0x40, 0x00, 0x10,        // sync, unit start, PID 0, payload only, CC 0
    0x00, 0x00, 0xB0, 0x0D,        // pointer 0, table_id 0, section_length 13
    0x00, 0x01, 0xC1, 0x00, 0x00,  // transport_stream_id 1, version 0, section 0 of 0
    0x00, 0x01, 0xF0, 0x00,        // program 1 -> PMT PID 0x1000
    0x00, 0x00, 0x00, 0x00,        // CRC_32
});
const Stream kPmt = Packet({
    0x47, 0x50, 0x00, 0x10,        // unit start, PID 0x1000, payload only, CC 0
    0x00, 0x02, 0xB0, 0x17,        // pointer 0, table_id 2, section_length 23
    0x00, 0x01, 0xC1, 0x00, 0x00,  // program 1, version 0, section 0 of 0
    0xE1, 0x00, 0xF0, 0x00,        // PCR PID 0x100, program_info_length 0
    0x24, 0xE1, 0x00, 0xF0, 0x00,  // H.265 on PID 0x100
    0x81, 0xE1, 0x01, 0xF0, 0x00,  // AC-3 on PID 0x101
    0x00, 0x00, 0x00, 0x00,        // CRC_32
});
const Stream kVideo = Packet({
    0x47, 0x41, 0x00, 0x30,        // unit start, PID 0x100, adaptation + payload, CC 0
    0x01, 0x40,                    // adaptation field: random_access_indicator
    0x00, 0x00, 0x01, 0xE0,        // PES start code, video
    0x00, 0x00, 0x80, 0x80, 0x05,  // length 0; PTS only, header data length 5
    0x21, 0x00, 0x37, 0x77, 0x41,  // PTS 900000
});
const Stream kVideoGap = Packet({0x47, 0x01, 0x00, 0x12});  // PID 0x100, CC 2: one missing
const Stream kAudio = Packet({
    0x47, 0x41, 0x01, 0x10,        // unit start, PID 0x101, payload only, CC 0
    0x00, 0x00, 0x01, 0xC0,        // PES start code, audio
    0x00, 0x00, 0x80, 0x80, 0x05,  // length 0; PTS only, header data length 5
    0x21, 0x00, 0x57, 0xF2, 0x01,  // PTS 1440000
});

// styp + moof(mfhd, traf(tfhd, tfdt, trun of two samples, 13 + 14 ticks)) + mdat.
const Stream kFmp4 = {
    0x00, 0x00, 0x00, 0x10, 's',  't',  'y',  'p',   // styp, 16 bytes
    'm',  's',  'd',  'h',  0x00, 0x00, 0x00, 0x00,  // major brand msdh, minor version 0
    0x00, 0x00, 0x00, 0x70, 'm',  'o',  'o',  'f',   // moof, 112 bytes
    0x00, 0x00, 0x00, 0x10, 'm',  'f',  'h',  'd',   // mfhd, 16 bytes
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // version 0, sequence 1
    0x00, 0x00, 0x00, 0x58, 't',  'r',  'a',  'f',   // traf, 88 bytes
    0x00, 0x00, 0x00, 0x10, 't',  'f',  'h',  'd',   // tfhd, 16 bytes
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // default-base-is-moof, track 1
    0x00, 0x00, 0x00, 0x14, 't',  'f',  'd',  't',   // tfdt, 20 bytes
    0x01, 0x00, 0x00, 0x00,                          // version 1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0xBB, 0xA0,  // baseMediaDecodeTime 900000
    0x00, 0x00, 0x00, 0x2C, 't',  'r',  'u',  'n',   // trun, 44 bytes
    0x00, 0x00, 0x07, 0x01,                          // duration, size, flags; data offset
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x78,  // sample_count 2, data_offset 120
    0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x04,  // sample 1: 13 ticks, 4 bytes
    0x02, 0x00, 0x00, 0x00,                          //   depends on no other sample
    0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x04,  // sample 2: 14 ticks, 4 bytes
    0x01, 0x01, 0x00, 0x00,                          //   depends on others, non-sync
    0x00, 0x00, 0x00, 0x10, 'm',  'd',  'a',  't',   // mdat, 16 bytes
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // sample data
};

Stream Box(const char* type, std::uint8_t size = 8) {
  return {0x00,
          0x00,
          0x00,
          size,
          static_cast<std::uint8_t>(type[0]),
          static_cast<std::uint8_t>(type[1]),
          static_cast<std::uint8_t>(type[2]),
          static_cast<std::uint8_t>(type[3])};
}

TEST(DetectContainer, FirstBytes) {
  struct Case {
    const char* name;
    Stream data;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "unknown"},
      {"7 bytes with sync", {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0}, "unknown"},
      {"7 bytes of a box", {0x00, 0x00, 0x00, 0x08, 'm', 'o', 'o'}, "unknown"},
      {"8 bytes with sync", {0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "ts"},
      // Only the first byte is looked at.
      {"sync then a box type", {0x47, 0x00, 0x00, 0x08, 'm', 'o', 'o', 'f'}, "ts"},
      {"a TS packet", kPat, "ts"},
      {"ftyp", Box("ftyp"), "fmp4"},
      {"styp", Box("styp"), "fmp4"},
      {"moof", Box("moof"), "fmp4"},
      {"moov", Box("moov"), "fmp4"},
      {"sidx", Box("sidx"), "fmp4"},
      {"mdat", Box("mdat"), "fmp4"},
      {"size is not looked at", Box("moof", 0), "fmp4"},
      {"other box", Box("free"), "unknown"},
      {"upper case", Box("MOOF"), "unknown"},
      {"one letter off", Box("moog"), "unknown"},
      {"playlist text", {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n'}, "unknown"},
      {"sync at offset 1", {0x00, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse::DetectContainer(c.data), c.want);
  }
}

void ExpectSame(const parse::SegmentAnalysis& got, const parse::SegmentAnalysis& want) {
  testsupport::ExpectSameAnalysis(got, want);
}

TEST(ParseSegment, Dispatch) {
  struct Case {
    const char* name;
    Stream data;
    parse::SegmentAnalysis want;
    std::string wantError;  // empty for none
  };
  Stream fmp4Cut = kFmp4;  // the mdat box is one byte short: the walk stops before it
  fmp4Cut.pop_back();
  const Case cases[] = {
      {"7 bytes with sync",
       {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0},
       {.Container = "unknown"},
       ""},
      {"unknown container", Box("free", 16), {.Container = "unknown"}, ""},
      // A failed analyser leaves every field at zero, not at -1.
      {"8 bytes with sync",
       {0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {.Container = "ts"},
       "data too short for TS packet"},
      {"187 bytes of TS",
       Stream(kPat.begin(), kPat.end() - 1),
       {.Container = "ts"},
       "data too short for TS packet"},
      {"TS without PAT or PMT",
       Cat({kVideo, kAudio}),
       {.Container = "ts",
        .VideoPID = -1,
        .AudioPID = -1,
        .FirstPTS = -1,
        .LastPTS = -1,
        .PTSContinuity = true},
       ""},
      {"TS",
       Cat({kPat, kPmt, kVideo, kAudio}),
       {.Container = "ts",
        .VideoPID = 0x100,
        .AudioPID = 0x101,
        .VideoCodec = "H.265",
        .AudioCodec = "AC-3",
        .FirstPTS = 900000,
        .LastPTS = 1440000,
        .PTSContinuity = true,
        .Keyframes = 1,
        .StartsWithKeyframe = true},
       ""},
      {"TS with a lost packet",
       Cat({kPat, kPmt, kVideo, kVideoGap}),
       {.Container = "ts",
        .VideoPID = 0x100,
        .AudioPID = 0x101,
        .VideoCodec = "H.265",
        .AudioCodec = "AC-3",
        .FirstPTS = 900000,
        .LastPTS = 900000,
        .PTSContinuity = false,
        .Keyframes = 1,
        .CCErrors = 1,
        .StartsWithKeyframe = true},
       ""},
      {"styp only", Box("styp"), {.Container = "fmp4", .PTSContinuity = true}, ""},
      {"sidx without moof", Box("sidx", 12), {.Container = "fmp4", .PTSContinuity = true}, ""},
      // 27 ticks: 27 / 90000 s turns back into 26.999... ticks, which must not lose a tick.
      {"fMP4 fragment",
       kFmp4,
       {.Container = "fmp4",
        .ActualDuration = 27.0 / 90000,
        .FirstPTS = 900000,
        .LastPTS = 900027,
        .PTSContinuity = true,
        .Keyframes = 1},
       ""},
      {"fMP4 with a cut mdat",
       fmp4Cut,
       {.Container = "fmp4",
        .ActualDuration = 27.0 / 90000,
        .FirstPTS = 900000,
        .LastPTS = 900027,
        .PTSContinuity = true,
        .Keyframes = 1},
       ""},
      {"fMP4 moof cut short",
       Stream(kFmp4.begin(), kFmp4.begin() + 127),
       {.Container = "fmp4", .PTSContinuity = true},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::ParseOutcome out = parse::ParseSegment(c.data);
    ExpectSame(out.analysis, c.want);
    if (c.wantError.empty()) {
      EXPECT_FALSE(out.error.has_value()) << out.error->what();
    } else {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(out.error->what(), c.wantError);
      EXPECT_TRUE(out.error->Is(core::ErrorKind::kParse));
    }
  }
}

TEST(ParseSegment, DecodeTimeAtTheTopOfTheRangeSaturates) {
  Stream data = kFmp4;
  // baseMediaDecodeTime 2^63 - 1, which cannot take another 27 ticks.
  const std::size_t at = 16 + 8 + 16 + 8 + 16 + 12;
  ASSERT_EQ(data[at + 7], 0xA0);
  std::fill(data.begin() + at, data.begin() + at + 8, 0xFF);
  data[at] = 0x7F;
  const parse::ParseOutcome out = parse::ParseSegment(data);
  ASSERT_FALSE(out.error.has_value());
  EXPECT_EQ(out.analysis.FirstPTS, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(out.analysis.LastPTS, std::numeric_limits<std::int64_t>::max());
}

Stream ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/ts/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Stream(std::istreambuf_iterator<char>(in), {});
}

// Two consecutive 2 s segments of one encode (tests/fixtures/ts/readings.txt).
TEST(ParseSegment, ConsecutiveFfmpegSegments) {
  const parse::ParseOutcome first = parse::ParseSegment(ReadFixture("h264_aac_0.ts"));
  const parse::ParseOutcome second = parse::ParseSegment(ReadFixture("h264_aac_1.ts"));
  ASSERT_FALSE(first.error.has_value());
  ASSERT_FALSE(second.error.has_value());
  ExpectSame(first.analysis, {.Container = "ts",
                              .VideoPID = 0x100,
                              .AudioPID = 0x101,
                              .VideoCodec = "H.264",
                              .AudioCodec = "AAC",
                              .ActualDuration = 2.0,
                              .FirstPTS = 133200,
                              .LastPTS = 294480,
                              .PTSContinuity = true,
                              .Keyframes = 1,
                              .StartsWithKeyframe = true});
  EXPECT_EQ(second.analysis.FirstPTS, 313200);

  // First PES to first PES is one segment's duration.
  const parse::PTSContinuityResult starts =
      parse::CheckPTSContinuity(first.analysis.FirstPTS, second.analysis.FirstPTS, 2.0, 100);
  EXPECT_TRUE(starts.Continuous);
  EXPECT_EQ(starts.ActualDelta, 180000);
  EXPECT_DOUBLE_EQ(starts.GapMs, 0);

  // From the last PES of one to the first of the next is about a frame, not a segment.
  const parse::PTSContinuityResult ends =
      parse::CheckPTSContinuity(first.analysis.LastPTS, second.analysis.FirstPTS, 2.0, 100);
  EXPECT_FALSE(ends.Continuous);
  EXPECT_EQ(ends.ActualDelta, 18720);
}

// ActualDuration against ffprobe's duration of the video stream (tests/fixtures/ts/readings.txt),
// read whole and fed in chunks: B-frames, a 33-bit wrap, and every TS segment of the sample
// ladder (B-frames too, from x264's defaults).
TEST(ParseSegment, TSDurationIsFfprobeVideoDuration) {
  const std::filesystem::path fixtures = QUORVEL_FIXTURES;
  const std::filesystem::path readings = fixtures / "ts/readings.txt";
  const std::filesystem::path ladder = fixtures / "../../examples/sample-stream/ts";
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const char* name : {"h264_aac_0.ts", "h264_aac_1.ts", "hevc_ac3.ts", "mpeg2_mp3.ts",
                           "h264_bframes.ts", "h264_wrap.ts"}) {
    files.emplace_back(name, fixtures / "ts" / name);
  }
  for (const char* rendition : {"240p", "360p", "480p"}) {
    for (int i = 0; i < 12; ++i) {
      const std::string name =
          std::string(rendition) + "/segment_" + (i < 10 ? "00" : "0") + std::to_string(i) + ".ts";
      files.emplace_back(name, ladder / name);
    }
  }
  for (const auto& [name, path] : files) {
    SCOPED_TRACE(name);
    const std::vector<testsupport::Reading> r = testsupport::ReadingsFor(readings, name);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].contains("video_duration"));
    const double want = std::stod(r[0].at("video_duration"));
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    const Stream data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const parse::ParseOutcome whole = parse::ParseSegment(data);
    ASSERT_FALSE(whole.error.has_value());
    EXPECT_NEAR(whole.analysis.ActualDuration, want, 0.001);
    // Chunks that cut packets and PES headers anywhere.
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{4093}}) {
      parse::SegmentInspector inspector;
      for (std::size_t at = 0; at < data.size(); at += chunk) {
        inspector.Feed(parse::Bytes(data).subspan(at, std::min(chunk, data.size() - at)));
      }
      const parse::ParseOutcome fed = inspector.Finish();
      ASSERT_FALSE(fed.error.has_value());
      EXPECT_NEAR(fed.analysis.ActualDuration, want, 0.001) << chunk << "-byte chunks";
    }
  }
}

}  // namespace
