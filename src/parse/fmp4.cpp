#include "parse/fmp4.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "parse/boxes.hpp"

namespace parse {
namespace {

// A read position that may run past the end of its box: the optional fields of tfhd and trun
// are located by flags, so a lying flag word moves the position beyond the payload, and from
// then on every field reads as absent.
class FieldCursor {
 public:
  explicit FieldCursor(ByteReader r) : r_(r) {}

  bool Overrun() const { return overrun_; }

  void Advance(std::size_t n) {
    if (overrun_) return;
    if (!r_.Skip(n)) {
      overrun_ = true;
      (void)r_.Skip(r_.Remaining());
    }
  }

  // The 32-bit field at the position when it is all there; moves past it either way.
  std::optional<std::uint32_t> Field32() {
    std::optional<std::uint32_t> v;
    if (!overrun_) v = r_.U32();
    if (!v) Advance(4);
    return v;
  }

 private:
  ByteReader r_;
  bool overrun_ = false;
};

// Reads version and 24-bit flags; the caller has made sure the 4 bytes are there.
std::uint32_t fullBoxFlags(ByteReader& r) {
  const std::optional<std::uint32_t> word = r.U32();
  return word ? (*word & 0xFFFFFF) : 0;
}

struct Tfhd {
  std::uint32_t trackID = 0;
  std::optional<std::uint32_t> duration;  // default sample duration, when present and whole
  std::optional<std::uint32_t> flags;     // default sample flags, likewise
};

// Nothing when the box is too short for its track_ID.
std::optional<Tfhd> readTfhd(ByteReader d) {
  if (d.size() < 8) return std::nullopt;
  const std::uint32_t flags = fullBoxFlags(d);
  Tfhd out;
  out.trackID = d.U32().value_or(0);

  FieldCursor c(d);
  if (flags & 0x1) c.Advance(8);  // base_data_offset
  if (flags & 0x2) c.Advance(4);  // sample_description_index
  // Where a field is cut short, nothing after it can be whole either, so it does not matter
  // whether the position moves past it.
  if (flags & 0x8) out.duration = c.Field32();
  if (flags & 0x10) c.Advance(4);  // default_sample_size
  if (flags & 0x20) out.flags = c.Field32();
  return out;
}

std::optional<std::uint64_t> readTfdt(ByteReader d) {
  if (d.size() < 8) return std::nullopt;
  const std::optional<std::uint8_t> version = d.U8();
  if (!version || !d.Skip(3)) return std::nullopt;
  if (*version == 1 && d.Remaining() >= 8) return d.U64();
  if (std::optional<std::uint32_t> t = d.U32()) return *t;
  return std::nullopt;
}

struct RunDefaults {
  std::uint32_t duration = 0;
  std::uint32_t flags = 0;
  bool classify = false;  // samples without flags of their own take `flags`
};

struct Run {
  bool read = false;  // the box held flags and sample_count
  std::uint32_t count = 0;
  std::uint64_t ticks = 0;  // at most 2^32 durations below 2^32: cannot overflow
  std::int64_t keyframes = 0;
  bool walked = false;  // the first sample was reached
  bool firstIsKeyframe = false;
};

// One sample's fields; its own flags when the run carries them whole.
struct Sample {
  std::uint32_t duration = 0;
  std::optional<std::uint32_t> flags;
};

Sample readSample(FieldCursor& c, std::uint32_t runFlags, std::uint32_t defaultDuration) {
  Sample s{defaultDuration, std::nullopt};
  if (runFlags & 0x100) s.duration = c.Field32().value_or(defaultDuration);
  if (runFlags & 0x200) c.Advance(4);  // sample_size
  if (runFlags & 0x400) s.flags = c.Field32();
  if (runFlags & 0x800) c.Advance(4);  // sample_composition_time_offset
  return s;
}

Run readTrun(ByteReader d, const RunDefaults& defaults) {
  Run run;
  if (d.size() < 8) return run;
  run.read = true;
  const std::uint32_t flags = fullBoxFlags(d);
  run.count = d.U32().value_or(0);

  FieldCursor c(d);
  if (flags & 0x1) c.Advance(4);  // data_offset
  const bool firstFlagsPresent = (flags & 0x4) != 0;
  std::optional<std::uint32_t> first;
  if (firstFlagsPresent) first = c.Field32();
  // An overrun here can only have cut the first-sample flags, and with them every sample.
  if (c.Overrun() || run.count == 0) return run;
  // A sample without flags of its own is a keyframe by the defaults, or not classified.
  const bool defaultIsKey = defaults.classify && IsKeyframe(defaults.flags);

  constexpr std::uint32_t kPerSample = 0x100 | 0x200 | 0x400 | 0x800;
  if ((flags & kPerSample) == 0) {
    // Nothing to step over, so every sample takes the defaults: no need to count up to 2^32.
    run.ticks = std::uint64_t{run.count} * defaults.duration;
    run.walked = true;
    run.firstIsKeyframe = first ? IsKeyframe(*first) : defaultIsKey;
    run.keyframes = (run.firstIsKeyframe ? 1 : 0) + (defaultIsKey ? run.count - 1 : 0);
    return run;
  }
  // The first sample apart: first-sample flags stand in for its own, which are not counted
  // twice.
  Sample s = readSample(c, flags, defaults.duration);
  if (firstFlagsPresent) s.flags = first;
  run.walked = true;
  run.firstIsKeyframe = s.flags ? IsKeyframe(*s.flags) : defaultIsKey;
  // Sums in locals, which stay in registers through the loops.
  std::uint64_t ticks = s.duration;
  std::int64_t keyframes = run.firstIsKeyframe ? 1 : 0;
  // Each sample moves the position by at least 4, so the payload bounds these loops.
  std::uint32_t i = 1;
  if (flags & 0x400) {
    for (; i < run.count && !c.Overrun(); ++i) {
      s = readSample(c, flags, defaults.duration);
      if (s.flags ? IsKeyframe(*s.flags) : defaultIsKey) ++keyframes;
      ticks += s.duration;
    }
  } else {
    for (; i < run.count && !c.Overrun(); ++i) {
      ticks += readSample(c, flags, defaults.duration).duration;
    }
    if (defaultIsKey) keyframes += i - 1;
  }
  run.ticks = ticks;
  run.keyframes = keyframes;
  return run;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

double seconds(std::uint64_t ticks, std::uint32_t timescale) {
  return timescale == 0 ? 0 : static_cast<double>(ticks) / static_cast<double>(timescale);
}

}  // namespace

bool IsKeyframe(std::uint32_t sampleFlags) {
  const bool dependsOnNothing = ((sampleFlags >> 24) & 3) == 2;
  const bool nonSync = (sampleFlags & 0x10000) != 0;
  return dependsOnNothing || !nonSync;
}

FragmentReader::FragmentReader(std::uint32_t timescale) { a_.Timescale = timescale; }

FragmentReader::FragmentReader(const TrackInfo& track)
    : timed_(true),
      trexDuration_(track.DefaultSampleDuration),
      trexFlags_(track.DefaultSampleFlags) {
  a_.Timescale = track.Timescale;
  a_.TrackID = track.TrackID;
}

// Flattened: a fragment is a few small boxes, and the calls cost more than reading them.
[[gnu::flatten]] core::Status FragmentReader::Box(std::string_view type, ByteReader payload) {
  // The media data is only noted; its payload is stepped over by size.
  if (type == "mdat") {
    a_.HasMdat = true;
  } else if (type == "moof") {
    a_.HasMoof = true;
    return moof(payload);
  }
  return {};
}

core::Status FragmentReader::moof(ByteReader d) {
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) -> core::Status {
    if (type != "traf") return {};
    return timed_ ? trafOfTrack(p) : traf(p);
  });
}

