// Any bytes given as a media segment must parse without crashing, hanging or reading out of
// bounds, and what comes back must hold together.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "parse/fmp4.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const parse::Bytes bytes(data, size);
  const auto r = parse::FMP4Parser().Parse(bytes);
  if (r.has_value() != (size >= 8)) __builtin_trap();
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
  return 0;
}
