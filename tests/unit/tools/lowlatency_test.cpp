#include "sample_origin/lowlatency.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hls/manifest.hpp"

namespace origin {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kRoot =
    std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples/sample-stream";
constexpr const char* kVideo = "/fmp4/240p/index.m3u8";

std::unique_ptr<LowLatency> load(LowLatencyOptions options = {}) {
  options.enabled = true;
  auto ll = LowLatency::Load(kRoot, options, kLowLatencyWindow);
  EXPECT_TRUE(ll.has_value()) << ll.error().what();
  return ll ? std::move(*ll) : nullptr;
}

hls::MediaPlaylist at(const LowLatency& ll, std::chrono::microseconds elapsed, bool skip = false) {
  auto text = ll.PlaylistAt(kVideo, elapsed, skip);
  EXPECT_TRUE(text.has_value());
  auto parsed = hls::ParseMediaPlaylist("http://origin/fmp4/240p/index.m3u8", text.value_or(""));
  EXPECT_FALSE(parsed.error.has_value());
  EXPECT_TRUE(parsed.playlist.Warnings.empty()) << *text;
  return parsed.playlist;
}

TEST(LowLatencyTest, LoadsTheFmp4RenditionsOfTheMasters) {
  auto ll = load();
  ASSERT_NE(ll, nullptr);
  // The TS ladder and the byte-range playlist cannot be cut into fragments; they stay classic.
  EXPECT_EQ(ll->Paths(),
            (std::vector<std::string>{"/fmp4/audio/index.m3u8", "/fmp4/240p/index.m3u8",
                                      "/fmp4/360p/index.m3u8", "/fmp4/480p/index.m3u8"}));
}

// The window moves part by part from ten whole segments at start-up (2 s segments, 0.5 s
// parts), and late parts hold the edge back by their delay.
TEST(LowLatencyTest, HintsThePartDueNext) {
  struct Case {
    std::chrono::microseconds elapsed;
    std::chrono::milliseconds late;
    std::int64_t sequence, index;  // of the hinted part
  };
  const Case cases[] = {
      {0us, 0ms, 10, 0}, {500ms, 0ms, 10, 1}, {1999999us, 0ms, 10, 3},
      {2s, 0ms, 11, 0},  {2s, 500ms, 10, 3},  {0us, 1500ms, 9, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elapsed.count() << " us, late " << c.late.count());
    auto ll = load({.enabled = true, .late = c.late});
    ASSERT_NE(ll, nullptr);
    const auto p = at(*ll, c.elapsed);
    ASSERT_EQ(p.PreloadHints.size(), 1u);
    EXPECT_EQ(p.PreloadHints[0].Sequence, c.sequence);
    EXPECT_EQ(p.PreloadHints[0].Index, c.index);
    EXPECT_EQ(p.NextSequence(), c.sequence);
    EXPECT_EQ(p.PartsOf(c.sequence).size(), static_cast<std::size_t>(c.index));
  }
}

// Past the twelve segments of the sample the loop starts over: a discontinuity, the sequence
// numbers and date-times going on, the parts named by the live sequence number.
TEST(LowLatencyTest, LoopsWithADiscontinuity) {
  auto ll = load();
  ASSERT_NE(ll, nullptr);
  const auto p = at(*ll, 7s);  // media edge 27 s: segment 13 is 1 s in
  EXPECT_EQ(p.MediaSequence, 3);
  ASSERT_EQ(p.Segments.size(), 10u);
  for (const auto& s : p.Segments) {
    SCOPED_TRACE(s.Sequence);
    EXPECT_EQ(s.Discontinuity, s.Sequence == 12);
  }
  const auto& wrapped = p.Segments.back();
  EXPECT_EQ(wrapped.Sequence, 12);
  EXPECT_EQ(wrapped.URL.view(), "http://origin/fmp4/240p/segment_000.m4s");
  const auto before = std::optional<hls::TimePoint>(p.Segments[8].ProgramDateTime);
  const auto after = std::optional<hls::TimePoint>(wrapped.ProgramDateTime);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*after - *before, 2s);
  const auto parts = p.PartsOf(12);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].URL.view(), "http://origin/fmp4/240p/part_12_0.m4s");
  EXPECT_TRUE(parts[0].Independent);
  EXPECT_FALSE(parts[1].Independent);
  EXPECT_EQ(p.PartsOf(13).size(), 2u);
}

// A delta update leaves out the segments wholly past the skip boundary (12 s before the end).
TEST(LowLatencyTest, DeltaSkipsWhatIsPastTheBoundary) {
  auto ll = load();
  ASSERT_NE(ll, nullptr);
  const auto delta = at(*ll, 7s, /*skip=*/true);  // ends at 27 s
  ASSERT_TRUE(delta.Skip.has_value());
  EXPECT_EQ(delta.Skip->SkippedSegments, 4);  // 3 to 6 end at 16 s at the latest
  ASSERT_FALSE(delta.Segments.empty());
  EXPECT_EQ(delta.Segments.front().Sequence, 7);
  EXPECT_FALSE(at(*ll, 7s).Skip.has_value());
}

TEST(LowLatencyTest, PartNamesRoundTrip) {
  EXPECT_EQ(PartName(123, 4), "part_123_4.m4s");
  EXPECT_EQ(ReadPartName("part_123_4.m4s"), (std::pair<std::int64_t, int>{123, 4}));
  for (const char* bad : {"part_1.m4s", "part_a_1.m4s", "part_1_-1.m4s", "part_1_1.mp4",
                          "segment_001.m4s", "part__1.m4s"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ReadPartName(bad).has_value());
  }
}

}  // namespace
}  // namespace origin
