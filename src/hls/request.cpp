/*
 * Turns playlist records (segments, parts, preload hints, init sections and keys) into
 * fetch::Request values. It also turns a fetch::Request plus the run's carried settings into the
 * net::Request that goes out. The RequestFor overloads differ in kind, byte range, body limit and
 * whether the body is kept. OnTheWire then adds the run's headers, the inclusive Range header, the
 * TLS rule and the CMCD keys of the request's kind.
 */
#include "hls/request.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>

#include "hls/cmcd_reporter.hpp"

namespace hls {

namespace {

// An absent byte range means the whole resource; a present one maps Length and Offset straight
// across.
std::optional<fetch::Range> rangeOf(const Optional<ByteRange>& br) {
  if (!br) return std::nullopt;
  return fetch::Range{br->Length, br->Offset};
}

// Both numbers come from the playlist and may be anything up to the int64 limits: the
// last byte is held to them rather than overflowing.
std::string rangeHeader(const fetch::Range& br) {
  std::int64_t end = 0;
  // Example: offset 100 and length 50 give an end of 150, then 149 after the subtraction, so the
  // header reads bytes=100-149.
  if (__builtin_add_overflow(br.offset, br.length, &end)) {
    // The sum overflowed: a positive length can only overflow upward, so the end saturates at the
    // maximum; a negative one saturates at the minimum.
    end = br.length > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
  } else if (__builtin_sub_overflow(end, 1, &end)) {
    end = std::numeric_limits<std::int64_t>::min();
  }
  return fmt::format("bytes={}-{}", br.offset, end);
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
  // With no length but a start, the length is chosen so that start plus length is exactly the
  // int64 maximum, which rangeHeader turns into an open-ended read without overflow. A start of 0
  // with no length sends no Range at all.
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

net::Request OnTheWire(const fetch::Request& request, const Carried& carried) {
  net::Request req;
  req.url = request.url;
  req.keepBody = request.keepBody;
  req.onChunk = request.sink;
  req.maxBodyBytes = request.limit;
  // Whichever client sends a playlist: that of the segments may be told not to verify.
  req.verifyTls = fetch::IsPlaylist(request.kind) || !carried.insecure;
  // The run's headers go first and the Range header after them.
  if (carried.headers) req.headers.assign(carried.headers->begin(), carried.headers->end());
  if (request.range) req.headers.emplace_back("Range", rangeHeader(*request.range));
  // Without a reporter the request is complete. Otherwise the CMCD keys are chosen by kind, and
  // every kind that is neither a playlist nor an init section takes the media keys.
  if (!carried.cmcd) return req;
  if (fetch::IsPlaylist(request.kind)) {
    carried.cmcd->Playlist(req);
  } else if (request.kind == fetch::Kind::kInit) {
    carried.cmcd->Init(req);
  } else {
    carried.cmcd->Media(request.url, request.sequence, request.durationSec, req);
  }
  return req;
}

}  // namespace hls
