#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

// The ISO BMFF box walk shared by the media-segment and init-segment readers.
namespace parse {

inline constexpr std::size_t kBoxHeaderSize = 8;        // 32-bit size, then the four-character type
inline constexpr std::size_t kLargeBoxHeaderSize = 16;  // size 1, type, then a 64-bit size

/// How many header bytes a box needs, told from its first four: 16 when its size is 1.
inline std::size_t BoxHeaderSize(std::uint32_t size32) {
  return size32 == 1 ? kLargeBoxHeaderSize : kBoxHeaderSize;
}

struct BoxHeader {
  std::string_view type;  // views the bytes the header was read from
  std::size_t headerSize = kBoxHeaderSize;
  std::optional<std::uint64_t> size;  // the whole box; nothing when it runs to the end
};

/// "box at offset N: size S below header", a parse error.
inline core::Error BoxSizeError(std::uint64_t offset, std::uint64_t size) {
  return core::Error::Wrap(
      "box at offset " + std::to_string(offset),
      core::Error(core::ErrorKind::kParse, "size " + std::to_string(size) + " below header"));
}

/// Reads a box header at the position of `r`, which sits `offset` bytes into the segment.
/// Nothing when the header is cut short (the position is then left alone); an error when the
/// size is smaller than the header it was read from.
inline std::optional<core::Result<BoxHeader>> ReadBoxHeader(ByteReader& r, std::uint64_t offset) {
  const std::optional<Bytes> first = r.Peek(kBoxHeaderSize);
  if (!first) return std::nullopt;
  ByteReader h(*first);
  const std::uint32_t size32 = h.U32().value_or(0);
  const std::size_t headerSize = BoxHeaderSize(size32);
  if (r.Remaining() < headerSize) return std::nullopt;
  (void)r.Skip(kBoxHeaderSize);
  BoxHeader out{.type = h.Fourcc().value_or(""), .headerSize = headerSize, .size = size32};
  if (size32 == 0) {
    out.size.reset();  // the box runs to the end of what holds it
  } else if (size32 == 1) {
    out.size = r.U64();
  }
  if (out.size && *out.size < headerSize) return std::unexpected(BoxSizeError(offset, *out.size));
  return out;
}

/// Calls handle(type, payload) for each box left in `r`, in order, where `payload` starts at
/// its absolute offset in the segment (ByteReader::offset). A handler may return a
/// core::Status, and its first failure ends the walk with it. Size 1 takes the 64-bit size
/// after the type and size 0 runs to the end of `r`; a box that runs past the data ends the
/// walk quietly, so a cut box is never handed on; a size below its header is an error.
template <class Handler>
[[nodiscard]] core::Status WalkBoxes(ByteReader r, Handler&& handle) {
  while (!r.empty()) {
    const std::uint64_t at = r.Offset();
    std::optional<core::Result<BoxHeader>> header = ReadBoxHeader(r, at);
    if (!header) return {};
    if (!*header) return std::unexpected(std::move(header->error()));
    const BoxHeader& h = **header;
    const std::uint64_t payloadSize = h.size ? *h.size - h.headerSize : r.Remaining();
    if (payloadSize > r.Remaining()) return {};
    std::optional<ByteReader> payload = r.Sub(static_cast<std::size_t>(payloadSize));
    if (!payload) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<Handler&, std::string_view, ByteReader>>) {
      handle(h.type, *payload);
    } else {
      if (core::Status s = handle(h.type, *payload); !s) return s;
    }
  }
  return {};
}

}  // namespace parse
