// SegmentInspector against ParseSegment: the same segment fed in chunks of every shape must
// read exactly as the whole buffer does, errors included, with and without an init segment.
#include "parse/inspector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "parse/init.hpp"
#include "parse/segment.hpp"
#include "support/segment_analysis.hpp"

namespace {

using Buf = std::vector<std::uint8_t>;

Buf ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Buf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Buf Cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box header claiming `size` bytes, whatever follows it.
Buf Box(const char (&type)[5], std::uint32_t size, const Buf& payload = {}) {
  return Cat({{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
               static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
               static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
               static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])},
              payload});
}

// A box header of the 64-bit form: size 1, the type, then `size` in 8 bytes.
Buf Box64(const char (&type)[5], std::uint64_t size, const Buf& payload = {}) {
  Buf out = Box(type, 1);
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(size >> shift));
  return Cat({out, payload});
}

// Feeds `data` cut at `cuts` (ascending offsets; repeats make empty chunks).
parse::ParseOutcome Inspect(const Buf& data, const std::vector<std::size_t>& cuts,
                            const parse::InitInfo* init) {
  parse::SegmentInspector inspector(init);
  std::size_t from = 0;
  for (std::size_t at : cuts) {
    inspector.Feed(parse::Bytes(data).subspan(from, at - from));
    from = at;
  }
  inspector.Feed(parse::Bytes(data).subspan(from));
  return inspector.Finish();
}

void ExpectSame(const parse::ParseOutcome& got, const parse::ParseOutcome& want) {
  // Bit for bit: the same sums divided the same way.
  testsupport::ExpectSameAnalysis(got.analysis, want.analysis, /*exactDuration=*/true);
  ASSERT_EQ(got.error.has_value(), want.error.has_value());
  if (want.error) {
    EXPECT_EQ(got.error->what(), want.error->what());
    EXPECT_EQ(got.error->Kind(), want.error->Kind());
  }
}

// Chunkings of a buffer of `size` bytes: whole, one byte at a time, the sizes that straddle
// a box header or a TS packet, empty chunks, and random ones from 1 byte to the whole buffer.
std::vector<std::vector<std::size_t>> Chunkings(std::size_t size, std::mt19937& rng) {
  std::vector<std::vector<std::size_t>> out = {{}, {0, 0}, {size, size}};
  std::vector<std::size_t> ones;
  for (std::size_t i = 1; i < size; ++i) ones.push_back(i);
  out.push_back(ones);
  for (std::size_t step : {3, 7, 8, 9, 187, 188, 189, 376, 4096}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
    out.push_back(cuts);
  }
  for (int round = 0; round < 40; ++round) {
    std::vector<std::size_t> cuts;
    // Mostly small pieces in some rounds, large ones in others.
    const std::size_t most = std::max<std::size_t>(1, round % 2 == 0 ? 16 : size);
    std::uniform_int_distribution<std::size_t> piece(0, most);
    for (std::size_t at = piece(rng); at < size; at += piece(rng)) cuts.push_back(at);
    out.push_back(cuts);
  }
  return out;
}

void ExpectEveryChunkingReadsAsWhole(const Buf& data, const parse::InitInfo* init,
                                     std::mt19937& rng) {
  const parse::ParseOutcome whole = parse::ParseSegment(data, init);
  for (const auto& cuts : Chunkings(data.size(), rng)) {
    SCOPED_TRACE(testing::Message()
                 << cuts.size() << " cuts, first at " << (cuts.empty() ? 0 : cuts.front()));
    ExpectSame(Inspect(data, cuts, init), whole);
    if (testing::Test::HasFailure()) return;  // one broken chunking says enough
  }
}

struct Input {
  std::string name;
  Buf data;
  const parse::InitInfo* init = nullptr;
};

const std::filesystem::path kFixtures = QUORVEL_FIXTURES;

