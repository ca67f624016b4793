#include "hls/types.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
