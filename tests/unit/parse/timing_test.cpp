// fMP4 segments timed by their init segment: the per-track reading of ParseInit, the choice of
// the timing track, flag and duration defaults, and the 90 kHz conversion.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "parse/init.hpp"
#include "parse/segment.hpp"
#include "support/fixture_readings.hpp"
#include "support/segment_analysis.hpp"

namespace {

using Buf = std::vector<std::uint8_t>;
using parse::InitInfo;
using parse::SegmentAnalysis;
using parse::TrackInfo;

// Concatenates byte buffers in order; every box builder below assembles its payload this way.
Buf Cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Big-endian four-byte encoding, the byte order of every integer field these builders write.
Buf Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Eight bytes, high word first, as tfdt version 1 stores its decode time.
Buf Be64(std::uint64_t v) {
  return Cat({Be32(static_cast<std::uint32_t>(v >> 32)), Be32(static_cast<std::uint32_t>(v))});
}

// The 32-bit size counts the 8 header bytes plus the payload, followed by the four type
// characters; the literal's trailing NUL is not written.
Buf Box(const char (&type)[5], const Buf& payload) {
  return Cat({Be32(static_cast<std::uint32_t>(payload.size() + 8)),
              {static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
               static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])},
              payload});
}

// Version and flags of a full box.
Buf Full(std::uint8_t version, std::uint32_t flags) {
  // Flags fill the low 24 bits, then the version overwrites the top byte of the big-endian word,
  // so any flag bits above 24 are lost.
  Buf b = Be32(flags);
  b[0] = version;
  return b;
}

constexpr std::uint32_t kSync = 0x02000000;     // depends on no other sample
constexpr std::uint32_t kNonSync = 0x01010000;  // depends on others, non-sync

// --- Media segment boxes.

// tfhd of `track` with a default duration and default flags when given.
Buf Tfhd(std::uint32_t track, std::optional<std::uint32_t> duration = std::nullopt,
         std::optional<std::uint32_t> flags = std::nullopt) {
  // Flags 0x8 and 0x20 announce the optional default duration and default flags, whose fields are
  // appended in that order. No base data offset or sample description index is ever written.
  std::uint32_t f = 0x020000;  // default-base-is-moof
  Buf fields;
  if (duration) {
    f |= 0x8;
    fields = Cat({fields, Be32(*duration)});
  }
  if (flags) {
    f |= 0x20;
    fields = Cat({fields, Be32(*flags)});
  }
  return Box("tfhd", Cat({Full(0, f), Be32(track), fields}));
}

// Version 1 tfdt, so the decode time keeps all 64 bits and values past 2^32 survive.
Buf Tfdt(std::uint64_t time) { return Box("tfdt", Cat({Full(1, 0), Be64(time)})); }

// trun with these flags and sample_count; `fields` follow the header as the flags say.
Buf Trun(std::uint32_t flags, std::uint32_t count, const std::vector<std::uint32_t>& fields = {}) {
  // Fields are written as given, so callers must order them as the flags lay them out. The data
  // offset (0x1) and first-sample flags (0x4) come first, then per sample its duration (0x100),
  // size (0x200), flags (0x400) and composition offset (0x800). A count larger than the fields
  // supplied makes a cut run.
  Buf out = Cat({Full(0, flags), Be32(count)});
  for (std::uint32_t v : fields) out = Cat({out, Be32(v)});
  return Box("trun", out);
}

Buf Traf(std::initializer_list<Buf> children) { return Box("traf", Cat(children)); }
Buf Moof(std::initializer_list<Buf> trafs) {
  // The mfhd with sequence number 1 comes first, then the trafs in the order given.
  return Box("moof", Cat({Box("mfhd", Cat({Full(0, 0), Be32(1)})), Cat(trafs)}));
}
// Two-byte media data box placed after each moof, as real segments have.
const Buf kMdat = Box("mdat", {0xAA, 0xBB});
// Leading segment type box; MustParse requires ParseSegment to accept it ahead of the first moof
// without error.
const Buf kStyp = Box("styp", {'m', 's', 'd', 'h', 0, 0, 0, 0});

