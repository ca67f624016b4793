#include "sample_origin/part_cut.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "parse/fmp4.hpp"
#include "parse/init.hpp"

namespace origin {
namespace {

const std::filesystem::path kFmp4 =
    std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples/sample-stream/fmp4";

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

parse::Bytes bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::uint32_t be32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

/// The payload of the first top-level box of `type`.
std::string_view topBox(std::string_view s, std::string_view type) {
  for (std::size_t at = 0; at + 8 <= s.size();) {
    const std::uint32_t size = be32(s, at);
    if (size < 8) break;
    if (s.substr(at + 4, 4) == type) return s.substr(at + 8, size - 8);
    at += size;
  }
  return {};
}

parse::TrackInfo trackOf(const std::string& rendition) {
  const std::string init = readFile(kFmp4 / rendition / "init.mp4");
  auto info = parse::ParseInit(bytes(init));
  EXPECT_TRUE(info.has_value());
  return *parse::TimingTrack(*info);
}

// Read back with the program's own fragment reader, the parts must be the segment again:
// decode times that follow on, durations and samples that add up, the media data whole and
// in order, and a sync sample only where the segment has one.
TEST(CutSegment, PartsReadBackAsTheSegment) {
  struct Case {
    const char* rendition;
    const char* segment;
    std::uint64_t targetMs;
    std::size_t parts;
  };
  const Case cases[] = {
      {"240p", "segment_001.m4s", 500, 4},   // 48 frames of 3750 ticks: 12 per part
      {"480p", "segment_000.m4s", 300, 7},   // 7 frames a part, the last one 6
      {"audio", "segment_001.m4s", 500, 5},  // 94 AAC frames: 23 a part, 2 left over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rendition) + "/" + c.segment);
    const parse::TrackInfo track = trackOf(c.rendition);
    const std::string segment = readFile(kFmp4 / c.rendition / c.segment);
    const parse::FMP4Parser reader(track);
    auto whole = reader.Parse(bytes(segment));
    ASSERT_TRUE(whole.has_value());
    const std::uint64_t target = c.targetMs * track.Timescale / 1000;

    auto parts = CutSegment(segment, track, target, 7);
    ASSERT_TRUE(parts.has_value()) << parts.error().what();
    ASSERT_EQ(parts->size(), c.parts);
    std::uint64_t next = static_cast<std::uint64_t>(whole->BaseDecodeTime), ticks = 0;
    std::int64_t samples = 0;
    std::string media;
    for (std::size_t i = 0; i < parts->size(); ++i) {
      SCOPED_TRACE(i);
      const CutPart& p = (*parts)[i];
      auto read = reader.Parse(bytes(p.bytes));
      ASSERT_TRUE(read.has_value());
      EXPECT_TRUE(read->HasMoof && read->HasMdat);
      EXPECT_EQ(static_cast<std::uint64_t>(read->BaseDecodeTime), next);
      EXPECT_EQ(p.startTicks, next);
      EXPECT_EQ(read->DurationTicks, p.durationTicks);
      EXPECT_LE(p.durationTicks, target);
      EXPECT_EQ(p.independent, read->StartsWithKeyframe);
      next += read->DurationTicks;
      ticks += read->DurationTicks;
      samples += read->SampleCount;
      // moof first, its mfhd numbered on from the first, the trun's data at the mdat's start.
      const std::string_view moof = topBox(p.bytes, "moof");
      ASSERT_FALSE(moof.empty());
      EXPECT_EQ(be32(moof, 8 + 4), 7 + i);  // mfhd: size, type, version/flags, then the number
      const std::size_t trunAt = std::string_view(p.bytes).find("trun");
      ASSERT_NE(trunAt, std::string::npos);
      EXPECT_EQ(be32(p.bytes, trunAt + 12), moof.size() + 8 + 8);
      media += topBox(p.bytes, "mdat");
    }
    EXPECT_EQ(ticks, whole->DurationTicks);
    EXPECT_EQ(samples, whole->SampleCount);
    EXPECT_EQ(media, topBox(segment, "mdat"));
    EXPECT_TRUE(parts->front().independent);
    // Video has one sync sample a segment; every AAC frame is one.
    const bool video = track.Handler == "vide";
    for (std::size_t i = 1; i < parts->size(); ++i) EXPECT_EQ((*parts)[i].independent, !video);
  }
}

TEST(CutSegment, RefusesLayoutsItCannotCut) {
  const parse::TrackInfo track = trackOf("240p");
  const std::string segment = readFile(kFmp4 / "240p/segment_001.m4s");
  const std::size_t moofAt = segment.find("moof") - 4;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string twoMoofs = segment + segment.substr(moofAt);
  std::string cut = segment.substr(0, moofAt + 100);  // the moof cut short
  std::string noMoof = segment.substr(0, moofAt);     // styp and sidx alone
  std::string trafChild = segment;
  trafChild.replace(trafChild.find("tfdt"), 4, "sbgp");  // a box that indexes samples
  const Case cases[] = {{"two moofs", twoMoofs},
                        {"cut short", cut},
                        {"no moof", noMoof},
                        {"sample group", trafChild}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = CutSegment(c.bytes, track, 45000, 1);
    ASSERT_FALSE(parts.has_value());
    EXPECT_EQ(parts.error().Kind(), core::ErrorKind::kParse);
  }
}

}  // namespace
}  // namespace origin
