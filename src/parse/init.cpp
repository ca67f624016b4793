#include "parse/init.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parse/fmp4.hpp"

namespace parse {
namespace {

std::string codecName(std::string_view entryType) {
  if (entryType == "avc1" || entryType == "avc3") return "H.264";
  if (entryType == "hvc1" || entryType == "hev1") return "H.265";
  if (entryType == "mp4a") return "AAC";
  if (entryType == "ac-3") return "AC-3";
  if (entryType == "ec-3") return "E-AC-3";
  return std::string(entryType);
}

// mvhd and mdhd share the layout up to the timescale; only the width of the two times before
// it differs by version.
void readTimescale(ByteReader d, InitInfo& info) {
  const std::optional<std::uint8_t> version = d.u8();
  if (!version || !d.skip(3)) return;
  std::size_t times = 0;
  if (*version == 0) {
    times = 8;
  } else if (*version == 1) {
    times = 16;
  } else {
    return;
  }
  if (!d.skip(times)) return;
  if (std::optional<std::uint32_t> ts = d.u32()) info.Timescale = *ts;
}

void readTkhd(ByteReader d, InitInfo& info) {
  // Version 1 widens the times and moves every later field; only version 0 is read.
  if (d.size() < 84 || d.u8() != std::uint8_t{0}) return;
  if (!d.skip(3 + 8)) return;  // flags, creation and modification times
  const std::optional<std::uint32_t> trackID = d.u32();
  if (!trackID || !d.skip(76 - 16)) return;
  const std::optional<std::uint32_t> width = d.u32();
  const std::optional<std::uint32_t> height = d.u32();
  if (!width || !height) return;
  info.TrackID = *trackID;
  info.Width = *width >> 16;
  info.Height = *height >> 16;
}

void readStsd(ByteReader d, InitInfo& info) {
  // The box is 8 header bytes plus version/flags, entry count and the entry's size and type.
  if (d.size() < 24 - 8) return;
  if (!d.skip(4 + 4 + 4)) return;
  if (std::optional<std::string_view> type = d.fourcc()) info.Codec = codecName(*type);
}

void parseStblForInit(ByteReader d, InitInfo& info) {
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "stsd") readStsd(p, info);
  });
}

void parseMinfForInit(ByteReader d, InitInfo& info) {
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "stbl") parseStblForInit(p, info);
  });
}

void parseMdiaForInit(ByteReader d, InitInfo& info) {
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "mdhd") {
      readTimescale(p, info);
    } else if (type == "minf") {
      parseMinfForInit(p, info);
    }
  });
}

void parseTrakForInit(ByteReader d, InitInfo& info) {
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "tkhd") {
      readTkhd(p, info);
    } else if (type == "mdia") {
      parseMdiaForInit(p, info);
    }
  });
}

void parseMovForInit(ByteReader d, InitInfo& info) {
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "mvhd") {
      readTimescale(p, info);
    } else if (type == "trak") {
      parseTrakForInit(p, info);
    }
  });
}

}  // namespace

core::Result<InitInfo> ParseInit(Bytes data) {
  if (data.size() < 8) return core::Fail(core::ErrorKind::kParse, "data too short");
  InitInfo info;
  walkBoxes(ByteReader(data), [&](std::string_view type, ByteReader p) {
    if (type == "moov") parseMovForInit(p, info);
  });
  return info;
}

}  // namespace parse
