#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "fetch/request.hpp"
#include "hls/request.hpp"
#include "hls/types.hpp"
#include "net/http_client.hpp"

namespace hls {

namespace cmcd {
class Reporter;
}  // namespace cmcd

using Nanos = std::chrono::nanoseconds;

/// One measured request: the client's answer, moved in whole, and what the fetcher measured
/// around it. It is the one record from the transfer to the row. Every time counts from one
/// start instant taken just before the request goes out, so TTFB includes DNS, connect and
/// TLS, and throughput is over the whole download time.
struct FetchResult {
  /// Status (0 when no response arrived), status text, headers, the body when kept, the
  /// dialled address (new connection only) and the phase times. A body that failed leaves
  /// no body and no phase times: they would describe a transfer that did not complete.
  net::Response Response;
  std::optional<core::Error> Error;
  Nanos DownloadTime{0};
  /// Body bytes on the wire; a kept body that failed counts none.
  std::int64_t Size = 0;
  double Throughput = 0;  // kbit/s, 1 kbit = 1000 bits

  Nanos TTFB() const { return std::chrono::microseconds(Response.timings.firstByteUs); }
};

/// Throughput in kbit/s of `bytes` over `elapsed`; 0 when either is zero.
double ThroughputKbps(std::int64_t bytes, Nanos elapsed);

/// Downloads segments and measures them. Its own connection pool: HTTP/1.1 keep-alive,
/// never a proxy, certificate checks off only when asked.
class Fetcher {
 public:
  struct Options {
    Nanos timeout = std::chrono::seconds(30);
    std::map<std::string, std::string> headers;
    bool insecure = false;
    net::Habits habits{};
  };
  explicit Fetcher(Options options);

  /// Never fails: transport and body failures are recorded in the result; any HTTP
  /// status is data. The body is kept when the request says so, else handed to its sink
  /// chunk by chunk as it arrives (Body stays empty and Size counts every byte, also when
  /// the body then fails), else counted and dropped. Only the final response's body
  /// reaches the sink. From a measurement loop:
  ///
  ///   auto feed = [&](net::Chunk chunk) { inspector.Feed(chunk); };
  ///   FetchResult r = fetcher.Fetch(ctx, hls::RequestFor(segment, feed));
  FetchResult Fetch(const core::Context& ctx, const fetch::Request& request);

  /// `request` and `other` at the same time on this fetcher's connections, as a player
  /// sends a blocking playlist reload beside the part it hinted: over HTTP/2 they share one
  /// connection, over HTTP/1.1 each has its own. Each is timed from its own start;
  /// `request` is measured as Fetch measures it, and `other`'s answer lands in
  /// `*otherResponse`.
  FetchResult FetchBeside(const core::Context& ctx, const fetch::Request& request,
                          const net::Request& other, core::Result<net::Response>* otherResponse);
  /// A request of the caller's own on this fetcher's connections.
  core::Result<net::Response> Send(const core::Context& ctx, const net::Request& request);

  /// Puts CMCD on every request and tells `reporter` how each media segment arrived.
  void SetCmcd(std::shared_ptr<cmcd::Reporter> reporter) { cmcd_ = std::move(reporter); }

 private:
  net::Request request(const fetch::Request& request) const;
  /// `elapsed`: the download time when the caller timed the request itself; none takes
  /// libcurl's total for this transfer alone.
  FetchResult result(core::Result<net::Response> resp, const fetch::Request& request,
                     std::optional<Nanos> elapsed);

  Options options_;
  net::HttpClient client_;
  std::shared_ptr<cmcd::Reporter> cmcd_;
};

}  // namespace hls
