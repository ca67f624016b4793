#include "hls/types.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

TEST(Variant, ResolutionLabel) {
  struct Case {
    std::int64_t height;
    const char* want;
  };
  const Case cases[] = {
      {4320, "4K"},    {2160, "4K"},   {2159, "1440p"}, {1440, "1440p"}, {1439, "1080p"},
      {1080, "1080p"}, {1079, "720p"}, {720, "720p"},   {719, "480p"},   {480, "480p"},
      {479, "360p"},   {360, "360p"},  {359, "240p"},   {240, "240p"},   {239, "audio"},
      {1, "audio"},    {0, "unknown"}, {-5, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    hls::Variant v;
    v.Height = c.height;
    v.Width = 99999;  // the label follows the height alone
    EXPECT_EQ(v.ResolutionLabel(), c.want);
  }
}

// A reader fetches an init section again only when the map names another one: a range
// of the same file is another section.
TEST(InitSegment, SameInitComparesUriAndRange) {
  struct Case {
    const char* name;
    const char* uri;
    std::optional<hls::ByteRange> range;
    bool same;
  };
  const hls::InitSegment held{hls::Text("http://h/v/init.mp4"), hls::ByteRange{720, 0}};
  const Case cases[] = {
      {"the same URI and range", "http://h/v/init.mp4", hls::ByteRange{720, 0}, true},
      {"another URI", "http://h/v/init2.mp4", hls::ByteRange{720, 0}, false},
      {"another length", "http://h/v/init.mp4", hls::ByteRange{721, 0}, false},
      {"another offset", "http://h/v/init.mp4", hls::ByteRange{720, 720}, false},
      {"the whole file instead of a range", "http://h/v/init.mp4", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const hls::InitSegment other{hls::Text(c.uri), c.range};
    EXPECT_EQ(hls::SameInit(held, other), c.same);
    EXPECT_EQ(hls::SameInit(other, held), c.same);
  }
}

TEST(MediaPlaylist, LastSequenceCountsFromTheMediaSequence) {
  struct Case {
    const char* name;
    std::int64_t mediaSequence;
    std::size_t segments;
    std::int64_t want;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"three segments from 7", 7, 3, 9},
      {"one segment", 0, 1, 0},
      {"none listed: one below the first", 7, 0, 6},
      {"past the largest number it wraps, as the reader's counter does", kMax, 2,
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls::MediaPlaylist m;
    m.MediaSequence = c.mediaSequence;
    m.Segments.resize(c.segments);
    EXPECT_EQ(m.LastSequence(), c.want);
  }
}

}  // namespace