// Track descriptions shaped as ParseInit fills them. The handler code decides which track times a
// segment, and fields left unnamed stay value-initialized.
TrackInfo Video(std::uint32_t id, std::uint32_t timescale, std::uint32_t trexDuration = 0,
                std::uint32_t trexFlags = 0) {
  return {.TrackID = id,
          .Handler = "vide",
          .Timescale = timescale,
          .DefaultSampleDuration = trexDuration,
          .DefaultSampleFlags = trexFlags};
}

TrackInfo Audio(std::uint32_t id, std::uint32_t timescale, std::uint32_t trexDuration = 0) {
  return {.TrackID = id,
          .Handler = "soun",
          .Timescale = timescale,
          .DefaultSampleDuration = trexDuration};
}

// Fails the test on a parse error but still returns whatever analysis came back. The streamed
// message is evaluated only when the expectation fails, so error is dereferenced only when it
// holds a value.
SegmentAnalysis MustParse(const Buf& data, const InitInfo* init) {
  const parse::ParseOutcome out = parse::ParseSegment(data, init);
  EXPECT_FALSE(out.error.has_value()) << out.error->what();
  return out.analysis;
}

void ExpectSame(const SegmentAnalysis& got, const SegmentAnalysis& want) {
  testsupport::ExpectSameAnalysis(got, want);
}

