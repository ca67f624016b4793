// Transport-stream bytes of any shape must parse without crashing or reading out of bounds, and
// the reading must stay inside the ranges the format allows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "parse/ts.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

bool isPID(int pid) { return pid >= -1 && pid <= 0x1FFF; }
bool isPTS(std::int64_t pts) { return pts >= -1 && pts < (std::int64_t{1} << 33); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  parse::TSParser parser;
  const auto r = parser.Parse(parse::Bytes(data, size));
  if (!r) {
    require(size < 188, "failed on a buffer that holds a packet");
    return 0;
  }
  const parse::TSAnalysis& a = *r;
  const auto packets = static_cast<std::int64_t>(size / 188);
  require(a.Container == "ts", "container");
  require(a.Packets >= 0 && a.Packets <= packets, "packet count");
  require(isPID(a.VideoPID) && isPID(a.AudioPID) && isPID(a.PMTPid), "PID range");
  require((a.VideoPID == -1) == a.VideoCodec.empty(), "video codec without PID");
  require((a.AudioPID == -1) == a.AudioCodec.empty(), "audio codec without PID");
  require(isPTS(a.FirstPTS) && isPTS(a.LastPTS), "PTS range");
  require((a.FirstPTS == -1) == (a.LastPTS == -1), "one PTS without the other");
  require(a.ActualDuration >= 0 && a.ActualDuration * 90000 < (std::int64_t{1} << 33),
          "duration range");
  // A PMT may name one PID for both slots, which then is checked twice per packet.
  require(a.CCErrors >= 0 && a.CCErrors <= 2 * a.Packets, "continuity errors");
  require(a.PTSContinuity == (a.CCErrors == 0), "continuity flag");
  // At most one flag and one IDR byte per packet.
  require(a.Keyframes >= 0 && a.Keyframes <= 2 * a.Packets, "keyframe count");
  require(!a.StartsWithKeyframe || a.Keyframes >= 1, "starts with an uncounted keyframe");
  require(!a.HasPMT || a.PMTPid != -1, "PMT read without a PMT PID");
  require(a.PMTPid == -1 || a.HasPAT, "PMT PID without a PAT");
  return 0;
}
