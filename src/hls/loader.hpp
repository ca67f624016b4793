#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/playlist_reader.hpp"
#include "hls/types.hpp"
#include "net/http_client.hpp"

namespace hls {

namespace cmcd {
class Reporter;
}  // namespace cmcd

/// Default for the largest playlist body a Parser reads (--max-playlist-size).
inline constexpr std::int64_t kDefaultMaxPlaylistBytes = std::int64_t{64} << 20;

/// What a reload asks beyond the playlist itself.
struct Reload {
  /// Query arguments put after the playlist URL's own ("_HLS_msn=5&_HLS_part=2"); the
  /// URL's fragment is dropped with them, since it is never sent. Empty: the URL as given.
  std::string query;
  /// The playlist as last read: an answer that is a delta update is merged onto it.
  std::shared_ptr<const MediaPlaylist> previous;
};

/// One playlist request and the reading of its answer, kept apart so that any client can
/// send it: the parser's own for every load, the segment transport's for a blocking reload
/// held beside a part. The request carries what every playlist request does (the run's
/// headers, CMCD, the size limit, verified TLS) and its body goes to the reader, so
/// nothing of the body is kept. Made by Parser::Load; it stays where it was made, since
/// the request's body sink points into it.
///
///   hls::PlaylistLoad load = parser.Load(url, {.query = "_HLS_msn=5", .previous = last});
///   auto playlists = load.Finish(parser.Send(ctx, load));
class PlaylistLoad {
 public:
  PlaylistLoad(const PlaylistLoad&) = delete;
  PlaylistLoad& operator=(const PlaylistLoad&) = delete;
  ~PlaylistLoad();

  /// The request to send; its URL is Url() with CMCD on it when the run sends CMCD.
  net::Request& Request() { return request_; }
  /// What was asked for: the playlist URL with the reload's query. The playlists read
  /// keep it as their URL.
  const std::string& Url() const { return asked_; }

  /// The playlists the answer brought. Errors: a status other than 200 ("HTTP 404: 404 Not
  /// Found"), a body that failed ("reading manifest: ..."), a body or records past the
  /// limit (kTooLarge), a text that is no playlist, and a delta update that does not line
  /// up with the previous playlist (kParse). Sizes are stamped on what it returns, and the
  /// run's CMCD learns what the playlist at its own URL (without the query) now lists.
  core::Result<Playlists> Finish(const core::Result<net::Response>& answer);
  /// The answer was a delta update: merged onto the previous playlist, or refused because
  /// it did not line up with it.
  bool IsDelta() const { return delta_; }

 private:
  friend class Parser;
  PlaylistLoad(const std::string& url, Reload reload,
               const std::map<std::string, std::string>& headers, std::int64_t maxBytes,
               std::shared_ptr<cmcd::Reporter> cmcd);

  // The base for relative URIs is where the body came from, without the CMCD query put on
  // the request; decoded bytes are counted on their way (the client counts the wire).
  struct Sink {
    PlaylistLoad& load;
    void operator()(net::BodyStart start);
    void operator()(net::Chunk chunk);
  };

  std::string playlist_;  // the playlist's URL, without the reload's query
  std::string asked_;
  std::int64_t maxBytes_;
  std::shared_ptr<cmcd::Reporter> cmcd_;
  std::shared_ptr<const MediaPlaylist> previous_;
  PlaylistReader reader_;
  Sink sink_{*this};
  std::int64_t bodyBytes_ = 0;
  bool delta_ = false;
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

  /// A load of `url` (a reload with `reload`), for any client to send.
  PlaylistLoad Load(const std::string& url, Reload reload = {}) const;
  /// `load` sent on the playlists' own connections (the environment's proxy, verified TLS);
  /// the request step is what calls it.
  core::Result<net::Response> Send(const core::Context& ctx, PlaylistLoad& load);
  /// Parses text already in memory; `url` is stored and is the base for relative URIs.
  /// The text stays the caller's: what the records keep of it is copied.
  core::Result<Playlists> Parse(const std::string& url, std::string_view text) const {
    return ReadText(url, text);
  }
  /// Parse for a body nobody reads afterwards: a media playlist's pages are given back to
  /// the system as they are read, so the text and its records are not both in memory.
  core::Result<Playlists> ParseBody(const std::string& url, std::string body) const {
    return ReadBody(url, std::move(body));
  }

  std::chrono::nanoseconds Timeout() const { return timeout_; }

  /// Puts CMCD on every playlist request and tells `reporter` what each one brought.
  void SetCmcd(std::shared_ptr<cmcd::Reporter> reporter) { cmcd_ = std::move(reporter); }

 private:
  std::chrono::nanoseconds timeout_;
  std::map<std::string, std::string> headers_;
  std::int64_t maxBytes_;
  net::HttpClient client_;
  std::shared_ptr<cmcd::Reporter> cmcd_;
};

}  // namespace hls
