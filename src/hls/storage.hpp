#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hls/types.hpp"

namespace hls {

/// Everything the records of one parsed media playlist point into: an arena for the text
/// they keep (resolved URLs, titles, key attributes), and the key and map records. The
/// parser fills it; after that it is only read, shared by the playlist and its copies, and
/// it goes with the last of them, taking every borrowed Text and SharedRef along.
class PlaylistStorage {
 public:
  /// `arenaHint`: the expected arena use in bytes; only touched pages count, so a
  /// generous hint is cheap.
  explicit PlaylistStorage(std::size_t arenaHint = 0);
  PlaylistStorage(const PlaylistStorage&) = delete;
  PlaylistStorage& operator=(const PlaylistStorage&) = delete;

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
    CopyBytes(p, s.data(), s.size());
    return {p, s.size()};
  }

  /// memcpy for the short strings of a playlist: up to 16 bytes in two overlapping moves
  /// of constant size, which compile inline, rather than a call.
  static void CopyBytes(char* to, const char* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
      std::uint64_t head;
      std::uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n < 8) {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }

  /// `s` copied into the arena, as text that borrows it.
  Text Keep(std::string_view s) { return Text::Borrow(Copy(s)); }

  /// A new record with a fixed address.
  SegmentKey& AddKey() { return keys_.emplace_back(); }
  InitSegment& AddMap() { return maps_.emplace_back(); }
  /// A record of another playlist's storage copied in, its text with it, so that the copy
  /// outlives that storage (a merged delta update keeps none of its sources).
  const SegmentKey& CopyKey(const SegmentKey& k);
  const InitSegment& CopyMap(const InitSegment& m);

  /// Arena bytes handed out and reserved (for measurements).
  std::size_t ArenaUsed() const;
  std::size_t ArenaReserved() const;

 private:
  void grow(std::size_t n);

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
