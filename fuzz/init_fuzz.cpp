// Any bytes given as an init segment must parse without crashing or reading out of bounds, and
// what comes back must be within what the boxes can say.
#include <cstddef>
#include <cstdint>

#include "parse/init.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto r = parse::ParseInit(parse::Bytes(data, size));
  // Fails only on a short buffer or a box whose size is below its own header.
  if (!r && size >= 8 && !r.error().what().starts_with("box at offset ")) __builtin_trap();
  if (r && size < 8) __builtin_trap();
  if (!r) return 0;
  // Codec is a table name or the entry's four characters.
  const std::size_t n = r->Codec.size();
  if (n != 0 && n != 3 && n != 4 && n != 5 && n != 6) __builtin_trap();
  if (r->Width < 0 || r->Width > 0xFFFF || r->Height < 0 || r->Height > 0xFFFF) __builtin_trap();
  // Every trak takes at least its 8-byte header, inside a moov's.
  if (r->Tracks.size() > size / 8) __builtin_trap();
  for (const parse::TrackInfo& t : r->Tracks) {
    if (!t.Handler.empty() && t.Handler.size() != 4) __builtin_trap();
  }
  const parse::TrackInfo* timing = parse::TimingTrack(*r);
  if ((timing == nullptr) != r->Tracks.empty()) __builtin_trap();
  if (timing != nullptr &&
      (timing < r->Tracks.data() || timing >= r->Tracks.data() + r->Tracks.size())) {
    __builtin_trap();
  }
  return 0;
}
