// Any bytes given as a media segment must parse without crashing, hanging or reading out of
// bounds, and what comes back must hold together: at the bare 90 kHz timescale, and timed by
// a handful of tracks, including the one the bytes themselves describe when they hold a moov.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "parse/fmp4.hpp"
#include "parse/init.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// Fails only on a short buffer or a box whose size is below its own header.
bool expectedFailure(const core::Result<parse::FMP4Analysis>& r, std::size_t size) {
  if (r) return false;
  return size < 8 || r.error().what().starts_with("box at offset ");
}

void checkTrack(const parse::Bytes bytes, const parse::TrackInfo& track) {
  const auto r = parse::FMP4Parser(track).Parse(bytes);
  require(r.has_value() || expectedFailure(r, bytes.size()), "failed without a reason");
  require(!r.has_value() || bytes.size() >= 8, "result under 8 bytes");
  if (!r) return;
  const parse::FMP4Analysis& a = *r;
  require(a.Timescale == track.Timescale && a.TrackID == track.TrackID, "track echoed");
  require(std::isfinite(a.Duration) && a.Duration >= 0, "duration range");
  if (track.Timescale == 0) require(a.Duration == 0, "divided by a timescale of 0");
  if (track.Timescale != 0) {
    require(a.Duration == static_cast<double>(a.DurationTicks) / track.Timescale, "duration");
  }
  require(a.SampleCount >= 0 && a.Keyframes >= 0 && a.Keyframes <= a.SampleCount,
          "keyframes within the samples");
  require(!a.StartsWithKeyframe || a.Keyframes >= 1, "starts with an uncounted keyframe");
  if (!a.HasMoof) {
    require(a.DurationTicks == 0 && a.SampleCount == 0 && a.Keyframes == 0 && !a.HasDecodeTime &&
                a.BaseDecodeTime == 0 && !a.StartsWithKeyframe,
            "track fields without a moof");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const parse::Bytes bytes(data, size);
  const auto r = parse::FMP4Parser().Parse(bytes);
  if (!r.has_value() && !expectedFailure(r, size)) __builtin_trap();
  if (r.has_value() && size < 8) __builtin_trap();
  if (!r) return 0;
  const parse::FMP4Analysis& a = *r;
  if (a.Timescale != 90000 || !std::isfinite(a.Duration) || a.Duration < 0) __builtin_trap();
  if (a.SampleCount < 0 || a.SampleCount > 0xFFFFFFFFLL || a.Keyframes < 0) __builtin_trap();
  // Everything but HasMdat comes from inside a moof.
  if (!a.HasMoof && (a.Duration != 0 || a.BaseDecodeTime != 0 || a.SampleCount != 0 ||
                     a.Keyframes != 0 || a.TrackID != 0)) {
    __builtin_trap();
  }
  // A timescale of 0 must not divide.
  const auto z = parse::FMP4Parser(0).Parse(bytes);
  if (!z || z->Duration != 0 || z->Keyframes != a.Keyframes) __builtin_trap();

  std::vector<parse::TrackInfo> tracks = {
      {1, "vide", 90000, 0, 0},
      {1, "vide", 12800, 512, 0x01010000},
      {2, "soun", 48000, 1024, 0x02000000},
      {1, "vide", 0, 3000, 0},
  };
  if (const auto init = parse::ParseInit(bytes)) {
    if (const parse::TrackInfo* t = parse::TimingTrack(*init)) tracks.push_back(*t);
  }
  for (const parse::TrackInfo& t : tracks) checkTrack(bytes, t);
  return 0;
}