parse::InitInfo InitOf(const std::filesystem::path& path) {
  return parse::ParseInit(ReadFile(path)).value_or(parse::InitInfo{});
}

TEST(SegmentInspector, RealSegmentsInAnyChunks) {
  static const parse::InitInfo gst = InitOf(kFixtures / "cmaf/gst_init.mp4");
  static const parse::InitInfo ff = InitOf(kFixtures / "cmaf/ff_init.mp4");
  static const parse::InitInfo aac = InitOf(kFixtures / "cmaf/aac_init.mp4");
  static const parse::InitInfo trex = InitOf(kFixtures / "cmaf/trex_init.mp4");
  static const parse::InitInfo av = InitOf(kFixtures / "fmp4/av_init.mp4");
  ASSERT_FALSE(gst.Tracks.empty());
  const std::vector<Input> inputs = {
      {"ts/h264_aac_0.ts", ReadFile(kFixtures / "ts/h264_aac_0.ts")},
      {"ts/hevc_ac3.ts", ReadFile(kFixtures / "ts/hevc_ac3.ts")},
      {"ts/mpeg2_mp3.ts", ReadFile(kFixtures / "ts/mpeg2_mp3.ts")},
      {"cmaf/gst_0.m4s", ReadFile(kFixtures / "cmaf/gst_0.m4s"), &gst},
      {"cmaf/gst_1.m4s bare", ReadFile(kFixtures / "cmaf/gst_1.m4s")},
      {"cmaf/ff_1.m4s", ReadFile(kFixtures / "cmaf/ff_1.m4s"), &ff},
      {"cmaf/ff_1_large.m4s", ReadFile(kFixtures / "cmaf/ff_1_large.m4s"), &ff},
      {"cmaf/ff_1_large.m4s bare", ReadFile(kFixtures / "cmaf/ff_1_large.m4s")},
      {"cmaf/aac_1.m4s", ReadFile(kFixtures / "cmaf/aac_1.m4s"), &aac},
      {"cmaf/trex_0.m4s", ReadFile(kFixtures / "cmaf/trex_0.m4s"), &trex},
      {"fmp4/av_1.m4s", ReadFile(kFixtures / "fmp4/av_1.m4s"), &av},
      {"fmp4/av_1.m4s bare", ReadFile(kFixtures / "fmp4/av_1.m4s")},
  };
  std::mt19937 rng(20261215);
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    ASSERT_GT(in.data.size(), 1000u);
    ExpectEveryChunkingReadsAsWhole(in.data, in.init, rng);
    // Cut anywhere, and with a byte changed anywhere: still the same reading both ways.
    std::uniform_int_distribution<std::size_t> at(0, in.data.size() - 1);
    for (int round = 0; round < 12; ++round) {
      Buf cut(in.data.begin(), in.data.begin() + static_cast<std::ptrdiff_t>(at(rng)));
      Buf flipped = in.data;
      flipped[at(rng)] ^= static_cast<std::uint8_t>(1u << (round % 8));
      SCOPED_TRACE(round);
      ExpectEveryChunkingReadsAsWhole(cut, in.init, rng);
      ExpectEveryChunkingReadsAsWhole(flipped, in.init, rng);
      if (HasFailure()) return;
    }
  }
}

