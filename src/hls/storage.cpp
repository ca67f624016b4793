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

std::size_t PlaylistStorage::ArenaReserved() const {
  return std::accumulate(chunkSizes_.begin(), chunkSizes_.end(), std::size_t{0});
}

std::size_t PlaylistStorage::ArenaUsed() const {
  if (chunkSizes_.empty()) return 0;
  return ArenaReserved() - skipped_ - static_cast<std::size_t>(end_ - next_);
}

}  // namespace hls