// Last box wins: a run before the tfhd of its fragment sees defaults of 0, and the tfhd's
// default flags classify nothing, which keeps the audio runs of a muxed fragment out of the
// keyframe count.
core::Status FragmentReader::traf(ByteReader d) {
  RunDefaults defaults;
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "tfdt") {
      // Decode times past 2^63 wrap to negative here; the bits are kept.
      if (const std::optional<std::uint64_t> t = readTfdt(p)) {
        a_.BaseDecodeTime = static_cast<std::int64_t>(*t);
      }
    } else if (type == "tfhd") {
      const std::optional<Tfhd> h = readTfhd(p);
      defaults = {};
      if (!h) return;
      a_.TrackID = h->trackID;
      defaults.duration = h->duration.value_or(0);
      defaults.flags = h->flags.value_or(0);
    } else if (type == "trun") {
      const Run run = readTrun(p, defaults);
      if (!run.read) return;
      a_.SampleCount = run.count;
      a_.Keyframes += run.keyframes;
      if (a_.Timescale != 0) a_.Duration = seconds(run.ticks, a_.Timescale);
    }
  });
}

// One track over every fragment: boxes before the fragment's tfhd belong to no known track,
// and a fragment of another track is only walked.
core::Status FragmentReader::trafOfTrack(ByteReader d) {
  bool ours = false;
  RunDefaults defaults{.duration = trexDuration_, .flags = trexFlags_, .classify = true};
  return WalkBoxes(d, [&](std::string_view type, ByteReader p) {
    if (type == "tfhd") {
      const std::optional<Tfhd> h = readTfhd(p);
      ours = h && h->trackID == a_.TrackID;
      if (!ours) return;
      defaults.duration = h->duration.value_or(trexDuration_);
      defaults.flags = h->flags.value_or(trexFlags_);
    } else if (!ours) {
      return;
    } else if (type == "tfdt") {
      if (a_.HasDecodeTime) return;
      if (const std::optional<std::uint64_t> t = readTfdt(p)) {
        a_.BaseDecodeTime = static_cast<std::int64_t>(*t);
        a_.HasDecodeTime = true;
      }
    } else if (type == "trun") {
      const Run run = readTrun(p, defaults);
      if (!run.read) return;
      a_.SampleCount += run.count;
      a_.Keyframes += run.keyframes;
      a_.DurationTicks = saturatingAdd(a_.DurationTicks, run.ticks);
      a_.Duration = seconds(a_.DurationTicks, a_.Timescale);
      if (run.walked && !firstSampleSeen_) {
        firstSampleSeen_ = true;
        a_.StartsWithKeyframe = run.firstIsKeyframe;
      }
    }
  });
}

[[gnu::flatten]] core::Result<FMP4Analysis> FMP4Parser::Parse(Bytes data) const {
  if (data.size() < 8) return core::Fail(core::ErrorKind::kParse, "data too short for fMP4");
  FragmentReader reader = NewReader();
  const core::Status walked = WalkBoxes(
      ByteReader(data),
      [&](std::string_view type, ByteReader payload) { return reader.Box(type, payload); });
  if (!walked) return std::unexpected(walked.error());
  return reader.Analysis();
}

}  // namespace parse
