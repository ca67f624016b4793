/*
 * Cuts a media segment holding one fMP4 fragment into smaller fragments that each stand alone.
 * boxes() splits bytes into box views; readFragment uses it to find the single moof, its traf, and
 * reads the tfhd defaults, tfdt time and trun samples into a Fragment. A Fragment's sample offsets
 * and tfhd view point into the segment, which must outlive it. CutSegment groups consecutive
 * samples by duration, and writePart serializes each group as a new moof+mdat, copying its sample
 * bytes out of the segment. Layouts it cannot rewrite are refused with parse errors.
 */
#include "sample_origin/part_cut.hpp"

#include <optional>

#include "parse/byte_reader.hpp"
#include "parse/fmp4.hpp"

namespace origin {

namespace {

// tfhd flag bits; kBaseDataOffset and kDataOffset share the value 0x1 but belong to different
// boxes (tfhd and trun).
constexpr std::uint32_t kBaseDataOffset = 0x1;
constexpr std::uint32_t kDefaultDuration = 0x8;
constexpr std::uint32_t kDefaultFlags = 0x20;
constexpr std::uint32_t kDataOffset = 0x1;
constexpr std::uint32_t kFirstSampleFlags = 0x4;
// Per-sample trun fields; each sample record holds those present in this order (duration, size,
// flags, cto), and readTrun and writePart both keep it.
constexpr std::uint32_t kSampleDuration = 0x100;
constexpr std::uint32_t kSampleSize = 0x200;
constexpr std::uint32_t kSampleFlags = 0x400;
constexpr std::uint32_t kSampleCto = 0x800;

auto bad(std::string what) { return core::Fail(core::ErrorKind::kParse, "cutting parts: " + what); }

// Big-endian: 0x01020304 appends the bytes 01 02 03 04.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v >> 32));
  put32(out, static_cast<std::uint32_t>(v));
}
/// `payload` wrapped in a box header.
std::string box(std::string_view type, std::string_view payload) {
  std::string out;
  // The size counts the 8-byte header (size and type), so a 16-byte payload gets size 24; `type`
  // must be four characters.
  put32(out, static_cast<std::uint32_t>(payload.size() + 8));
  out.append(type);
  out.append(payload);
  return out;
}

struct Box {
  std::string_view type;
  std::string_view whole;    // header included
  std::string_view payload;  // after the header
};

/// The boxes of `data` in order; nothing when one is cut short or sized below its header.
std::optional<std::vector<Box>> boxes(std::string_view data) {
  std::vector<Box> out;
  parse::ByteReader r(
      parse::Bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  std::size_t at = 0;
  // `at` follows the reader's position so each box's views can be cut from `data`; 1 to 7 stray
  // bytes at the end fail the header read and refuse the whole list.
  while (r.Remaining() > 0) {
    auto size = r.U32();
    auto type = r.Fourcc();
    // Large (64-bit) and to-the-end sizes do not occur in fragments this tool writes.
    if (!size || !type || *size < 8 || *size - 8 > r.Remaining() || !r.Skip(*size - 8)) {
      return std::nullopt;
    }
    out.push_back({*type, data.substr(at, *size), data.substr(at + 8, *size - 8)});
    at += *size;
  }
  return out;
}

struct Sample {
  std::uint32_t duration = 0, size = 0, flags = 0;
  std::uint32_t cto = 0;
  // Absolute byte position of the sample's data in the segment, not in the mdat.
  std::size_t offset = 0;  // in the segment
};

struct Fragment {
  std::string_view tfhd;  // whole box, copied into every part
  std::uint32_t trunFlags = 0;
  std::uint32_t trunVersion = 0;
  std::optional<std::uint32_t> firstSampleFlags;
  std::uint64_t baseDecodeTime = 0;
  std::vector<Sample> samples;
};

core::Status readTrun(std::string_view payload, std::size_t moofAt, std::uint32_t defDuration,
                      std::uint32_t defSize, std::uint32_t defFlags, std::size_t segmentSize,
                      Fragment& f) {
  parse::ByteReader r(
      parse::Bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  auto vf = r.U32();
  auto count = r.U32();
  if (!vf || !count) return bad("trun too short");
  f.trunVersion = *vf >> 24;
  f.trunFlags = *vf & 0xffffff;
  if (!(f.trunFlags & kDataOffset)) return bad("trun without a data offset");
  auto dataOffset = r.U32();
  if (!dataOffset) return bad("trun too short");
  if (f.trunFlags & kFirstSampleFlags) {
    f.firstSampleFlags = r.U32();
    if (!f.firstSampleFlags) return bad("trun too short");
  }
  // The data offset is signed, counted from the moof.
  auto at = static_cast<std::int64_t>(moofAt) + static_cast<std::int32_t>(*dataOffset);
  for (std::uint32_t i = 0; i < *count; ++i) {
    Sample s{defDuration, defSize, defFlags, 0, 0};
    // Explicit per-sample flags, read just after, still override the first-sample flags.
    if (i == 0 && f.firstSampleFlags) s.flags = *f.firstSampleFlags;
    auto field = [&](std::uint32_t flag, std::uint32_t& into) {
      if (!(f.trunFlags & flag)) return true;
      auto v = r.U32();
      if (v) into = *v;
      return v.has_value();
    };
    if (!field(kSampleDuration, s.duration) || !field(kSampleSize, s.size) ||
        !field(kSampleFlags, s.flags) || !field(kSampleCto, s.cto)) {
      return bad("trun shorter than its samples");
    }
    // A negative data offset or a sample running past the segment's end is refused here, so
    // writePart's substr stays in range.
    if (at < 0 || static_cast<std::size_t>(at) + s.size > segmentSize) {
      return bad("sample data outside the segment");
    }
    s.offset = static_cast<std::size_t>(at);
    at += s.size;
    f.samples.push_back(s);
  }
  return {};
}

core::Result<Fragment> readFragment(std::string_view segment, const parse::TrackInfo& track) {
  // Top-level boxes other than moof (styp, sidx, mdat) are passed over here.
  auto top = boxes(segment);
  if (!top) return bad("segment boxes cut short");
  const Box* moof = nullptr;
  std::size_t moofAt = 0;
  for (const auto& b : *top) {
    if (b.type == "moof") {
      if (moof) return bad("more than one moof");
      moof = &b;
      // Offset of the moof in the segment, taken from the view's pointer since boxes() views point
      // into `segment`.
      moofAt = static_cast<std::size_t>(b.whole.data() - segment.data());
    }
  }
  if (!moof) return bad("no moof");
  auto inMoof = boxes(moof->payload);
  if (!inMoof) return bad("moof boxes cut short");
  const Box* traf = nullptr;
  for (const auto& b : *inMoof) {
    if (b.type == "traf") {
      if (traf) return bad("more than one traf");
      traf = &b;
    } else if (b.type != "mfhd") {
      return bad("unexpected box in moof: " + std::string(b.type));
    }
  }
  if (!traf) return bad("no traf");
  auto inTraf = boxes(traf->payload);
  if (!inTraf) return bad("traf boxes cut short");

  Fragment f;
  // Defaults start from the track and tfhd may override them; the trun read afterwards uses
  // whichever came last.
  std::uint32_t defDuration = track.DefaultSampleDuration, defSize = 0,
                defFlags = track.DefaultSampleFlags;
  bool trunSeen = false;
  for (const auto& b : *inTraf) {
    parse::ByteReader r(
        parse::Bytes(reinterpret_cast<const std::uint8_t*>(b.payload.data()), b.payload.size()));
    if (b.type == "tfhd") {
      auto vf = r.U32();
      auto id = r.U32();
      if (!vf || !id) return bad("tfhd too short");
      const std::uint32_t flags = *vf & 0xffffff;
      // Data placed from an explicit base would need that base rewritten in every part.
      if (flags & kBaseDataOffset) return bad("tfhd with a base data offset");
      auto opt = [&](std::uint32_t flag, std::uint32_t& into) {
        if (!(flags & flag)) return true;
        auto v = r.U32();
        if (v) into = *v;
        return v.has_value();
      };
      std::uint32_t descriptionIndex = 0;
      // Optional tfhd fields come in flag order; the description index is read only to step over
      // it, and 0x10 carries the default sample size.
      if (!opt(0x2, descriptionIndex) || !opt(kDefaultDuration, defDuration) ||
          !opt(0x10, defSize) || !opt(kDefaultFlags, defFlags)) {
        return bad("tfhd too short");
      }
      f.tfhd = b.whole;
    } else if (b.type == "tfdt") {
      auto vf = r.U32();
      if (!vf) return bad("tfdt too short");
      // Version 1 stores a 64-bit time, other versions a 32-bit one widened here.
      auto t =
          (*vf >> 24) == 1 ? r.U64() : r.U32().transform([](auto v) -> std::uint64_t { return v; });
      if (!t) return bad("tfdt too short");
      f.baseDecodeTime = *t;
    } else if (b.type == "trun") {
      if (trunSeen) return bad("more than one trun");
      trunSeen = true;
      // The trun needs the tfhd's defaults already read; f.tfhd holds the whole box with its
      // header, so it is non-empty once a tfhd was seen.
      if (f.tfhd.empty()) return bad("trun before tfhd");
      if (auto st = readTrun(b.payload, moofAt, defDuration, defSize, defFlags, segment.size(), f);
          !st) {
        return std::unexpected(st.error());
      }
    } else {
      // Sample groups and encryption boxes index samples; a subset would need them rewritten.
      return bad("unexpected box in traf: " + std::string(b.type));
    }
  }
  // A trun with a sample count of 0 is refused too, so CutSegment always has a first sample.
  if (!trunSeen || f.samples.empty()) return bad("no samples");
  return f;
}

/// The fragment of samples [first, last) as its own moof + mdat.
std::string writePart(const Fragment& f, std::string_view segment, std::size_t first,
                      std::size_t last, std::uint64_t decodeTime, std::uint32_t sequence) {
  std::string mfhd;
  put32(mfhd, 0);
  put32(mfhd, sequence);
  std::string tfdt;
  // The tfdt is always written as version 1 with a 64-bit time, whatever version the segment used.
  put32(tfdt, 1u << 24);
  put64(tfdt, decodeTime);

  std::uint32_t flags = f.trunFlags;
  // First-sample flags describe the segment's first sample; later parts' first samples take
  // the defaults, as they did inside the segment.
  const bool keepFirst = first == 0 && f.firstSampleFlags;
  // For example a second part starting at sample 3 drops the flag and writes no first-sample
  // field.
  if (!keepFirst) flags &= ~kFirstSampleFlags;
  std::string trun;
  put32(trun, (f.trunVersion << 24) | flags);
  put32(trun, static_cast<std::uint32_t>(last - first));
  const std::size_t dataOffsetAt = trun.size();
  // The data offset depends on the moof's size, which depends on the trun being built, so it is
  // patched in once the sizes are added up.
  put32(trun, 0);  // filled in once the moof's size is known
  if (keepFirst) put32(trun, *f.firstSampleFlags);
  std::string mdat;
  for (std::size_t i = first; i < last; ++i) {
    const Sample& s = f.samples[i];
    if (flags & kSampleDuration) put32(trun, s.duration);
    if (flags & kSampleSize) put32(trun, s.size);
    if (flags & kSampleFlags) put32(trun, s.flags);
    if (flags & kSampleCto) put32(trun, s.cto);
    mdat.append(segment.substr(s.offset, s.size));
  }
  // Each 8 is a box header (tfhd.size() already includes its own). With mfhd 8 bytes, a 16-byte
  // tfhd, tfdt 12 and a 20-byte trun (two sizes): traf 72, moof 96, data offset 104.
  const std::size_t trafSize = 8 + f.tfhd.size() + 8 + tfdt.size() + 8 + trun.size();
  const std::size_t moofSize = 8 + 8 + mfhd.size() + trafSize;
  // Counted from the moof's first byte to the first byte after the mdat header, as readTrun reads
  // it; no base data offset is ever written.
  const auto dataOffset = static_cast<std::uint32_t>(moofSize + 8);
  // Overwrites the placeholder big-endian, in place.
  for (int i = 0; i < 4; ++i) {
    trun[dataOffsetAt + static_cast<std::size_t>(i)] =
        static_cast<char>(dataOffset >> (24 - 8 * i));
  }
  std::string traf = std::string(f.tfhd) + box("tfdt", tfdt) + box("trun", trun);
  std::string out = box("moof", box("mfhd", mfhd) + box("traf", traf));
  out += box("mdat", mdat);
  return out;
}

}  // namespace

// Greedy grouping: with targetTicks 3000 and five samples of 1000, parts hold samples [0,3) and
// [3,5), lasting 3000 and 2000 ticks.
core::Result<std::vector<CutPart>> CutSegment(std::string_view segment,
                                              const parse::TrackInfo& track,
                                              std::uint64_t targetTicks,
                                              std::uint32_t firstSequence) {
  auto fragment = readFragment(segment, track);
  if (!fragment) return std::unexpected(fragment.error());
  const auto& samples = fragment->samples;
  std::vector<CutPart> parts;
  std::uint64_t decodeTime = fragment->baseDecodeTime;
  for (std::size_t first = 0; first < samples.size();) {
    std::size_t last = first;
    std::uint64_t ticks = 0;
    // The do-while takes at least one sample, so a sample longer than targetTicks forms a part of
    // its own.
    do {
      ticks += samples[last].duration;
      ++last;
    } while (last < samples.size() && ticks + samples[last].duration <= targetTicks);
    CutPart part;
    part.bytes = writePart(*fragment, segment, first, last, decodeTime,
                           firstSequence + static_cast<std::uint32_t>(parts.size()));
    part.startTicks = decodeTime;
    part.durationTicks = ticks;
    part.independent = parse::IsKeyframe(samples[first].flags);
    parts.push_back(std::move(part));
    // Each part starts where the previous ended, so part times add up from the segment's tfdt.
    decodeTime += ticks;
    first = last;
  }
  return parts;
}

}  // namespace origin
