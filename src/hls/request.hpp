#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fetch/request.hpp"
#include "hls/types.hpp"
#include "net/http_client.hpp"

namespace hls {

namespace cmcd {
class Reporter;
}  // namespace cmcd

/// Largest init section read: it is held whole in memory, and real ones are a few KiB.
inline constexpr std::int64_t kMaxInitBytes = std::int64_t{16} << 20;
/// Largest key response read: a key is 16 bytes, so anything near this is not a key.
inline constexpr std::int64_t kMaxKeyBytes = 1024;

/// The requests the records of a media playlist stand for: the one place where an HLS
/// record becomes something to fetch.
fetch::Request RequestFor(const Segment& segment, net::BodySink sink = {});
fetch::Request RequestFor(const Part& part);
/// A hinted part: its duration is not listed yet, so it is taken as the part target; a
/// range without a length reads to the resource's end.
fetch::Request RequestFor(const PreloadHint& hint, double partTargetSec);
/// An init section, held whole and bounded by kMaxInitBytes.
fetch::Request RequestFor(const InitSegment& init);
/// A decryption key at `uri`, held whole and bounded by kMaxKeyBytes.
fetch::Request KeyRequest(std::string_view uri);

/// What the run puts on every request beside the request's own fields.
struct Carried {
  /// --header, sent on every kind.
  const std::map<std::string, std::string>* headers = nullptr;
  /// None: the run sends no CMCD.
  const cmcd::Reporter* cmcd = nullptr;
  /// --insecure: every kind but the playlists skips certificate checks.
  bool insecure = false;
};

/// `request` as it goes on the wire, whichever client sends it: the run's headers, the
/// range as an inclusive Range header, the CMCD of its kind (m for playlists, i for init,
/// the media object's keys for the rest), the body limit and the TLS check. Every kind is
/// decided here, so a playlist reload held beside a part carries what a playlist does.
net::Request OnTheWire(const fetch::Request& request, const Carried& carried);

}  // namespace hls
