#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "hls/manifest.hpp"
#include "net/http_client.hpp"

namespace hls {

/// The playlists of an answer to a playlist request whose body went to `reader`, judged as
/// Parser::FetchAndParse judges its own: only status 200 ("HTTP 404: 404 Not Found"), a body
/// that failed is "reading manifest: ...", one past `maxBytes` is refused as too large. For
/// requests another client sent (a blocking reload beside a part).
core::Result<Playlists> PlaylistsFromAnswer(const core::Result<net::Response>& answer,
                                            PlaylistReader& reader, std::int64_t maxBytes);

}  // namespace hls
