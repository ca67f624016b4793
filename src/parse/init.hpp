#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

namespace parse {

/// One track of an init segment, with what its media fragments need to be timed.
struct TrackInfo {
  std::uint32_t TrackID = 0;                // tkhd of either version; 0 if none
  std::string Handler{};                    // hdlr handler_type: "vide", "soun", ...
  std::uint32_t Timescale = 0;              // mdhd ticks per second; 0 if none
  std::uint32_t DefaultSampleDuration = 0;  // from the trex naming the track; 0 if none
  std::uint32_t DefaultSampleFlags = 0;     // from the same trex
  std::string Codec{};                      // its first sample entry: "H.264", "AAC", ...
};

/// What an fMP4 initialisation segment says. The single fields are overwritten by every box
/// that sets them, so with several tracks the last one wins field by field; Tracks keeps each
/// track apart, in file order.
struct InitInfo {
  std::uint32_t Timescale = 0;  // mvhd, then each mdhd
  std::uint32_t TrackID = 0;    // last version-0 tkhd
  std::string Codec{};          // first sample entry of the last stsd: "H.264", "AAC", ...
  std::int64_t Width = 0;       // integer part of the last version-0 tkhd's 16.16 width
  std::int64_t Height = 0;
  std::vector<TrackInfo> Tracks{};  // one per trak of the moov
};

/// Fails when fewer than 8 bytes are given or a box's size is below its header; missing or
/// cut boxes leave fields unset.
core::Result<InitInfo> ParseInit(Bytes data);

/// The track that media segments are timed by: the first video track, else the first track;
/// nullptr when the init segment lists none.
const TrackInfo* TimingTrack(const InitInfo& init);

}  // namespace parse
