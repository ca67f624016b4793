// A segment fed to SegmentInspector in chunks cut where the fuzzer says must read exactly as
// ParseSegment reads it whole, errors included, with no init segment, with the track the bytes
// themselves describe when they hold a moov, or with a fixed 12800 Hz video track.
//
// Input: the segment first; the bytes at the end are taken, back to front, as the init choice,
// the number of chunk sizes and the sizes (the sizes repeat until the segment is used up).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "parse/init.hpp"
#include "parse/inspector.hpp"
#include "parse/segment.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "chunked reading differs: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int initChoice = fdp.ConsumeIntegralInRange(0, 2);
  std::vector<std::size_t> sizes(fdp.ConsumeIntegralInRange<std::size_t>(0, 32));
  for (std::size_t& s : sizes) s = fdp.ConsumeIntegralInRange<std::size_t>(0, 600);
  const std::vector<std::uint8_t> segment = fdp.ConsumeRemainingBytes<std::uint8_t>();
  const parse::Bytes bytes(segment);

  std::optional<parse::InitInfo> init;
  if (initChoice == 1) {
    if (auto r = parse::ParseInit(bytes)) init = std::move(*r);
  } else if (initChoice == 2) {
    init = parse::InitInfo{.Tracks = {{1, "vide", 12800, 512, 0x01010000}}};
  }
  const parse::InitInfo* initPtr = init ? &*init : nullptr;

  const parse::ParseOutcome whole = parse::ParseSegment(bytes, initPtr);
  // Sizes of 0 feed empty chunks; when every size is 0, or none is given, a last one feeds
  // the rest at once.
  bool advances = false;
  for (std::size_t s : sizes) advances = advances || s > 0;
  if (!advances) sizes.push_back(bytes.size());
  parse::SegmentInspector inspector(initPtr);
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t n = sizes[i % sizes.size()];
    const std::size_t take = n < bytes.size() - at ? n : bytes.size() - at;
    inspector.Feed(bytes.subspan(at, take));
    at += take;
  }
  const parse::ParseOutcome chunked = inspector.Finish();

  const parse::SegmentAnalysis& w = whole.analysis;
  const parse::SegmentAnalysis& c = chunked.analysis;
  require(c.Container == w.Container, "container");
  require(c.VideoPID == w.VideoPID && c.AudioPID == w.AudioPID, "PIDs");
  require(c.VideoCodec == w.VideoCodec && c.AudioCodec == w.AudioCodec, "codecs");
  require(c.ActualDuration == w.ActualDuration, "duration");
  require(c.FirstPTS == w.FirstPTS && c.LastPTS == w.LastPTS, "timestamps");
  require(c.PTSContinuity == w.PTSContinuity && c.CCErrors == w.CCErrors, "continuity");
  require(c.Keyframes == w.Keyframes && c.StartsWithKeyframe == w.StartsWithKeyframe, "keyframes");
  require(chunked.error.has_value() == whole.error.has_value(), "error or not");
  if (whole.error) {
    require(chunked.error->what() == whole.error->what(), "error text");
    require(chunked.error->kind() == whole.error->kind(), "error kind");
  }
  return 0;
}
