#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"
#include "net/http_client.hpp"

namespace hls {

namespace cmcd {
class Reporter;
}  // namespace cmcd

/// Default for the largest playlist body a Parser reads (--max-playlist-size).
inline constexpr std::int64_t kDefaultMaxPlaylistBytes = std::int64_t{64} << 20;

/// Exactly one of the two is set after a successful load.
struct Playlists {
  std::shared_ptr<MasterPlaylist> master;
  std::shared_ptr<MediaPlaylist> media;
};

/// A playlist loaded and parsed, together with the first error (an over-long line),
/// which leaves the part read so far in place.
template <class P>
struct Parsed {
  P playlist;
  std::optional<core::Error> error;
};

/// A playlist read as its body arrives, chunk by chunk, with no copy of the body kept:
/// complete lines are read where they lie in each chunk, and only a line cut by a chunk's
/// end is carried over (at most kMaxLine bytes). Gives what Parser::Parse gives for the
/// same text. Bind it to a request as its body sink:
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
  /// no #EXTM3U anywhere in the text; an over-long line (as Parse reports them).
  core::Result<Playlists> Finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

class Parser;

/// One playlist request as the loader makes every one: the run's headers and CMCD, the
/// body read as it arrives, the answer judged and the sizes stamped. Parser::FetchAndParse
/// sends it on the parser's own connections; a caller that must send it elsewhere (a
/// blocking reload beside the part it hinted) sends request() itself and hands the answer
/// to Finish. Holds pointers into itself: it stays where it was made.
class PlaylistLoad {
 public:
  /// `blocking`: a reload the server holds for a part; its playlist is the rendition's
  /// own, already known to CMCD by the rendition's URL, so it is not told again under a
  /// URL that changes with every reload.
  PlaylistLoad(const Parser& parser, const std::string& url, bool blocking = false);
  ~PlaylistLoad();
  PlaylistLoad(const PlaylistLoad&) = delete;
  PlaylistLoad& operator=(const PlaylistLoad&) = delete;

  /// What to send; its URL must stay as it is, the body's base is worked out from it.
  net::Request& request() { return request_; }
  /// Only status 200 ("HTTP 404: 404 Not Found"); a body that failed is "reading
  /// manifest: ..."; one past the parser's limit is refused as too large.
  core::Result<Playlists> Finish(const core::Result<net::Response>& answer);

 private:
  struct Sinks;
  const Parser& parser_;
  std::string url_;
  bool blocking_;
  std::unique_ptr<Sinks> sinks_;
  net::Request request_;
};

/// Downloads and parses HLS playlists. Parsing never fails on odd content: unknown
/// tags are skipped and bad numbers read as zero. Playlists are always fetched with
/// certificate verification and the environment's proxy settings.
class Parser {
 public:
  /// `maxBytes`: a playlist body past it is refused as soon as it is announced or counted,
  /// and so is one whose records would take more memory than that.
  Parser(std::chrono::nanoseconds timeout, std::map<std::string, std::string> headers,
         std::int64_t maxBytes = kDefaultMaxPlaylistBytes, net::Habits habits = {});

  core::Result<Playlists> FetchAndParse(const core::Context& ctx, const std::string& url);
  /// FetchAndParse that refuses master playlists.
  core::Result<std::shared_ptr<MediaPlaylist>> FetchMedia(const core::Context& ctx,
                                                          const std::string& url);
  /// Parses text already in memory; `url` is stored and is the base for relative URIs.
  /// The text stays the caller's: what the records keep of it is copied.
  core::Result<Playlists> Parse(const std::string& url, std::string_view text) const;
  /// Parse for a body nobody reads afterwards: a media playlist's pages are given back to
  /// the system as they are read, so the text and its records are not both in memory.
  core::Result<Playlists> ParseBody(const std::string& url, std::string body) const;

  std::chrono::nanoseconds timeout() const { return timeout_; }

  /// Puts CMCD on every playlist request and tells `reporter` what each one brought.
  void SetCmcd(std::shared_ptr<cmcd::Reporter> reporter) { cmcd_ = std::move(reporter); }

 private:
  friend class PlaylistLoad;
  std::chrono::nanoseconds timeout_;
  std::map<std::string, std::string> headers_;
  std::int64_t maxBytes_;
  net::HttpClient client_;
  std::shared_ptr<cmcd::Reporter> cmcd_;
};

Parsed<MasterPlaylist> parseMaster(const std::string& url, std::string_view text);
/// Media playlist records that copy what they keep of `text` into their storage.
Parsed<MediaPlaylist> parseMediaPlaylist(const std::string& url, std::string_view text);
/// Read text gathers this much before ParseBody gives its pages back: a few system calls
/// for a large playlist, none for a small one.
inline constexpr std::size_t kReleaseStep = std::size_t{512} << 10;
/// parseMediaPlaylist that gives the pages of `body` back as it reads them, every
/// `releaseStep` bytes.
Parsed<MediaPlaylist> parseMediaBody(const std::string& url, std::string body,
                                     std::size_t releaseStep = kReleaseStep);
/// Attributes of an #EXT-X-STREAM-INF line; every field but URL.
Variant parseStreamInf(std::string_view line);
/// One #EXT-X-MEDIA line; the URI is left as written.
Rendition parseMedia(std::string_view line);

}  // namespace hls
