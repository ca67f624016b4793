// Segment bytes of any shape must be dispatched and analysed without crashing or reading out of
// bounds; the first 32 bytes also drive the 90 kHz clock helpers with arbitrary values,
// including NaN and infinite durations.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parse/init.hpp"
#include "parse/segment.hpp"
#include "parse/timestamps.hpp"

namespace {

// Aborting with the name of the broken check lets the fuzzer report which property failed; a
// passing check returns without output.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

template <class T>
T take(const std::uint8_t* data, std::size_t size, std::size_t at) {
  T v{};
  if (at + sizeof(T) <= size) std::memcpy(&v, data + at, sizeof(T));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const parse::Bytes bytes(data, size);
  const parse::ParseOutcome out = parse::ParseSegment(bytes);
  const parse::SegmentAnalysis& a = out.analysis;
  require(a.Container == parse::DetectContainer(bytes), "container");
  if (out.error) {
    // Only two failures are accepted: a TS buffer shorter than one 188-byte packet, or an fMP4 box
    // whose size is below its header.
    require((a.Container == "ts" && size < 188) ||
                (a.Container == "fmp4" &&
                 out.error->what().find("box at offset ") != std::string::npos),
            "error outside a short TS buffer or a box below its header");
    // A failed parse must leave the analysis fields at their zero defaults.
    require(a.VideoPID == 0 && a.FirstPTS == 0 && a.Keyframes == 0, "fields after an error");
  } else if (a.Container == "fmp4") {
    require(a.VideoPID == 0 && a.AudioPID == 0 && a.CCErrors == 0, "TS fields on fMP4");
    require(a.PTSContinuity, "fMP4 continuity");
    require(a.ActualDuration >= 0, "negative fMP4 duration");
  } else if (a.Container == "unknown") {
    require(a.FirstPTS == 0 && a.LastPTS == 0 && !a.PTSContinuity, "fields on unknown");
  }

  // The bytes as their own init segment too: a moov ahead of the moofs names the tracks.
  if (const auto init = parse::ParseInit(bytes)) {
    // Reading the bytes with their own init may change timing but never the container or whether
    // an error occurs.
    const parse::ParseOutcome timed = parse::ParseSegment(bytes, &*init);
    const parse::SegmentAnalysis& t = timed.analysis;
    require(t.Container == a.Container && timed.error.has_value() == out.error.has_value(),
            "init changes the container or the error");
    // A failed parse holds the container name alone.
    if (t.Container == "fmp4" && !timed.error && parse::TimingTrack(*init) != nullptr) {
      require(t.PTSContinuity && t.VideoPID == 0 && t.CCErrors == 0, "fMP4 fixed fields");
      require(std::isfinite(t.ActualDuration) && t.ActualDuration >= 0, "timed duration range");
      // -1 marks an absent timestamp, so either both ends are present or neither is.
      require((t.FirstPTS == -1) == (t.LastPTS == -1), "one timestamp without the other");
      require(t.FirstPTS >= -1 && t.LastPTS >= t.FirstPTS, "timestamps out of order");
      require(!t.StartsWithKeyframe || t.Keyframes >= 1, "starts with an uncounted keyframe");
    } else if (t.Container != "ts") {
      // Here the container is unknown, or the fMP4 parse failed or had no timing track, so the
      // init must not change what was read untimed.
      require(t.FirstPTS == a.FirstPTS && t.LastPTS == a.LastPTS && t.Keyframes == a.Keyframes &&
                  t.ActualDuration == a.ActualDuration,
              "an init without tracks changes the reading");
    }
  }

  // Inputs under 32 bytes leave the missing values at zero.
  const auto from = take<std::int64_t>(data, size, 0);
  const auto to = take<std::int64_t>(data, size, 8);
  const auto seconds = take<double>(data, size, 16);
  const auto toleranceMs = take<double>(data, size, 24);
  (void)parse::ParsePTS(bytes.first(size < 5 ? size : 5));
  (void)parse::SecondsToPTS(seconds);
  const std::int64_t delta = parse::PTSDelta(from, to);
  // For timestamps inside the 33-bit range, from 2^33-10 to 5 differs by almost -2^33 plainly, so
  // this bound holds only if the delta is corrected for the wrap.
  if (from >= 0 && to >= 0 && from < (std::int64_t{1} << 33) && to < (std::int64_t{1} << 33)) {
    require(delta >= -(std::int64_t{1} << 32) && delta <= (std::int64_t{1} << 32),
            "wrap-corrected delta out of range");
  }
  const parse::PTSContinuityResult c = parse::CheckPTSContinuity(from, to, seconds, toleranceMs);
  require(c.PrevLastPTS == from && c.CurrFirstPTS == to, "inputs echoed");
  // A negative timestamp counts as missing and must read as continuous with no delta.
  if (from < 0 || to < 0) require(c.Continuous && c.ActualDelta == 0, "missing timestamp");
  return 0;
}
