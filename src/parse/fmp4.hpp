#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

namespace parse {

/// What one fragmented-MP4 media segment says about its timing and keyframes. Timing fields
/// come from the last box that set them; Keyframes adds up over every track run.
struct FMP4Analysis {
  double Duration = 0;              // summed durations of the last track run, in seconds
  std::int64_t BaseDecodeTime = 0;  // baseMediaDecodeTime of the last tfdt
  std::uint32_t Timescale = 0;      // the parser's own timescale, echoed
  std::int64_t SampleCount = 0;     // sample_count of the last trun
  std::int64_t Keyframes = 0;       // over all runs of all track fragments
  bool HasMoof = false;
  bool HasMdat = false;
  std::uint32_t TrackID = 0;  // track_ID of the last tfhd
};

/// Reads moof/traf/tfhd/tfdt/trun of one media segment in memory; the media data is skipped.
class FMP4Parser {
 public:
  explicit FMP4Parser(std::uint32_t timescale = 90000) : timescale_(timescale) {}

  /// Fails only when fewer than 8 bytes are given; malformed boxes end the walk quietly.
  core::Result<FMP4Analysis> Parse(Bytes data) const;

 private:
  std::uint32_t timescale_;
};

/// A fresh analyser as ParseSegment uses it, at 90 kHz.
inline FMP4Parser NewFMP4Parser() { return FMP4Parser(90000); }

/// True for a sync sample: one that depends on no other, or whose non-sync bit is clear.
bool isKeyframe(std::uint32_t sampleFlags);

/// Calls handle(type, payload) for each box left in `r`, in order. Only 32-bit sizes are taken:
/// a size below 8 (including the 0 and 1 escapes) or a box that runs past the data ends the
/// walk, so a cut box is never handed on.
template <class Handler>
void walkBoxes(ByteReader r, Handler&& handle) {
  while (r.remaining() >= 8) {
    const std::optional<std::uint32_t> size = r.u32();
    const std::optional<std::string_view> type = r.fourcc();
    if (!size || !type || *size < 8) return;
    std::optional<ByteReader> payload = r.sub(*size - 8);
    if (!payload) return;
    handle(*type, *payload);
  }
}

}  // namespace parse