// Which flags and durations each sample takes: the run's own, then the first-sample flags,
// then the tfhd's defaults, then the trex's. The timing track is 1 at 90 kHz.
TEST(ParseSegmentWithInit, SampleDefaults) {
  // The last cases cover odd runs. A trun with count 0 uses up its first-sample flags without
  // passing them to the next run, which brings its own kNonSync. A tfhd with flag 0x8 that ends
  // after the track ID takes trex durations, 3 × 512 = 1536. Samples of a run seen before any tfhd
  // are not counted, leaving 2 × 100 = 200 ticks.
  struct Case {
    const char* name;
    TrackInfo track;
    Buf traf;
    std::int64_t ticks;
    std::int64_t keyframes;
    bool startsWithKeyframe;
  };
  // Ticks are sample count times the duration that wins, so five samples at trex's 3000 give
  // 15000. In the 0x404 case the first sample takes kNonSync from the first-sample field over its
  // own kSync, leaving two keyframes and no keyframe at the start. In the 0x104 case the run
  // durations sum to 60, while flags come from the first-sample field and then from trex.
  const Case cases[] = {
      {"run flags over tfhd and trex", Video(1, 90000, 3000, kSync),
       Traf({Tfhd(1, std::nullopt, kSync), Trun(0x400, 3, {kSync, kNonSync, kNonSync})}), 9000, 1,
       true},
      {"first-sample flags over the first sample's own", Video(1, 90000, 3000),
       Traf({Tfhd(1), Trun(0x404, 3, {kNonSync, kSync, kSync, kSync})}), 9000, 2, false},
      {"tfhd flags over trex", Video(1, 90000, 3000, kSync),
       Traf({Tfhd(1, std::nullopt, kNonSync), Trun(0, 5)}), 15000, 0, false},
      {"trex flags alone: non-sync", Video(1, 90000, 3000, kNonSync), Traf({Tfhd(1), Trun(0, 5)}),
       15000, 0, false},
      {"trex flags alone: sync", Video(1, 90000, 3000, kSync), Traf({Tfhd(1), Trun(0, 5)}), 15000,
       5, true},
      {"trex flags of 0 mark every sample sync", Video(1, 90000, 3000, 0),
       Traf({Tfhd(1), Trun(0, 4)}), 12000, 4, true},
      {"first-sample flags, the rest from tfhd", Video(1, 90000, 3000, kSync),
       Traf({Tfhd(1, std::nullopt, kNonSync), Trun(0x004, 25, {kSync})}), 75000, 1, true},
      {"first-sample flags, the rest from trex", Video(1, 90000, 3000, kNonSync),
       Traf({Tfhd(1), Trun(0x004, 25, {kSync})}), 75000, 1, true},
      {"first-sample flags, the rest per sample from trex", Video(1, 90000, 0, kSync),
       Traf({Tfhd(1), Trun(0x104, 3, {kNonSync, 10, 20, 30})}), 60, 2, false},
      {"run durations over tfhd", Video(1, 90000, 512),
       Traf({Tfhd(1, 3000), Trun(0x100, 2, {1000, 2000})}), 3000, 2, true},
      {"tfhd duration over trex", Video(1, 90000, 512), Traf({Tfhd(1, 3000), Trun(0, 3)}), 9000, 3,
       true},
      {"trex duration alone", Video(1, 90000, 512), Traf({Tfhd(1), Trun(0, 3)}), 1536, 3, true},
      {"tfhd duration flag without its bytes takes trex", Video(1, 90000, 512),
       Traf({Box("tfhd", Cat({Full(0, 0x8), Be32(1)})), Trun(0, 3)}), 1536, 3, true},
      {"cut run flags fall back to trex", Video(1, 90000, 100, kNonSync),
       Traf({Tfhd(1), Trun(0x400, 3, {kSync})}), 200, 1, true},
      {"empty run, then the first sample", Video(1, 90000, 100, kNonSync),
       Traf({Tfhd(1), Trun(0x004, 0, {kSync}), Trun(0x004, 2, {kNonSync})}), 200, 0, false},
      {"a run before the tfhd belongs to no track", Video(1, 90000, 100),
       Traf({Trun(0, 7), Tfhd(1), Trun(0, 2)}), 200, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The init lists only the case's track, so it is always the timing track.
    const InitInfo init{.Tracks = {c.track}};
    const Buf data = Cat({kStyp, Moof({Cat({c.traf})}), kMdat});
    const SegmentAnalysis a = MustParse(data, &init);
    // Every case's timescale is 90000, so the tick total converts to seconds directly.
    EXPECT_DOUBLE_EQ(a.ActualDuration, static_cast<double>(c.ticks) / 90000);
    EXPECT_EQ(a.Keyframes, c.keyframes);
    EXPECT_EQ(a.StartsWithKeyframe, c.startsWithKeyframe);
    // No tfdt: no timestamps.
    EXPECT_EQ(a.FirstPTS, -1);
    EXPECT_EQ(a.LastPTS, -1);
  }
}

// Which track times the segment, and that it is read over every fragment and no other track.
TEST(ParseSegmentWithInit, TimingTrackOverEveryFragment) {
  // Video track 1 at 12800 Hz, 512 per frame; audio track 2 at 48 kHz, 1024 per frame.
  const Buf videoA = Traf({Tfhd(1, 512, kNonSync), Tfdt(25600), Trun(0x004, 25, {kSync})});
  // Video: 25600 at 12800 Hz is 180000 on the 90 kHz clock, and videoB ends at 38400 + 25 × 512 =
  // 51200, which is 360000. The 50 samples span 2.0 s, and each run's first-sample kSync makes one
  // keyframe. Audio: 96000 at 48 kHz is 180000, and 144128 + 47 × 1024 = 192256 ends at 360480,
  // with all 94 samples sync by the tfhd default.
  const Buf videoB = Traf({Tfhd(1, 512, kNonSync), Tfdt(38400), Trun(0x004, 25, {kSync})});
  const Buf audioA = Traf({Tfhd(2, 1024, kSync), Tfdt(96000), Trun(0, 47)});
  const Buf audioB = Traf({Tfhd(2, 1024, kSync), Tfdt(144128), Trun(0, 47)});
  // Both layouts hold the same four trafs, and the result must be the same whether tracks share a
  // moof or each moof carries one.
  const Buf twoTrafs = Cat({Moof({videoA, audioA}), kMdat, Moof({videoB, audioB}), kMdat});
  const Buf oneTrafEach = Cat(
      {Moof({audioA}), kMdat, Moof({videoA}), kMdat, Moof({audioB}), kMdat, Moof({videoB}), kMdat});
  const SegmentAnalysis video{.Container = "fmp4",
                              .ActualDuration = 2.0,
                              .FirstPTS = 180000,
                              .LastPTS = 360000,
                              .PTSContinuity = true,
                              .Keyframes = 2,
                              .StartsWithKeyframe = true};
  const SegmentAnalysis audio{.Container = "fmp4",
                              .ActualDuration = 94 * 1024 / 48000.0,
                              .FirstPTS = 180000,
                              .LastPTS = 360480,
                              .PTSContinuity = true,
                              .Keyframes = 94,
                              .StartsWithKeyframe = true};
  struct Case {
    const char* name;
    InitInfo init;
    Buf data;
    SegmentAnalysis want;
  };
  // The first track with handler vide times the segment wherever it is listed; without one, the
  // first track of any kind does. In the three-track case that is track 2 at 48 kHz, which matches
  // the audio trafs. A timing track absent from the segment yields no time and no keyframes, while
  // timescale 0 yields no time but still counts keyframes. With Tracks empty the Timescale of
  // 12800 is not applied: the expected values are audioB's raw decode time and run length read as
  // 90 kHz ticks.
  const Case cases[] = {
      {"video first", {.Tracks = {Video(1, 12800), Audio(2, 48000)}}, twoTrafs, video},
      {"video listed second still times",
       {.Tracks = {Audio(2, 48000), Video(1, 12800)}},
       twoTrafs,
       video},
      {"one track per moof", {.Tracks = {Video(1, 12800), Audio(2, 48000)}}, oneTrafEach, video},
      {"no video: the first track",
       {.Tracks = {Audio(2, 48000), Audio(1, 12800)}},
       twoTrafs,
       audio},
      {"the first of two video tracks",
       {.Tracks = {Audio(3, 8000), Video(2, 48000), Video(1, 12800)}},
       twoTrafs,
       audio},
      {"timing track absent from the segment",
       {.Tracks = {Video(7, 90000)}},
       twoTrafs,
       {.Container = "fmp4", .FirstPTS = -1, .LastPTS = -1, .PTSContinuity = true}},
      {"track without a timescale: no time, keyframes still",
       {.Tracks = {Video(1, 0)}},
       twoTrafs,
       {.Container = "fmp4",
        .FirstPTS = -1,
        .LastPTS = -1,
        .PTSContinuity = true,
        .Keyframes = 2,
        .StartsWithKeyframe = true}},
      // An init segment that lists no track tells nothing: the bare rules apply.
      {"init without tracks",
       {.Timescale = 12800},
       twoTrafs,
       {.Container = "fmp4",
        .ActualDuration = 47 * 1024 / 90000.0,
        .FirstPTS = 144128,
        .LastPTS = 144128 + 47 * 1024,
        .PTSContinuity = true,
        .Keyframes = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSame(MustParse(c.data, &c.init), c.want);
  }
}

// tfdt values across the 64-bit range, at timescales that do not divide 90000.
TEST(ParseSegmentWithInit, DecodeTimesOnThe90kHzClock) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::uint32_t timescale;
    std::uint64_t tfdt;
    std::uint32_t duration;  // of each of 10 samples
    std::int64_t first, last;
  };
  // Each case has one first-sample kSync and ten samples of the trex duration, so Keyframes is 1.
  // First and last are tfdt and tfdt + 10 × duration, converted with truncation: at 12800 Hz,
  // 25874 gives 181926 and 30994 gives 217926 (from 217926.5625). In the last case the end passes
  // 2^64, and the expected last stays at the first's value.
  const Case cases[] = {
      {"90 kHz", 90000, 900000, 3000, 900000, 930000},
      {"12800 Hz truncates both ends", 12800, 25874, 512, 181926, 217926},
      {"AAC at 44.1 kHz", 44100, 1024, 1024, 2089, 22987},
      {"past 2^32 at 10 MHz", 10000000, std::uint64_t{1} << 40, 400000, 9895604649, 9895640649},
      {"past 2^63 at 1 MHz", 1000000, std::uint64_t{1} << 63, 40000, 830103483316929822,
       830103483316965822},
      {"largest decode time at 1 GHz", 1000000000, std::numeric_limits<std::uint64_t>::max(), 1,
       1660206966633859, 1660206966633859},
      {"past the int64 clock at 90 kHz saturates", 90000, (std::uint64_t{1} << 63) + 5, 3000, kMax,
       kMax},
      {"end past 2^64 saturates", 1000000000, std::numeric_limits<std::uint64_t>::max() - 5,
       0xFFFFFFFF, 1660206966633859, 1660206966633859},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InitInfo init{.Tracks = {Video(1, c.timescale, c.duration, kNonSync)}};
    const Buf data = Moof({Traf({Tfhd(1), Tfdt(c.tfdt), Trun(0x004, 10, {kSync})})});
    const SegmentAnalysis a = MustParse(data, &init);
    EXPECT_EQ(a.FirstPTS, c.first);
    EXPECT_EQ(a.LastPTS, c.last);
    // Duration comes from sample ticks over the timescale in floating point, not from the
    // truncated 90 kHz endpoints.
    EXPECT_DOUBLE_EQ(a.ActualDuration, 10.0 * c.duration / c.timescale);
    EXPECT_EQ(a.Keyframes, 1);
  }
}

// --- Init segments.

Buf Tkhd(std::uint8_t version, std::uint32_t id) {
  // Times are 32 or 64 bits by version; width and height close the box.
  const Buf times(version == 0 ? 8 : 16, 0);
  // Flags 3 on the header. Version 0 writes 8 bytes of times and a 4-byte duration, version 1
  // writes 16 and 8, and the tracks test uses one of each and expects both track IDs.
  return Box("tkhd", Cat({Full(version, 3), times, Be32(id), Buf(4 + (version == 0 ? 4 : 8), 0),
                          Buf(8 + 4 + 36, 0), Be32(1280u << 16), Be32(720u << 16)}));
}

// Version 0 mdhd: 8 bytes of creation and modification time, the timescale, then 8 bytes of
// duration, language and pre_defined.
Buf Mdhd(std::uint32_t timescale) {
  return Box("mdhd", Cat({Full(0, 0), Buf(8, 0), Be32(timescale), Buf(8, 0)}));
}

// Zero pre_defined, the four-character handler type, 12 reserved bytes and an empty name.
Buf Hdlr(const char (&handler)[5]) {
  return Box("hdlr",
             Cat({Full(0, 0),
                  Be32(0),
                  {static_cast<std::uint8_t>(handler[0]), static_cast<std::uint8_t>(handler[1]),
                   static_cast<std::uint8_t>(handler[2]), static_cast<std::uint8_t>(handler[3])},
                  Buf(12, 0),
                  {0}}));
}

// trex fields in order: track ID, sample description index 1, default duration, default size 0,
// default flags.
Buf Trex(std::uint32_t id, std::uint32_t duration, std::uint32_t flags) {
  return Box("trex", Cat({Full(0, 0), Be32(id), Be32(1), Be32(duration), Be32(0), Be32(flags)}));
}

TEST(ParseInit, Tracks) {
  const Buf video = Box("trak", Cat({Tkhd(0, 1), Box("mdia", Cat({Mdhd(12800), Hdlr("vide")}))}));
  const Buf audio = Box("trak", Cat({Tkhd(1, 2), Box("mdia", Cat({Hdlr("soun"), Mdhd(48000)}))}));
  const Buf mvex = Box("mvex", Cat({Trex(2, 1024, kSync), Trex(1, 512, kNonSync)}));
  struct Case {
    const char* name;
    Buf moov;
    std::vector<TrackInfo> want;
  };
  // Aggregate order: track ID, handler, timescale, default duration, default flags.
  const TrackInfo v{1, "vide", 12800, 512, kNonSync};
  const TrackInfo a{2, "soun", 48000, 1024, kSync};
  // Tracks come out in trak order, each taking duration and flags from the trex with its ID
  // wherever the mvex sits; the audio trak also puts hdlr before mdhd. A trex for an ID with no
  // trak adds nothing, and a later trex for the same ID replaces an earlier one. A trex cut off
  // after its duration is ignored whole, leaving 0. An empty trak still yields one all-default
  // entry.
  const Case cases[] = {
      {"mvex after the traks", Cat({video, audio, mvex}), {v, a}},
      {"mvex before the traks", Cat({mvex, audio, video}), {a, v}},
      {"no mvex", Cat({video}), {{1, "vide", 12800, 0, 0}}},
      {"trex of an absent track", Cat({video, Box("mvex", Trex(9, 1, 1))}), {{1, "vide", 12800}}},
      {"the last trex of a track wins",
       Cat({video, mvex, Box("mvex", Trex(1, 7, 0))}),
       {{1, "vide", 12800, 7, 0}}},
      {"cut trex is ignored",
       Cat({video, Box("mvex", Cat({Box("trex", Cat({Full(0, 0), Be32(1), Be32(1), Be32(9)}))}))}),
       {{1, "vide", 12800}}},
      {"empty trak", Box("trak", {}), {{}}},
      {"mdhd version 1",
       Box("trak", Box("mdia", Box("mdhd", Cat({Full(1, 0), Buf(16, 0), Be32(30000), Buf(8, 0)})))),
       {{.Timescale = 30000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The moov box is wrapped here, so cases supply only its children.
    auto r = parse::ParseInit(Box("moov", c.moov));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->Tracks.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(r->Tracks[i].TrackID, c.want[i].TrackID);
      EXPECT_EQ(r->Tracks[i].Handler, c.want[i].Handler);
      EXPECT_EQ(r->Tracks[i].Timescale, c.want[i].Timescale);
      EXPECT_EQ(r->Tracks[i].DefaultSampleDuration, c.want[i].DefaultSampleDuration);
      EXPECT_EQ(r->Tracks[i].DefaultSampleFlags, c.want[i].DefaultSampleFlags);
    }
  }
}

// --- Real segments made by tests/fixtures/cmaf/make.sh, against ffprobe's readings.

Buf ReadFile(const std::filesystem::path& path) {
  // Reads the whole file as bytes; a failed open is recorded as a test failure and the buffer then
  // comes out empty.
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using testsupport::Reading;

// The lines of `dir`/readings.txt for one file, in order (one per track).
std::vector<Reading> ReadingsFor(const std::string& dir, const std::string& file) {
  // Paths are rooted at the QUORVEL_FIXTURES macro.
  return testsupport::ReadingsFor(std::filesystem::path(QUORVEL_FIXTURES) / dir / "readings.txt",
                                  file);
}

std::int64_t Num(const Reading& r, const std::string& key) {
  return testsupport::ReadingNum(r, key);
}

InitInfo MustParseInit(const std::string& dir, const std::string& file) {
  auto r = parse::ParseInit(ReadFile(std::filesystem::path(QUORVEL_FIXTURES) / dir / file));
  EXPECT_TRUE(r.has_value());
  // Returns an empty InitInfo after recording the failure, so the test continues and fails on
  // content.
  return r.value_or(InitInfo{});
}

TEST(ParseInit, RealInitSegmentsListTheirTracks) {
  for (const char* file : {"gst_init.mp4", "ff_init.mp4", "aac_init.mp4", "trex_init.mp4"}) {
    SCOPED_TRACE(file);
    const InitInfo init = MustParseInit("cmaf", file);
    const std::vector<Reading> tracks = ReadingsFor("cmaf", file);
    ASSERT_EQ(init.Tracks.size(), tracks.size());
    // Tracks must appear in the order of the reading lines, and any codec_type other than video
    // expects the soun handler.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_EQ(init.Tracks[i].TrackID, Num(tracks[i], "track_id"));
      EXPECT_EQ(init.Tracks[i].Timescale, Num(tracks[i], "timescale"));
      EXPECT_EQ(init.Tracks[i].Handler, tracks[i].at("codec_type") == "video" ? "vide" : "soun");
    }
  }
  // What make.sh moved out of the tfhds; ffprobe's keyframe count of trex_0.m4s shows it read
  // them too.
  EXPECT_EQ(MustParseInit("cmaf", "trex_init.mp4").Tracks.at(0).DefaultSampleFlags, kNonSync);
}

TEST(ParseSegmentWithInit, RealSegments) {
  struct Case {
    const char* dir;
    const char* init;
    const char* segment;
    int stream;  // ffprobe's stream index of the timing track
  };
  const Case cases[] = {
      {"cmaf", "gst_init.mp4", "gst_0.m4s", 0},  // a moof per track, 2500 Hz video
      {"cmaf", "gst_init.mp4", "gst_1.m4s", 0},
      {"cmaf", "ff_init.mp4", "ff_1.m4s", 0},      // two trafs per moof, 12800 Hz video
      {"cmaf", "aac_init.mp4", "aac_1.m4s", 0},    // audio only
      {"cmaf", "trex_init.mp4", "trex_0.m4s", 0},  // flags from trex, two moofs
      {"fmp4", "av_init.mp4", "av_1.m4s", 0},      // video then audio in one moof
      {"fmp4", "h264_init.mp4", "h264_0.m4s", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    const InitInfo init = MustParseInit(c.dir, c.init);
    const Reading r = ReadingsFor(c.dir, c.segment).at(static_cast<std::size_t>(c.stream));
    // The timescale is the init's first reading, matching stream 0, the timing track in every
    // case.
    const std::int64_t timescale = Num(ReadingsFor(c.dir, c.init).at(0), "timescale");
    const std::int64_t first = Num(r, "first_dts");
    const std::int64_t ticks = Num(r, "ticks");
    const SegmentAnalysis a =
        MustParse(ReadFile(std::filesystem::path(QUORVEL_FIXTURES) / c.dir / c.segment), &init);
    // The older readings of tests/fixtures/fmp4 do not say whether the first packet is a
    // keyframe; their segments open a GOP.
    const bool firstKey = !r.contains("first_key") || Num(r, "first_key") == 1;
    // Expected PTS values convert ffprobe's first decode time and its end, first + ticks, by
    // truncating integer division, as TicksToPTS does.
    ExpectSame(a, {.Container = "fmp4",
                   .ActualDuration = static_cast<double>(ticks) / static_cast<double>(timescale),
                   .FirstPTS = first * 90000 / timescale,
                   .LastPTS = (first + ticks) * 90000 / timescale,
                   .PTSContinuity = true,
                   .Keyframes = Num(r, "keyframes"),
                   .StartsWithKeyframe = firstKey});
  }
}

TEST(ParseSegmentWithInit, RealSegmentsFollowOn) {
  const InitInfo init = MustParseInit("cmaf", "gst_init.mp4");
  const auto dir = std::filesystem::path(QUORVEL_FIXTURES) / "cmaf";
  const SegmentAnalysis first = MustParse(ReadFile(dir / "gst_0.m4s"), &init);
  const SegmentAnalysis second = MustParse(ReadFile(dir / "gst_1.m4s"), &init);
  // Consecutive segments parsed against one init must meet with neither gap nor overlap.
  EXPECT_EQ(first.LastPTS, second.FirstPTS);
  // The second segment opens 2 s into the 90 kHz clock.
  EXPECT_EQ(second.FirstPTS, 180000);
}

// With one moof, one traf, a 90 kHz timescale and flags on every sample, the init segment
// changes nothing but StartsWithKeyframe, which only it can tell.
TEST(ParseSegmentWithInit, SimpleSegmentsReadAsWithout) {
  const auto fixtures = std::filesystem::path(QUORVEL_FIXTURES) / "fmp4";
  const auto sample = std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples/sample-stream/fmp4";
  const InitInfo h264 = MustParseInit("fmp4", "h264_init.mp4");
  // Trun flags 0x701: a data offset of 0, then duration, size 9 and flags for each of three
  // samples of 3000, 3003 and 2997 ticks.
  const Buf explicitFlags =
      Cat({kStyp,
           Moof({Traf({Tfhd(1), Tfdt(900000),
                       Trun(0x701, 3, {0, 3000, 9, kSync, 3003, 9, kNonSync, 2997, 9, kSync})})}),
           kMdat});
  struct Case {
    const char* name;
    Buf data;
    InitInfo init;
    bool startsWithKeyframe;
  };
  const Case cases[] = {
      {"flags on every sample", explicitFlags, {.Tracks = {Video(1, 90000)}}, true},
      {"first sample not sync",
       Cat({Moof({Traf({Tfhd(1), Tfdt(0), Trun(0x500, 2, {3000, kNonSync, 3000, kSync})})})}),
       {.Tracks = {Video(1, 90000)}},
       false},
      {"ffmpeg segment 0", ReadFile(fixtures / "h264_0.m4s"), h264, true},
      {"ffmpeg segment 1", ReadFile(fixtures / "h264_1.m4s"), h264, true},
      {"sample stream 480p", ReadFile(sample / "480p/segment_003.m4s"),
       parse::ParseInit(ReadFile(sample / "480p/init.mp4")).value_or(InitInfo{}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only single-track inits meet the condition under which the two readings should agree.
    ASSERT_EQ(c.init.Tracks.size(), 1u);
    // The reference is ParseSegment without an init, and only its keyframe start is replaced by
    // the case's expectation.
    SegmentAnalysis want = parse::ParseSegment(c.data).analysis;
    want.StartsWithKeyframe = c.startsWithKeyframe;
    ExpectSame(MustParse(c.data, &c.init), want);
  }
}

}  // namespace
