#include "hls/types.hpp"

#include <cstring>
#include <ostream>

namespace hls {

void Text::assign(std::string_view s) {
  if (s.empty()) {
    data_ = nullptr;
    size_ = 0;
    return;
  }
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

std::string Variant::ResolutionLabel() const {
  // Lower bounds, not exact heights: 1280x800 is still "720p".
  if (Height >= 2160) return "4K";
  if (Height >= 1440) return "1440p";
  if (Height >= 1080) return "1080p";
  if (Height >= 720) return "720p";
  if (Height >= 480) return "480p";
  if (Height >= 360) return "360p";
  if (Height >= 240) return "240p";
  if (Height <= 0) return "unknown";
  return "audio";
}

static_assert(sizeof(Segment) <= 96, "a segment record is meant to fit in 96 bytes");

}  // namespace hls
