/*
 * Holds the out-of-line members of the HLS record types: owned copies for Text, and sequence and
 * duration arithmetic over a media playlist's segment and part lists.
 */
#include "hls/types.hpp"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace hls {

void Text::assign(std::string_view s) {
  if (s.empty()) {
    data_ = nullptr;
    size_ = 0;
    return;
  }
  // A non-empty view is copied to the heap and marked owned by setting the kOwned bit in size_; an
  // empty one becomes a null, unowned text.
  char* p = new char[s.size()];
  std::memcpy(p, s.data(), s.size());
  data_ = p;
  size_ = s.size() | kOwned;
}

std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

double MediaPlaylist::TotalDuration() const {
  double total = 0;
  for (const auto& s : Segments) total += s.Duration;
  return total;
}

std::int64_t MediaPlaylist::LastSequence() const {
  // The sum goes through uint64 so it wraps instead of overflowing; with no segments the result is
  // MediaSequence - 1.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(MediaSequence) +
                                   static_cast<std::uint64_t>(Segments.size()) - 1);
}

std::int64_t MediaPlaylist::NextSequence() const {
  // Wraps like the parser's counter instead of overflowing on absurd sequences.
  if (!Segments.empty()) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(Segments.back().Sequence) + 1);
  }
  // With no segments left, the next sequence follows the skipped ones: MediaSequence 10 with 3
  // skipped segments gives 13.
  const std::int64_t skipped = Skip ? Skip->SkippedSegments : 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(MediaSequence) +
                                   static_cast<std::uint64_t>(skipped));
}

std::span<const Part> MediaPlaylist::PartsOf(std::int64_t sequence) const {
  // Parts are few (the last few segments' worth) and listed in order: a scan finds the run.
  const auto first = std::find_if(Parts.begin(), Parts.end(),
                                  [&](const Part& p) { return p.Sequence == sequence; });
  // The run ends at the first part of another sequence after the first match. When no part
  // matches, first is end and the span is empty.
  const auto last =
      std::find_if(first, Parts.end(), [&](const Part& p) { return p.Sequence != sequence; });
  return {first, last};
}

static_assert(sizeof(Segment) <= 96, "a segment record is meant to fit in 96 bytes");
static_assert(sizeof(Part) <= 56, "a part's flags and index are meant to sit in padding");

}  // namespace hls
