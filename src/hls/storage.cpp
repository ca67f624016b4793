#include "hls/storage.hpp"

#include <algorithm>
#include <numeric>

namespace hls {

namespace {

constexpr std::size_t kMinChunk = 4096;

}  // namespace

PlaylistStorage::PlaylistStorage(std::size_t arenaHint)
    : nextChunk_(std::max(arenaHint, kMinChunk)) {}

void PlaylistStorage::grow(std::size_t n) {
  // Doubling keeps the chunk count logarithmic; the tail of the last chunk is address space
  // that is never touched, not memory.
  const std::size_t size = std::max(n, nextChunk_);
  skipped_ += static_cast<std::size_t>(end_ - next_);
  chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  chunkSizes_.push_back(size);
  next_ = chunks_.back().get();
  end_ = next_ + size;
  nextChunk_ = size * 2;
}

// A field added to these records must be copied below: borrowed text left pointing into
// the source storage would dangle once that storage goes.
static_assert(sizeof(SegmentKey) == 3 * sizeof(Text), "copy the new key field in CopyKey");
static_assert(sizeof(InitSegment) == sizeof(Text) + sizeof(std::optional<ByteRange>),
              "copy the new map field in CopyMap");

const SegmentKey& PlaylistStorage::CopyKey(const SegmentKey& k) {
  SegmentKey& out = AddKey();
  out.Method = Keep(k.Method);
  out.URI = Keep(k.URI);
  out.IV = Keep(k.IV);
  return out;
}

const InitSegment& PlaylistStorage::CopyMap(const InitSegment& m) {
  InitSegment& out = AddMap();
  out.URI = Keep(m.URI);
  out.ByteRange = m.ByteRange;
  return out;
}

std::size_t PlaylistStorage::ArenaReserved() const {
  return std::accumulate(chunkSizes_.begin(), chunkSizes_.end(), std::size_t{0});
}

std::size_t PlaylistStorage::ArenaUsed() const {
  if (chunkSizes_.empty()) return 0;
  return ArenaReserved() - skipped_ - static_cast<std::size_t>(end_ - next_);
}

}  // namespace hls
