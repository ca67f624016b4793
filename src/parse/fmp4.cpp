#include "parse/fmp4.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace parse {
namespace {

// A read position that may run past the end of its box: the optional fields of tfhd and trun
// are located by flags, so a lying flag word moves the position beyond the payload, and from
// then on every field reads as absent.
class FieldCursor {
 public:
  explicit FieldCursor(ByteReader r) : r_(r) {}

  bool overrun() const { return overrun_; }

  void advance(std::size_t n) {
    if (overrun_) return;
    if (!r_.skip(n)) {
      overrun_ = true;
      (void)r_.skip(r_.remaining());
    }
  }

  // The 32-bit field at the position when it is all there; moves past it either way.
  std::optional<std::uint32_t> field32() {
    std::optional<std::uint32_t> v;
    if (!overrun_) v = r_.u32();
    if (!v) advance(4);
    return v;
  }

 private:
  ByteReader r_;
  bool overrun_ = false;
};

struct TrackDefaults {
  std::uint32_t duration = 0;
  std::uint32_t flags = 0;
};

// Reads version and 24-bit flags; the caller has made sure the 4 bytes are there.
std::uint32_t fullBoxFlags(ByteReader& r) {
  const std::optional<std::uint32_t> word = r.u32();
  return word ? (*word & 0xFFFFFF) : 0;
}

TrackDefaults parseTfhd(ByteReader d, FMP4Analysis& a) {
  TrackDefaults out;
  if (d.size() < 8) return out;
  const std::uint32_t flags = fullBoxFlags(d);
  a.TrackID = d.u32().value_or(0);

  FieldCursor c(d);
  if (flags & 0x1) c.advance(8);  // base_data_offset
  if (flags & 0x2) c.advance(4);  // sample_description_index
  // Where a field is cut short, nothing after it can be whole either, so it does not matter
  // whether the position moves past it.
  if (flags & 0x8) out.duration = c.field32().value_or(0);
  if (flags & 0x10) c.advance(4);  // default_sample_size
  if (flags & 0x20) out.flags = c.field32().value_or(0);
  return out;
}

void parseTfdt(ByteReader d, FMP4Analysis& a) {
  if (d.size() < 8) return;
  const std::optional<std::uint8_t> version = d.u8();
  if (!version || !d.skip(3)) return;
  if (*version == 1 && d.remaining() >= 8) {
    // Decode times past 2^63 are nonsense either way; they wrap to negative.
    if (std::optional<std::uint64_t> t = d.u64()) a.BaseDecodeTime = static_cast<std::int64_t>(*t);
  } else if (std::optional<std::uint32_t> t = d.u32()) {
    a.BaseDecodeTime = *t;
  }
}

void parseTrun(ByteReader d, FMP4Analysis& a, TrackDefaults defaults, std::uint32_t timescale) {
  if (d.size() < 8) return;
  const std::uint32_t flags = fullBoxFlags(d);
  const std::uint32_t count = d.u32().value_or(0);
  a.SampleCount = count;

  // The tfhd's default flags are not applied: a run that says nothing about its samples leaves
  // them unclassified, which keeps the audio runs of a muxed fragment out of the keyframe count.
  FieldCursor c(d);
  if (flags & 0x1) c.advance(4);  // data_offset
  const bool firstFlagsPresent = (flags & 0x4) != 0;
  if (firstFlagsPresent) {
    const std::optional<std::uint32_t> first = c.field32();
    // The first sample's flags describe a sample only when the run has one.
    if (first && count > 0 && isKeyframe(*first)) ++a.Keyframes;
  }

  std::uint64_t sum = 0;
  constexpr std::uint32_t kPerSample = 0x100 | 0x200 | 0x400 | 0x800;
  if ((flags & kPerSample) == 0) {
    // Nothing to step over, so every sample takes the default: no need to count up to 2^32.
    if (!c.overrun()) sum = std::uint64_t{count} * defaults.duration;
  } else {
    // Each sample moves the position by at least 4, so the payload bounds this loop.
    for (std::uint32_t i = 0; i < count && !c.overrun(); ++i) {
      std::uint32_t duration = defaults.duration;
      if (flags & 0x100) duration = c.field32().value_or(defaults.duration);
      if (flags & 0x200) c.advance(4);  // sample_size
      if (flags & 0x400) {
        const std::optional<std::uint32_t> sampleFlags = c.field32();
        if (sampleFlags && !(i == 0 && firstFlagsPresent) && isKeyframe(*sampleFlags)) {
          ++a.Keyframes;
        }
      }
      if (flags & 0x800) c.advance(4);  // sample_composition_time_offset
      sum += duration;
    }
  }
  if (timescale != 0) a.Duration = static_cast<double>(sum) / static_cast<double>(timescale);
}

void parseTraf(ByteReader d, FMP4Analysis& a, std::uint32_t timescale) {
  TrackDefaults defaults;
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "tfdt") {
      parseTfdt(p, a);
    } else if (type == "tfhd") {
      defaults = parseTfhd(p, a);
    } else if (type == "trun") {
      parseTrun(p, a, defaults, timescale);
    }
  });
}

void parseMoof(ByteReader d, FMP4Analysis& a, std::uint32_t timescale) {
  walkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "traf") parseTraf(p, a, timescale);
  });
}

}  // namespace

bool isKeyframe(std::uint32_t sampleFlags) {
  const bool dependsOnNothing = ((sampleFlags >> 24) & 3) == 2;
  const bool nonSync = (sampleFlags & 0x10000) != 0;
  return dependsOnNothing || !nonSync;
}

core::Result<FMP4Analysis> FMP4Parser::Parse(Bytes data) const {
  if (data.size() < 8) return core::Fail(core::ErrorKind::kParse, "data too short for fMP4");
  FMP4Analysis a;
  a.Timescale = timescale_;
  walkBoxes(ByteReader(data), [&](std::string_view type, ByteReader payload) {
    // The media data is only noted; its payload is stepped over by size.
    if (type == "mdat") {
      a.HasMdat = true;
    } else if (type == "moof") {
      a.HasMoof = true;
      parseMoof(payload, a, timescale_);
    }
  });
  return a;
}

}  // namespace parse
