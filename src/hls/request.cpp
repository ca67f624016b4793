#include "hls/request.hpp"

#include <limits>
#include <string>

namespace hls {

namespace {

std::optional<fetch::Range> rangeOf(const Optional<ByteRange>& br) {
  if (!br) return std::nullopt;
  return fetch::Range{br->Length, br->Offset};
}

}  // namespace

fetch::Request RequestFor(const Segment& segment, net::BodySink sink) {
  fetch::Request r;
  r.url = segment.URL.view();
  r.range = rangeOf(segment.ByteRange);
  r.sink = sink;
  r.sequence = segment.Sequence;
  r.durationSec = segment.Duration;
  return r;
}

fetch::Request RequestFor(const Part& part) {
  fetch::Request r;
  r.url = part.URL.view();
  r.kind = fetch::Kind::kPart;
  r.range = rangeOf(part.ByteRange);
  r.sequence = part.Sequence;
  r.durationSec = part.Duration;
  return r;
}

fetch::Request RequestFor(const PreloadHint& hint, double partTargetSec) {
  fetch::Request r;
  r.url = hint.URL.view();
  r.kind = fetch::Kind::kHint;
  r.sequence = hint.Sequence;
  r.durationSec = partTargetSec;
  if (hint.ByteRangeLength) {
    r.range = fetch::Range{*hint.ByteRangeLength, hint.ByteRangeStart};
  } else if (hint.ByteRangeStart > 0) {
    r.range = fetch::Range{std::numeric_limits<std::int64_t>::max() - hint.ByteRangeStart,
                           hint.ByteRangeStart};
  }
  return r;
}

fetch::Request RequestFor(const InitSegment& init) {
  fetch::Request r;
  r.url = init.URI.view();
  r.kind = fetch::Kind::kInit;
  if (init.ByteRange) r.range = fetch::Range{init.ByteRange->Length, init.ByteRange->Offset};
  r.limit = kMaxInitBytes;
  r.keepBody = true;
  return r;
}

fetch::Request KeyRequest(std::string_view uri) {
  fetch::Request r;
  r.url = uri;
  r.kind = fetch::Kind::kKey;
  r.limit = kMaxKeyBytes;
  r.keepBody = true;
  return r;
}

}  // namespace hls