TEST(SegmentInspector, EdgeCasesInAnyChunks) {
  Buf packet(188, 0xFF);
  packet[0] = 0x47;
  const Buf moof = Box("moof", 8 + 24, Box("traf", 24, Box("tfhd", 16, {0, 0, 0, 0, 0, 0, 0, 1})));
  static const parse::InitInfo init{.Tracks = {{1, "vide", 90000, 3000, 0}}};
  const std::vector<Input> inputs = {
      {"empty", {}},
      {"7 bytes with sync", {0x47, 0, 0, 0, 0, 0, 0}},
      {"8 bytes with sync", {0x47, 0, 0, 0, 0, 0, 0, 0}},
      {"187 bytes of TS", Buf(packet.begin(), packet.end() - 1)},
      {"one packet", packet},
      {"a packet and a cut one", Cat({packet, Buf(packet.begin(), packet.begin() + 100)})},
      {"a packet without sync after one", Cat({packet, Buf(188, 0x00), packet})},
      {"8 bytes of garbage", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"a playlist", {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n', '#', 'E', 'X', 'T'}},
      {"styp alone", Box("styp", 8)},
      {"empty mdat at the end", Cat({Box("styp", 8), Box("mdat", 8)})},
      {"box of size 0 runs to the end", Cat({Box("styp", 8), Box("free", 0), moof})},
      {"moof of size 0 runs to the end",
       Cat({Box("styp", 8), Box("moof", 0, Buf(moof.begin() + 8, moof.end()))}), &init},
      {"mdat of size 0 runs to the end", Cat({moof, Box("mdat", 0, Buf(5000, 0))}), &init},
      {"empty mdat of size 0 at the end", Cat({moof, Box("mdat", 0)})},
      {"size 1 reads the 64-bit size",
       Cat({Box64("styp", 16), moof, Box64("mdat", 20, {1, 2, 3, 4})}), &init},
      {"64-bit size cut short", Cat({moof, Box("mdat", 1), Buf{0, 0, 0}})},
      {"64-bit size past the end", Cat({moof, Box64("mdat", 1ULL << 40, Buf(100, 0)), moof})},
      {"64-bit size below its header", Cat({moof, Box64("free", 15), moof})},
      {"64-bit size of 0 is below its header", Cat({moof, Box64("free", 0), moof})},
      {"box of size 1 with a cut size", Cat({Box("styp", 1), moof, Box("mdat", 8)})},
      {"box of size 7", Cat({moof, Box("free", 7), moof})},
      {"box of size 4 inside a moof",
       Cat({Box("moof", 8 + 8 + 4, Cat({Box("traf", 8), Box("free", 4)}))}), &init},
      {"moof cut by a byte", Buf(moof.begin(), moof.end() - 1)},
      {"moof then a cut header", Cat({moof, {0, 0, 0}})},
      {"mdat claiming 4 GB", Cat({moof, Box("mdat", 0xFFFFFFFF, Buf(100, 0))})},
      {"moof claiming 4 GB", Cat({Box("styp", 8), Box("moof", 0xFFFFFFFF, moof)})},
      {"timed moof", moof, &init},
      {"timed moof twice", Cat({moof, Box("mdat", 10, {1, 2}), moof}), &init},
  };
  std::mt19937 rng(7);
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    ExpectEveryChunkingReadsAsWhole(in.data, in.init, rng);
  }
}

// cmaf/ff_1_large.m4s is cmaf/ff_1.m4s with every mdat in the 64-bit size form
// (tests/fixtures/cmaf/largesize.py): four fragments that must read as the original does.
TEST(SegmentInspector, SixtyFourBitMdatSizesReadAsThirtyTwoBit) {
  static const parse::InitInfo ff = InitOf(kFixtures / "cmaf/ff_init.mp4");
  const Buf small = ReadFile(kFixtures / "cmaf/ff_1.m4s");
  const Buf large = ReadFile(kFixtures / "cmaf/ff_1_large.m4s");
  ASSERT_EQ(large.size(), small.size() + 4 * 8);
  for (const parse::InitInfo* init : {static_cast<const parse::InitInfo*>(nullptr), &ff}) {
    SCOPED_TRACE(init != nullptr ? "timed" : "bare");
    const parse::ParseOutcome want = parse::ParseSegment(small, init);
    ASSERT_FALSE(want.error.has_value());
    ASSERT_GT(want.analysis.ActualDuration, 0);
    ExpectSame(parse::ParseSegment(large, init), want);
    std::mt19937 rng(64);
    ExpectEveryChunkingReadsAsWhole(large, init, rng);
  }
}

// An mdat of more than 1 MiB in the 64-bit form between two fragments: the fragment after it
// counts, whole and in any chunks.
// A fragment of track 1 with two samples of its default duration.
Buf TwoSampleMoof() {
  return Box("moof", 8 + 8 + 16 + 16,
             Box("traf", 8 + 16 + 16,
                 Cat({Box("tfhd", 16, {0, 0, 0, 0, 0, 0, 0, 1}),      // track 1
                      Box("trun", 16, {0, 0, 0, 0, 0, 0, 0, 2})})));  // 2 samples
}

TEST(SegmentInspector, LargeMdatOfSixtyFourBitSize) {
  static const parse::InitInfo init{.Tracks = {{1, "vide", 90000, 3000, 0}}};
  const Buf moof = TwoSampleMoof();
  const std::size_t payload = (std::size_t{1} << 20) + 5;
  const Buf data = Cat({moof, Box64("mdat", 16 + payload, Buf(payload, 0xA5)), moof});
  const parse::ParseOutcome whole = parse::ParseSegment(data, &init);
  ASSERT_FALSE(whole.error.has_value());
  EXPECT_DOUBLE_EQ(whole.analysis.ActualDuration, 4 * 3000 / 90000.0);
  std::mt19937 rng(1);
  ExpectEveryChunkingReadsAsWhole(data, &init, rng);
}

// The error names the box and where it starts, for the whole buffer and when fed.
TEST(SegmentInspector, SizeBelowHeaderIsAParseError) {
  const Buf moof = Box("moof", 8 + 8, Box("traf", 8));
  struct Case {
    const char* name;
    Buf data;
    const char* error;
  };
  const Case cases[] = {
      {"top level", Cat({moof, Box("mdat", 4), moof}), "box at offset 16: size 4 below header"},
      {"64-bit", Cat({moof, Box64("mdat", 8)}), "box at offset 16: size 8 below header"},
      {"inside a traf", Box("moof", 8 + 8 + 8, Box("traf", 16, Box("tfhd", 7))),
       "box at offset 16: size 7 below header"},
  };
  std::mt19937 rng(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::ParseOutcome whole = parse::ParseSegment(c.data);
    ASSERT_TRUE(whole.error.has_value());
    EXPECT_EQ(whole.error->what(), c.error);
    EXPECT_EQ(whole.error->Kind(), core::ErrorKind::kParse);
    EXPECT_EQ(whole.analysis.Container, "fmp4");
    ExpectEveryChunkingReadsAsWhole(c.data, nullptr, rng);
  }
}

// A moof must be held whole to be read: one that claims more than the bound ends the walk
// from its header, before any of it is held, and so does one sized to the end that grows
// past it. What came before it still reads.
TEST(SegmentInspector, MoofPastTheHeldBoundEndsTheWalk) {
  static const parse::InitInfo init{.Tracks = {{1, "vide", 90000, 3000, 0}}};
  const Buf moof = TwoSampleMoof();
  const std::uint64_t past = parse::SegmentInspector::kMaxHeldBox + 1;
  struct Case {
    const char* name;
    Buf head;
    std::size_t feed;  // bytes of payload fed after the header
  };
  const Case cases[] = {
      {"declared", Box64("moof", 16 + past), 4096},
      {"sized to the end", Box("moof", 0), static_cast<std::size_t>(past)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parse::SegmentInspector inspector(&init);
    inspector.Feed(moof);
    inspector.Feed(c.head);
    const Buf block(1 << 16, 0);
    for (std::size_t fed = 0; fed < c.feed; fed += block.size()) inspector.Feed(block);
    const parse::ParseOutcome out = inspector.Finish();
    EXPECT_FALSE(out.error.has_value());
    EXPECT_DOUBLE_EQ(out.analysis.ActualDuration, 2 * 3000 / 90000.0);
  }
}

}  // namespace
