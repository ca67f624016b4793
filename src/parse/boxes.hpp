#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "parse/byte_reader.hpp"

// The ISO BMFF box walk shared by the media-segment and init-segment readers.
namespace parse {

inline constexpr std::size_t kBoxHeaderSize = 8;  // 32-bit size, then the four-character type

/// Calls handle(type, payload) for each box left in `r`, in order. Only 32-bit sizes are taken:
/// a size below 8 (including the 0 and 1 escapes) or a box that runs past the data ends the
/// walk, so a cut box is never handed on.
template <class Handler>
void walkBoxes(ByteReader r, Handler&& handle) {
  while (r.remaining() >= kBoxHeaderSize) {
    const std::optional<std::uint32_t> size = r.u32();
    const std::optional<std::string_view> type = r.fourcc();
    if (!size || !type || *size < kBoxHeaderSize) return;
    std::optional<ByteReader> payload = r.sub(*size - kBoxHeaderSize);
    if (!payload) return;
    handle(*type, *payload);
  }
}

}  // namespace parse
