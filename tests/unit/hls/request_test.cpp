/*
 * Tests how hls::RequestFor and hls::KeyRequest map each playlist record (segment, part, preload
 * hint, init section and key) to a fetch::Request of its own kind. expectRequest compares the
 * fields one by one and checks the range only when one is expected. The second test shows a sink
 * passed to RequestFor is forwarded.
 */
#include "hls/request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using fetch::Kind;

// The expected request. Its range uses the same {length, offset} order as hls::ByteRange, so
// segment {1000, 200} maps straight to Range{1000, 200}.
struct Want {
  std::string url;
  Kind kind;
  std::optional<fetch::Range> range;  // {length, offset}
  std::int64_t limit;
  bool keepBody;
  std::int64_t sequence;
  double durationSec;
};

void expectRequest(const fetch::Request& got, const Want& want) {
  EXPECT_EQ(got.url, want.url);
  EXPECT_EQ(got.kind, want.kind);
  // Asserting here stops the helper before it dereferences a range that is not there.
  ASSERT_EQ(got.range.has_value(), want.range.has_value());
  if (want.range) {
    EXPECT_EQ(got.range->length, want.range->length);
    EXPECT_EQ(got.range->offset, want.range->offset);
  }
  EXPECT_EQ(got.limit, want.limit);
  EXPECT_EQ(got.keepBody, want.keepBody);
  EXPECT_EQ(got.sequence, want.sequence);
  EXPECT_DOUBLE_EQ(got.durationSec, want.durationSec);
}

TEST(RequestFor, EachRecordBecomesItsKindOfRequest) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  hls::Segment segment;
  segment.Sequence = 41;
  segment.URL = "http://h/s41.ts";
  segment.Duration = 3.96;
  segment.ByteRange = hls::ByteRange{1000, 200};

  hls::Part part;
  part.Sequence = 42;
  part.Index = 3;
  part.URL = "http://h/s42.mp4";
  part.Duration = 0.333;
  part.ByteRange = hls::ByteRange{500, 1500};

  hls::PreloadHint ranged;
  ranged.URL = "http://h/s42.mp4";
  ranged.ByteRangeStart = 2000;
  ranged.ByteRangeLength = 400;
  ranged.Sequence = 42;
  ranged.Index = 4;
  // open keeps the hint's start but drops its length. whole also moves the start to 0, and its row
  // expects no Range at all.
  hls::PreloadHint open = ranged;
  open.ByteRangeLength.reset();
  hls::PreloadHint whole = open;
  whole.URL = "http://h/p42.4.mp4";
  whole.ByteRangeStart = 0;

  hls::InitSegment init;
  init.URI = "http://h/init.mp4";
  init.ByteRange = hls::ByteRange{720, 0};

  struct Case {
    const char* name;
    fetch::Request got;
    Want want;
  };
  // A hint starting at 2000 with no length gets length kMax - 2000, so offset plus length lands
  // exactly on the int64 limit. Init and key requests are the only rows that keep their body and
  // carry a size cap.
  const std::vector<Case> cases = {
      {"segment",
       hls::RequestFor(segment),
       {"http://h/s41.ts", Kind::kSegment, fetch::Range{1000, 200}, 0, false, 41, 3.96}},
      {"part",
       hls::RequestFor(part),
       {"http://h/s42.mp4", Kind::kPart, fetch::Range{500, 1500}, 0, false, 42, 0.333}},
      // A hinted part is not listed yet: the part target stands for its duration.
      {"hinted range",
       hls::RequestFor(ranged, 0.5),
       {"http://h/s42.mp4", Kind::kHint, fetch::Range{400, 2000}, 0, false, 42, 0.5}},
      // No length: read from the start to whatever end the resource reaches.
      {"hinted open range",
       hls::RequestFor(open, 0.5),
       {"http://h/s42.mp4", Kind::kHint, fetch::Range{kMax - 2000, 2000}, 0, false, 42, 0.5}},
      {"hinted resource",
       hls::RequestFor(whole, 0.5),
       {"http://h/p42.4.mp4", Kind::kHint, std::nullopt, 0, false, 42, 0.5}},
      {"init section",
       hls::RequestFor(init),
       {"http://h/init.mp4", Kind::kInit, fetch::Range{720, 0}, hls::kMaxInitBytes, true, 0, 0}},
      {"key",
       hls::KeyRequest("http://h/k.key"),
       {"http://h/k.key", Kind::kKey, std::nullopt, hls::kMaxKeyBytes, true, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRequest(c.got, c.want);
    // A request built without a sink must not have one.
    EXPECT_FALSE(c.got.sink);
  }
}

// When RequestFor gets a sink, it forwards that sink and leaves keepBody false.
TEST(RequestFor, SegmentBodyGoesToTheSinkGiven) {
  hls::Segment segment;
  segment.URL = "http://h/s.ts";
  std::size_t fed = 0;
  auto feed = [&fed](net::Chunk chunk) { fed += chunk.size(); };
  const fetch::Request r = hls::RequestFor(segment, feed);
  ASSERT_TRUE(r.sink);
  const std::uint8_t bytes[3] = {1, 2, 3};
  r.sink(net::Chunk(bytes));
  EXPECT_EQ(fed, 3u);
  EXPECT_FALSE(r.keepBody);
}

}  // namespace
