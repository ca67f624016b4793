#include "model/stream.hpp"

namespace model {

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

}  // namespace model
