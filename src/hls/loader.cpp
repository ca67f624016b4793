/*
 * Builds one playlist request and turns its answer into parsed playlists. Parser::Load makes a
 * PlaylistLoad that carries the parser's headers, size limit and CMCD reporter. While the body
 * arrives, its Sink passes each piece to a PlaylistReader and counts the decoded bytes. Finish
 * then checks the answer, stamps sizes, merges a delta onto the previous playlist and tells CMCD,
 * so it must come after the body has been delivered.
 */
#include "hls/loader.hpp"

#include <fmt/format.h>

#include "hls/cmcd_reporter.hpp"
#include "hls/lowlatency.hpp"
#include "hls/request.hpp"
#include "hls/url.hpp"

namespace hls {

namespace {

// Checks run in order: transport failure, then a status other than 200, then a body error. A body
// past the limit is reported with the limit rather than the client's message. Only after all three
// pass is the reader asked for its playlists.
core::Result<Playlists> playlistsFromAnswer(const core::Result<net::Response>& answer,
                                            PlaylistReader& reader, std::int64_t maxBytes) {
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) {
    return core::Fail(core::ErrorKind::kHttp,
                      fmt::format("HTTP {}: {}", answer->status, answer->statusText));
  }
  if (answer->bodyError) {
    if (answer->bodyError->Kind() == core::ErrorKind::kTooLarge) {
      return std::unexpected(PlaylistTooLarge(maxBytes));
    }
    return std::unexpected(core::Error::Wrap("reading manifest", *answer->bodyError));
  }
  return reader.Finish();
}

}  // namespace

PlaylistLoad::PlaylistLoad(const std::string& url, Reload reload,
                           const std::map<std::string, std::string>& headers, std::int64_t maxBytes,
                           std::shared_ptr<cmcd::Reporter> cmcd)
    : playlist_(url),
      asked_(reload.query.empty() ? url : WithQuery(url, reload.query)),
      maxBytes_(maxBytes),
      cmcd_(std::move(cmcd)),
      previous_(std::move(reload.previous)),
      reader_(asked_, maxBytes) {
  fetch::Request asked;
  asked.url = asked_;
  // Only a load with no query and no previous playlist counts as a plain playlist fetch; either
  // one makes it a reload.
  asked.kind = reload.query.empty() && !previous_ ? fetch::Kind::kPlaylist : fetch::Kind::kReload;
  asked.limit = maxBytes_;
  // The sink holds a reference to this load, which is why a load cannot be copied.
  asked.sink = sink_;
  request_ = OnTheWire(asked, {.headers = &headers, .cmcd = cmcd_.get()});
}

PlaylistLoad::~PlaylistLoad() = default;

void PlaylistLoad::Sink::operator()(net::BodyStart start) {
  // The CMCD marks are taken off the final URL by comparing the URL that was sent with the one
  // asked for, so relative URIs resolve without them.
  start.finalUrl = cmcd::Reporter::Unmarked(start.finalUrl, load.request_.url, load.asked_);
  load.reader_(start);
}

void PlaylistLoad::Sink::operator()(net::Chunk chunk) {
  load.bodyBytes_ += static_cast<std::int64_t>(chunk.size());
  load.reader_(chunk);
}

core::Result<Playlists> PlaylistLoad::Finish(const core::Result<net::Response>& answer) {
  auto parsed = playlistsFromAnswer(answer, reader_, maxBytes_);
  if (!parsed) return parsed;
  auto stamp = [&](auto& playlist) {
    playlist.WireBytes = answer->bytes;
    playlist.BodyBytes = bodyBytes_;
  };
  if (parsed->master) stamp(*parsed->master);
  if (parsed->media) stamp(*parsed->media);
  // A delta is merged only when a previous playlist was given; without one it is returned as
  // parsed, still carrying Skip. delta_ is set before merging, so IsDelta is true even when the
  // merge fails.
  if (parsed->media && parsed->media->Skip && previous_) {
    delta_ = true;
    auto merged = MergeDelta(*previous_, *parsed->media);
    if (!merged) return std::unexpected(merged.error());
    parsed->media = std::make_shared<MediaPlaylist>(std::move(*merged));
  }
  // CMCD is told under playlist_, the URL without the reload's query.
  if (cmcd_) cmcd_->Loaded(playlist_, *parsed);
  return parsed;
}

Parser::Parser(std::chrono::nanoseconds timeout, std::map<std::string, std::string> headers,
               std::int64_t maxBytes, net::Habits habits)
    : timeout_(timeout),
      headers_(std::move(headers)),
      maxBytes_(maxBytes),
      client_(net::ClientOptions{.timeout = timeout,
                                 .verifyTls = true,
                                 .useEnvProxy = true,
                                 .habits = std::move(habits)}) {}

PlaylistLoad Parser::Load(const std::string& url, Reload reload) const {
  return PlaylistLoad(url, std::move(reload), headers_, maxBytes_, cmcd_);
}

core::Result<net::Response> Parser::Send(const core::Context& ctx, PlaylistLoad& load) {
  return client_.Get(ctx, load.Request());
}

}  // namespace hls
