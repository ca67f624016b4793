#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hls/types.hpp"

namespace hls {

/// Everything the records of one parsed media playlist point into: the playlist text when
/// the parser was handed it, an arena for the text it builds or copies (resolved URLs, and
/// titles and key attributes when the text belongs to the caller), and the key and map
/// records. The parser fills it; after that it is only read, shared by the playlist and its
/// copies, and it goes with the last of them, taking every borrowed Text and SharedRef
/// along.
class PlaylistStorage {
 public:
  /// `body`: the playlist text, kept so that records may point into it; empty when the
  /// caller keeps its text and whatever the records need is copied. `arenaHint`: the
  /// expected arena use in bytes; only touched pages count, so a generous hint is cheap.
  explicit PlaylistStorage(std::string body = {}, std::size_t arenaHint = 0);
  PlaylistStorage(const PlaylistStorage&) = delete;
  PlaylistStorage& operator=(const PlaylistStorage&) = delete;

  std::string_view body() const { return body_; }

  /// Room for `n` chars that stays in place for the storage's life.
  char* Allocate(std::size_t n) {
    if (static_cast<std::size_t>(end_ - next_) < n) grow(n);
    char* p = next_;
    next_ += n;
    return p;
  }
  /// `s` copied into the arena.
  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = Allocate(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  /// A new record with a fixed address.
  SegmentKey& AddKey() { return keys_.emplace_back(); }
  InitSegment& AddMap() { return maps_.emplace_back(); }

  /// Arena bytes handed out and reserved (for measurements).
  std::size_t ArenaUsed() const;
  std::size_t ArenaReserved() const;

 private:
  void grow(std::size_t n);

  std::string body_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> chunkSizes_;
  std::size_t nextChunk_;
  std::size_t skipped_ = 0;  // chunk tails left behind when a request did not fit
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::deque<SegmentKey> keys_;
  std::deque<InitSegment> maps_;
};

}  // namespace hls
