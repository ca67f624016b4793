#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "hls/master_reader.hpp"
#include "hls/types.hpp"
#include "net/http_client.hpp"

namespace hls {

/// Exactly one of the two is set after a successful load.
struct Playlists {
  std::shared_ptr<MasterPlaylist> master;
  std::shared_ptr<MediaPlaylist> media;
};

/// The error of a playlist past `maxBytes` (--max-playlist-size), in its text or its records.
core::Error PlaylistTooLarge(std::int64_t maxBytes);

/// A playlist read as its body arrives, chunk by chunk, with no copy of the body kept:
/// complete lines are read where they lie in each chunk, and only a line cut by a chunk's
/// end is carried over (at most kMaxLine bytes). The one reading of playlist text: a text
/// already in memory is read as a single chunk (ReadText). Bind it to a request as its
/// body sink:
///
///   PlaylistReader reader(url, maxBytes);
///   request.onChunk = reader;
///   ... client.Get(ctx, request) ...
///   auto playlists = reader.Finish();
class PlaylistReader {
 public:
  /// `maxBytes` (0: none) bounds the records as the request's limit bounds the text:
  /// records past it stop the reading, and Finish reports the playlist as too large.
  explicit PlaylistReader(std::string url, std::int64_t maxBytes = 0);
  ~PlaylistReader();
  PlaylistReader(const PlaylistReader&) = delete;
  PlaylistReader& operator=(const PlaylistReader&) = delete;

  /// Sizes the records from the announced length before the bytes come.
  void operator()(net::BodyStart start);
  void operator()(net::Chunk chunk);
  /// The playlists once the body has ended. Errors: records past the limit (kTooLarge);
  /// no #EXTM3U anywhere in the text; an over-long line.
  core::Result<Playlists> Finish();

  /// The reading itself, defined where it is used; opaque elsewhere.
  struct State;

 private:
  std::unique_ptr<State> s_;
};

/// A text in memory read as one chunk; `url` is stored and is the base for relative URIs.
/// The text stays the caller's: what the records keep of it is copied.
core::Result<Playlists> ReadText(const std::string& url, std::string_view text);
/// ReadText for a body nobody reads afterwards: a media playlist's pages are given back to
/// the system as they are read, so the text and its records are not both in memory.
core::Result<Playlists> ReadBody(const std::string& url, std::string body);

/// Master playlist records of `text`, whatever it holds.
Parsed<MasterPlaylist> ParseMaster(const std::string& url, std::string_view text);
/// Media playlist records of `text`, whatever it holds, copying what they keep of it into
/// their storage.
Parsed<MediaPlaylist> ParseMediaPlaylist(const std::string& url, std::string_view text);
/// Read text gathers this much before ReadBody gives its pages back: a few system calls
/// for a large playlist, none for a small one.
inline constexpr std::size_t kReleaseStep = std::size_t{512} << 10;
/// ParseMediaPlaylist that gives the pages of `body` back as it reads them, every
/// `releaseStep` bytes.
Parsed<MediaPlaylist> ParseMediaBody(const std::string& url, std::string body,
                                     std::size_t releaseStep = kReleaseStep);

}  // namespace hls
