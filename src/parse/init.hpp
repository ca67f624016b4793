#pragma once

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

namespace parse {

/// What an fMP4 initialisation segment says about its track. Each field is overwritten by
/// every box that sets it, so with several tracks the last one wins field by field.
struct InitInfo {
  std::uint32_t Timescale = 0;  // mvhd, then each mdhd
  std::uint32_t TrackID = 0;    // last version-0 tkhd
  std::string Codec{};          // first sample entry of the last stsd: "H.264", "AAC", ...
  std::int64_t Width = 0;       // integer part of the last version-0 tkhd's 16.16 width
  std::int64_t Height = 0;
};

/// Fails only when fewer than 8 bytes are given; missing or cut boxes leave fields unset.
core::Result<InitInfo> ParseInit(Bytes data);

}  // namespace parse
