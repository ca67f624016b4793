#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "fetch/request.hpp"
#include "hls/loader.hpp"
#include "hls/segment.hpp"
#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "model/run.hpp"
#include "net/http_client.hpp"
#include "parse/decrypt.hpp"
#include "parse/init.hpp"

namespace analyze {

struct SessionConfig;
class ContinuityTracker;

/// How a response is read beyond its timing.
struct Reading {
  /// A failed transfer gets its failure class (timeout, short read, 4xx, 5xx).
  bool classify = true;
  /// The cache age is read and counted; the cache status always is.
  bool cacheAge = true;
  /// A transfer that failed because the run ended is no row and tells nothing.
  bool dropCancelled = false;
};

/// Inspection of a media body as it arrives: read with `init`'s tracks when there is
/// one, decrypted first when `key` is set; continuity judged by `continuity`.
struct Inspection {
  const parse::InitInfo* init = nullptr;
  struct Key {
    parse::AesBlock key{};
    parse::AesBlock iv{};
  };
  std::optional<Key> key;
  ContinuityTracker* continuity = nullptr;
};

/// One request measured: the transfer and its row. No row when the request was dropped.
struct Measured {
  hls::FetchResult result;
  std::optional<model::SegmentStats> row;
};

/// The one step from a request to its answer: it sends every media request (segment, part,
/// hint, init section, key) through the fetcher (headers, cookies, CMCD, limits and TLS are
/// the fetcher's). A measured one becomes a row built from the transfer, with the body
/// inspected, a failure classified and what the response says about the CDN and its cache
/// recorded. Every measured request of analyze, monitor, compare, the low-latency edge and
/// play goes through it.
class Step {
 public:
  /// Both must outlive the step.
  Step(const SessionConfig& config, hls::Fetcher& fetcher) : config_(config), fetcher_(fetcher) {}

  /// What the responses say about the delivery is counted into `infra`.
  Measured Run(const core::Context& ctx, fetch::Request request, Reading reading,
               infra::InfraStats& infra, const Inspection* inspection = nullptr);
  /// Run for `request` with `other` sent beside it on the same connections
  /// (Fetcher::FetchBeside); `other`'s answer lands in `*otherResponse`.
  Measured RunBeside(const core::Context& ctx, const fetch::Request& request,
                     const net::Request& other, core::Result<net::Response>* otherResponse,
                     Reading reading, infra::InfraStats& infra);

  /// A playlist load sent on the fetcher's connections, as the edge sends a blocking reload
  /// that has no hinted part beside it.
  core::Result<net::Response> Reload(const core::Context& ctx, hls::PlaylistLoad& load);

  /// Fetches an initialisation section, keeping its body. Errors: no URI; a body over
  /// hls::kMaxInitBytes (kind kTooLarge, the transfer stopped there); a failed transfer; a
  /// status other than 200 or 206. The failed transfer lands in `*partial` when given.
  core::Result<hls::FetchResult> Init(const core::Context& ctx, const hls::InitSegment* init,
                                      hls::FetchResult* partial = nullptr);
  /// Fetches a decryption key from `uri`, keeping its body; never fails, like Run. A body
  /// over hls::kMaxKeyBytes is an error of kind kTooLarge, the transfer stopped there.
  hls::FetchResult Key(const core::Context& ctx, std::string_view uri);

 private:
  Measured finish(const core::Context& ctx, const fetch::Request& request, hls::FetchResult r,
                  Reading reading, infra::InfraStats& infra);

  const SessionConfig& config_;
  hls::Fetcher& fetcher_;
};

/// The playlists at `url` (a reload with `reload`): the load is sent on the playlists' own
/// connections, which keep the environment's proxy and always verify TLS, and read as
/// hls::PlaylistLoad::Finish reads it. Relative URIs resolve against where a redirect led.
core::Result<hls::Playlists> LoadPlaylists(const core::Context& ctx, hls::Parser& parser,
                                           const std::string& url, hls::Reload reload = {});
/// LoadPlaylists that refuses master playlists.
core::Result<std::shared_ptr<hls::MediaPlaylist>> LoadMedia(const core::Context& ctx,
                                                            hls::Parser& parser,
                                                            const std::string& url);

// The step's own pieces, public for their tests.

/// The row of one fetch: the request's identity and the measured transfer.
model::SegmentStats BaseStats(const fetch::Request& request, const hls::FetchResult& r);

/// Failure class of a fetch: short read, 4xx, 5xx, timeout or none. Transport failures are
/// told apart by their kind, not their text.
model::FailureClass ClassifyError(const hls::FetchResult* result);

/// Records what one response says about the delivery: the CDN (while none is known), the
/// cache status with hit counting, the cache age when `withAge`, and the server address
/// when traced.
void RecordInfra(const SessionConfig& config, infra::InfraStats& infra, const hls::FetchResult& r,
                 model::SegmentStats& s, bool withAge);

}  // namespace analyze
