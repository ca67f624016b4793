#include "hls/storage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hls/manifest.hpp"
#include "hls/types.hpp"

// Counts heap allocations while a test asks for it: the playlist parser promises none per
// segment, and only a count can show that. Every unaligned form is replaced, so that each
// block is freed by the family that made it (sanitizers check that).
namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};

void* countedAlloc(std::size_t n) noexcept {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  return std::malloc(n == 0 ? 1 : n);
}

void* countedAllocOrThrow(std::size_t n) {
  if (void* p = countedAlloc(n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return countedAllocOrThrow(n); }
void* operator new[](std::size_t n) { return countedAllocOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return countedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;

TEST(Text, SetTextIsAnOwnedCopy) {
  hls::Text t;
  {
    std::string source = "http://h/a.ts";
    t = source;
    source.assign(source.size(), 'x');
  }
  EXPECT_EQ(t, "http://h/a.ts");
  EXPECT_FALSE(t.Borrowed());

  const hls::Text copy = t;
  EXPECT_EQ(copy, t);
  EXPECT_NE(copy.data(), t.data());  // a deep copy: each owns its bytes

  hls::Text moved = std::move(t);
  EXPECT_EQ(moved, "http://h/a.ts");
  EXPECT_TRUE(t.empty());  // moved-from text is empty
}

TEST(Text, BorrowedTextAndItsCopiesPointAtTheSource) {
  const std::string source = "segment 7";
  const hls::Text t = hls::Text::Borrow(source);
  EXPECT_TRUE(t.Borrowed());
  EXPECT_EQ(t.data(), source.data());
  const hls::Text copy = t;
  EXPECT_EQ(copy.data(), source.data());
  hls::Text assigned;
  assigned = t;
  EXPECT_EQ(assigned.data(), source.data());
}

TEST(Text, ReadsLikeAString) {
  const hls::Text t = std::string("http://h/v/a.ts?x=1");
  const std::string s = t;
  std::string assigned;
  assigned = t;
  EXPECT_EQ(s, "http://h/v/a.ts?x=1");
  EXPECT_EQ(assigned, s);
  EXPECT_EQ(t, s);
  EXPECT_EQ(s, t);
  EXPECT_EQ(t, std::string_view("http://h/v/a.ts?x=1"));
  EXPECT_NE(t, "http://h/v/a.ts");
  EXPECT_EQ(t.size(), 19u);
  EXPECT_TRUE(t.starts_with("http://"));
  EXPECT_EQ(t.find('?'), 15u);
  EXPECT_EQ(fmt::format("<{}>", t), "<http://h/v/a.ts?x=1>");
  EXPECT_EQ(hls::Text(), "");
  EXPECT_TRUE(hls::Text("").empty());
}

TEST(Optional, TimeFitsInOneWordAndReadsLikeStdOptional) {
  static_assert(sizeof(hls::Optional<hls::TimePoint>) == sizeof(hls::TimePoint));
  const hls::TimePoint t{1'735'689'600s};
  hls::Optional<hls::TimePoint> o;
  EXPECT_FALSE(o.has_value());
  EXPECT_FALSE(static_cast<std::optional<hls::TimePoint>>(o).has_value());
  o = t;
  ASSERT_TRUE(o);
  EXPECT_EQ(*o, t);
  EXPECT_EQ(o, t);
  EXPECT_EQ(static_cast<std::optional<hls::TimePoint>>(o), t);
  // The earliest date-time the parser can produce is not mistaken for "none".
  const hls::TimePoint earliest = std::chrono::sys_days{std::chrono::year{1678} / 1 / 1};
  o = earliest;
  EXPECT_TRUE(o.has_value());
  o = std::nullopt;
  EXPECT_FALSE(o);
  o = std::optional<hls::TimePoint>(t);
  EXPECT_EQ(o.value_or(earliest), t);
}

TEST(Optional, ByteRangeLeavesItsTailToTheSegment) {
  hls::Segment s;
  s.ByteRange = hls::ByteRange{10, 20};
  s.Discontinuity = true;
  ASSERT_TRUE(s.ByteRange.has_value());
  EXPECT_EQ(s.ByteRange->Length, 10);
  EXPECT_EQ(s.ByteRange->Offset, 20);
  EXPECT_TRUE(s.Discontinuity);
  // The flag lives in the range's tail padding: no way of setting the range may touch it.
  s.ByteRange.reset();
  EXPECT_FALSE(s.ByteRange);
  EXPECT_TRUE(s.Discontinuity);
  const hls::Optional<hls::ByteRange> other = hls::ByteRange{1, 2};
  s.ByteRange = other;
  EXPECT_TRUE(s.Discontinuity);
  s.ByteRange = std::optional<hls::ByteRange>(hls::ByteRange{3, 4});
  EXPECT_EQ(s.ByteRange->Offset, 4);
  EXPECT_TRUE(s.Discontinuity);
  s.ByteRange = hls::Optional<hls::ByteRange>();
  EXPECT_FALSE(s.ByteRange);
  EXPECT_TRUE(s.Discontinuity);
  hls::Segment copy;
  copy.ByteRange = hls::ByteRange{5, 6};
  copy = s;
  EXPECT_TRUE(copy.Discontinuity);
  EXPECT_FALSE(copy.ByteRange);
}

TEST(PlaylistStorage, ArenaTextStaysInPlaceAcrossChunks) {
  hls::PlaylistStorage st(16);
  std::vector<std::string_view> kept;
  std::string expect;
  for (int i = 0; i < 2000; ++i) {
    const std::string s = "media/segment-" + std::to_string(i) + ".ts";
    kept.push_back(st.Copy(s));
  }
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(kept[static_cast<std::size_t>(i)], "media/segment-" + std::to_string(i) + ".ts");
  }
  EXPECT_GE(st.ArenaReserved(), st.ArenaUsed());
  EXPECT_GT(st.ArenaUsed(), 2000u * 18);
  EXPECT_EQ(st.Copy(""), "");
}

// A media playlist of `n` segments with everything a segment can carry: titles, byte ranges,
// date-times, keys and maps that change now and then, and a distinct URI for each.
std::string Playlist(int n) {
  std::string out = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    if (i % 1000 == 0) {
      out += "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/" + k + ".bin\",IV=0x" + k + "\n";
      out += "#EXT-X-MAP:URI=\"init-" + k + ".mp4\",BYTERANGE=\"720@0\"\n";
    }
    if (i % 10 == 0) out += "#EXT-X-PROGRAM-DATE-TIME:2025-01-01T00:00:00.000Z\n";
    out += "#EXTINF:5.005,segment " + k + "\n#EXT-X-BYTERANGE:1000@" + k + "\nseg-" + k + ".ts\n";
  }
  return out + "#EXT-X-ENDLIST\n";
}

std::size_t AllocationsToParse(const std::string& text, bool body) {
  const hls::Parser parser(std::chrono::seconds(1), {});
  std::string copy = text;  // made before counting; ParseBody takes it over
  gAllocations = 0;
  gCounting = true;
  auto r = body ? parser.ParseBody("http://h/v/index.m3u8", std::move(copy))
                : parser.Parse("http://h/v/index.m3u8", text);
  gCounting = false;
  EXPECT_TRUE(r && r->media);
  return gAllocations;
}

TEST(PlaylistStorage, NoHeapAllocationPerSegment) {
  const std::string small = Playlist(1'000);
  const std::string large = Playlist(20'000);
  for (const bool body : {false, true}) {
    SCOPED_TRACE(body ? "ParseBody" : "Parse");
    const std::size_t a = AllocationsToParse(small, body);
    const std::size_t b = AllocationsToParse(large, body);
    // 19,000 more segments with 19 more keys and maps: a block per segment would show
    // as thousands; what remains is the list, the arena and the key and map blocks.
    EXPECT_LT(b, a + 40) << a << " allocations for 1,000 segments, " << b << " for 20,000";
  }
}

}  // namespace
