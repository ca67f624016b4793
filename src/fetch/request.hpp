#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace fetch {

/// What a request asks for. The kind alone decides what the request carries beyond its
/// URL (CMCD object type, whether it counts as media throughput) and how its row is read.
enum class Kind : std::uint8_t {
  kPlaylist,        // the first load of a playlist
  kReload,          // a live playlist loaded again on a timer
  kBlockingReload,  // a playlist reload the server holds until the part asked for is out
  kSegment,
  kPart,
  kHint,  // a part announced by a preload hint, asked for before it exists
  kInit,
  kKey,
};

/// Whether a request of `kind` loads a playlist.
constexpr bool IsPlaylist(Kind kind) {
  return kind == Kind::kPlaylist || kind == Kind::kReload || kind == Kind::kBlockingReload;
}

/// Whether a response to `kind` is media whose bytes a player counts toward throughput.
/// A key is counted too: players fetch it on the media path.
constexpr bool IsMedia(Kind kind) {
  return kind == Kind::kSegment || kind == Kind::kPart || kind == Kind::kHint || kind == Kind::kKey;
}

/// Bytes `length` from `offset`; sent as an inclusive "Range: bytes=first-last".
struct Range {
  std::int64_t length = 0;
  std::int64_t offset = 0;
};

/// One request, whatever format it was made from. Format records become requests
/// through their builder (hls/request.hpp); the fetcher sees only this.
struct Request {
  std::string url;
  Kind kind = Kind::kSegment;
  std::optional<Range> range;
  /// Most bytes the body may have (0: none); past it the transfer stops with kTooLarge.
  std::int64_t limit = 0;
  /// Hold the body in the result; off, it is counted and dropped (or handed to `sink`).
  bool keepBody = false;
  /// Receives the body chunk by chunk as it arrives; it is then never held.
  net::BodySink sink;
  /// Where the object sits in its stream, for what the request reports about it: its
  /// sequence number and declared duration.
  std::int64_t sequence = 0;
  double durationSec = 0;
};

}  // namespace fetch
