/*
 * Tests two helpers on the origin's gzip path: AcceptsGzip, which reads an Accept-Encoding value,
 * and Gzip, whose output is inflated with zlib and compared with its input.
 */
#include "sample_origin/origin.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace origin {
namespace {

// Tokens match case-insensitively and only as whole words. A q of zero in any spelling refuses,
// and a named gzip entry decides over the wildcard whichever comes first.
TEST(OriginTest, AcceptsGzip) {
  struct Case {
    const char* header;
    bool gzip;
  };
  const Case cases[] = {
      {"", false},
      {"gzip", true},
      {"gzip, br", true},
      {"br, GZIP", true},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000, br", false},
      {"gzip;q=0.5", true},
      {"*", true},
      {"*;q=0", false},
      // The named entry outranks the wildcard either way round.
      {"*, gzip;q=0", false},
      {"gzip;q=0.1, *;q=0", true},
      {"xgzip, gzipx", false},
      {"identity", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(AcceptsGzip(c.header), c.gzip);
  }
}

std::string gunzip(const std::string& packed) {
  z_stream zs{};
  // Adding 16 to 15 asks zlib for a 32 KiB window and gzip framing only, so a bare zlib or raw
  // deflate stream fails here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // A fixed 1 MiB buffer, which holds the largest input here of just over 100,000 bytes.
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(OriginTest, GzipRoundTrips) {
  for (const std::string& text :
       {std::string(), std::string("#EXTM3U\n"), std::string(100000, 'x') + "#EXT-X-ENDLIST\n"}) {
    SCOPED_TRACE(text.size());
    const std::string packed = Gzip(text);
    // A 10-byte gzip header plus the 8-byte CRC and length trailer, which even the empty input
    // must reach.
    ASSERT_GE(packed.size(), 18u);  // header and trailer at least
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(gunzip(packed), text);
  }
}

}  // namespace
}  // namespace origin
