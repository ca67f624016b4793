#include "parse/init.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse/boxes.hpp"
#include "parse/codecs.hpp"

namespace parse {
namespace {

// An entry no row names keeps its fourcc, which still tells a reader what it is.
std::string codecName(std::string_view entryType) {
  const Codec* c = CodecBySampleEntry(entryType);
  return std::string(c != nullptr ? c->name : entryType);
}

// mvhd, mdhd and tkhd open alike: version and flags, then two times that version 1 widens to
// 64 bits. Leaves `d` after them; nothing for another version or a cut box.
std::optional<std::uint8_t> skipTimes(ByteReader& d) {
  const std::optional<std::uint8_t> version = d.U8();
  if (!version || *version > 1 || !d.Skip(3)) return std::nullopt;
  if (!d.Skip(*version == 0 ? 8 : 16)) return std::nullopt;
  return version;
}

// The 32-bit field right after the times: the timescale of mvhd and mdhd, the track_ID of tkhd.
// Written through `out` (untouched when the box is cut or of another version): an optional
// returned from here costs a store-forwarding stall per box.
bool fieldAfterTimes(ByteReader d, std::uint32_t& out) {
  if (!skipTimes(d)) return false;
  const std::optional<std::uint32_t> v = d.U32();
  if (v) out = *v;
  return v.has_value();
}

void readTkhd(ByteReader d, InitInfo& info) {
  // Version 1 widens the times and moves every later field; only version 0 is read.
  if (d.size() < 84 || d.U8() != std::uint8_t{0}) return;
  if (!d.Skip(3 + 8)) return;  // flags, creation and modification times
  const std::optional<std::uint32_t> trackID = d.U32();
  if (!trackID || !d.Skip(76 - 16)) return;
  const std::optional<std::uint32_t> width = d.U32();
  const std::optional<std::uint32_t> height = d.U32();
  if (!width || !height) return;
  info.TrackID = *trackID;
  info.Width = *width >> 16;
  info.Height = *height >> 16;
}

void readStsd(ByteReader d, InitInfo& info, TrackInfo& track) {
  // The box is 8 header bytes plus version/flags, entry count and the entry's size and type.
  if (d.size() < 24 - 8) return;
  if (!d.Skip(4 + 4 + 4)) return;
  if (std::optional<std::string_view> type = d.Fourcc()) {
    info.Codec = codecName(*type);
    track.Codec = info.Codec;
  }
}

void readHdlr(ByteReader d, TrackInfo& track) {
  // Version and flags, pre_defined, then the handler type.
  if (!d.Skip(4 + 4)) return;
  if (std::optional<std::string_view> type = d.Fourcc()) track.Handler = std::string(*type);
}

core::Status parseStblForInit(ByteReader d, InitInfo& info, TrackInfo& track) {
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "stsd") readStsd(p, info, track);
  });
}

core::Status parseMinfForInit(ByteReader d, InitInfo& info, TrackInfo& track) {
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) -> core::Status {
    if (type == "stbl") return parseStblForInit(p, info, track);
    return {};
  });
}

core::Status parseMdiaForInit(ByteReader d, InitInfo& info, TrackInfo& track) {
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) -> core::Status {
    if (type == "mdhd") {
      if (fieldAfterTimes(p, track.Timescale)) info.Timescale = track.Timescale;
    } else if (type == "hdlr") {
      readHdlr(p, track);
    } else if (type == "minf") {
      return parseMinfForInit(p, info, track);
    }
    return {};
  });
}

core::Status parseTrakForInit(ByteReader d, InitInfo& info) {
  // Room for a video and an audio track at once rather than growing into it.
  if (info.Tracks.empty()) info.Tracks.reserve(2);
  TrackInfo& track = info.Tracks.emplace_back();
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) -> core::Status {
    if (type == "tkhd") {
      readTkhd(p, info);
      (void)fieldAfterTimes(p, track.TrackID);
    } else if (type == "mdia") {
      return parseMdiaForInit(p, info, track);
    }
    return {};
  });
}

// trex: version and flags, track_ID, default sample description index, duration, size, flags.
// Applied after the whole moov, since the mvex may come before the traks it describes.
struct Trex {
  std::uint32_t trackID = 0;
  std::uint32_t duration = 0;
  std::uint32_t flags = 0;
  std::size_t order = 0;  // place in the moov
};

core::Status parseMvexForInit(ByteReader d, std::vector<Trex>& out) {
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type != "trex" || !p.Skip(4)) return;
    const std::optional<std::uint32_t> trackID = p.U32();
    if (!trackID || !p.Skip(4)) return;
    const std::optional<std::uint32_t> duration = p.U32();
    if (!duration || !p.Skip(4)) return;
    const std::optional<std::uint32_t> flags = p.U32();
    if (flags) out.push_back({*trackID, *duration, *flags, out.size()});
  });
}

// Gives each track the last trex that names it. Sorted first, so that a moov of many traks
// and many trex costs no more than sorting them.
void applyTrex(std::vector<Trex>& trex, std::vector<TrackInfo>& tracks) {
  if (trex.empty()) return;
  // By track, later boxes after earlier ones: the last of a run of equal IDs wins.
  std::sort(trex.begin(), trex.end(), [](const Trex& a, const Trex& b) {
    return a.trackID != b.trackID ? a.trackID < b.trackID : a.order < b.order;
  });
  for (TrackInfo& track : tracks) {
    const auto it =
        std::upper_bound(trex.begin(), trex.end(), track.TrackID,
                         [](std::uint32_t id, const Trex& t) { return id < t.trackID; });
    if (it == trex.begin() || std::prev(it)->trackID != track.TrackID) continue;
    track.DefaultSampleDuration = std::prev(it)->duration;
    track.DefaultSampleFlags = std::prev(it)->flags;
  }
}

core::Status parseMovForInit(ByteReader d, InitInfo& info) {
  std::vector<Trex> trex;
  core::Status walked = WalkBoxes(d, [&](std::string_view type, ByteReader p) -> core::Status {
    if (type == "mvhd") {
      (void)fieldAfterTimes(p, info.Timescale);
    } else if (type == "trak") {
      return parseTrakForInit(p, info);
    } else if (type == "mvex") {
      return parseMvexForInit(p, trex);
    }
    return {};
  });
  if (walked) applyTrex(trex, info.Tracks);
  return walked;
}

}  // namespace

core::Result<InitInfo> ParseInit(Bytes data) {
  if (data.size() < 8) return core::Fail(core::ErrorKind::kParse, "data too short");
  InitInfo info;
  const core::Status walked =
      WalkBoxes(ByteReader(data), [&](std::string_view type, ByteReader p) -> core::Status {
        if (type == "moov") return parseMovForInit(p, info);
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return info;
}

const TrackInfo* TimingTrack(const InitInfo& init) {
  for (const TrackInfo& t : init.Tracks) {
    if (t.Handler == "vide") return &t;
  }
  return init.Tracks.empty() ? nullptr : &init.Tracks.front();
}

}  // namespace parse
