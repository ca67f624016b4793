/*
 * Each fetch::Request is turned into a wire request through OnTheWire and sent on the fetcher's
 * own HTTP client. result() then folds the answer into a FetchResult with size, download time and
 * throughput. Fetch times the call itself, while FetchBeside sends two requests together and takes
 * the client's own total time for the measured one. A CMCD reporter, when set, shapes each request
 * built here and is told about each media fetch that succeeded.
 */
#include "hls/segment.hpp"

#include <array>

#include "hls/cmcd_reporter.hpp"

namespace hls {

// Example: 1,000,000 bytes over 2 s is 8,000,000 bits, or 4,000,000 bit/s, which gives 4000
// kbit/s. A zero or negative count or duration gives 0 rather than a division by zero.
double ThroughputKbps(std::int64_t bytes, Nanos elapsed) {
  if (elapsed.count() <= 0 || bytes <= 0) return 0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(bytes) * 8 / seconds / 1000;
}

Fetcher::Fetcher(Options options)
    : options_(std::move(options)),
      client_(net::ClientOptions{.timeout = options_.timeout,
                                 .connectTimeout = std::chrono::seconds(10),
                                 .verifyTls = !options_.insecure,
                                 .useEnvProxy = false,
                                 // HTTP/1.1 keep-alive unless HTTP/2 was asked for.
                                 .http11Only = !options_.habits.http2,
                                 .tcpKeepAlive = true,
                                 .habits = options_.habits}) {}

net::Request Fetcher::request(const fetch::Request& request) const {
  return OnTheWire(
      request, {.headers = &options_.headers, .cmcd = cmcd_.get(), .insecure = options_.insecure});
}

FetchResult Fetcher::Fetch(const core::Context& ctx, const fetch::Request& request) {
  const net::Request req = this->request(request);
  const auto start = std::chrono::steady_clock::now();
  auto resp = client_.Get(ctx, req);
  const auto elapsed = std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - start);
  return result(std::move(resp), request, elapsed);
}

FetchResult Fetcher::FetchBeside(const core::Context& ctx, const fetch::Request& request,
                                 const net::Request& other,
                                 core::Result<net::Response>* otherResponse) {
  // The measured request is built with this fetcher's headers, CMCD and TLS rule, while `other`
  // goes out as the caller built it. answers[0] belongs to the measured request and answers[1] to
  // `other`.
  const std::array<net::Request, 2> both{this->request(request), other};
  auto answers = client_.GetAll(ctx, both);
  *otherResponse = std::move(answers[1]);
  return result(std::move(answers[0]), request, std::nullopt);
}

core::Result<net::Response> Fetcher::Send(const core::Context& ctx, const net::Request& request) {
  return client_.Get(ctx, request);
}

FetchResult Fetcher::result(core::Result<net::Response> resp, const fetch::Request& request,
                            std::optional<Nanos> elapsed) {
  const bool keepBody = request.keepBody;
  FetchResult r;
  if (elapsed) r.DownloadTime = *elapsed;
  // A transport failure leaves Size and Throughput at 0; Fetch still records how long the attempt
  // took.
  if (!resp) {
    r.Error = resp.error();
    return r;
  }
  if (!elapsed) r.DownloadTime = std::chrono::microseconds(resp->timings.totalUs);
  // On the wire: a compressed body counts what the network carried, not what it decoded to.
  if (!keepBody || !resp->bodyError) r.Size = resp->bytes;
  // A failed body keeps the status and headers, but its phase timings and any partial body are
  // dropped, and a kept body counts no bytes.
  if (resp->bodyError) {
    r.Error = core::Error::Wrap("reading body", *resp->bodyError);
    resp->timings = {};
    resp->body.clear();
  }
  r.Response = std::move(*resp);
  // Throughput and the CMCD report are computed only for fetches that ended without an error.
  if (r.Error) return r;
  r.Throughput = ThroughputKbps(r.Size, r.DownloadTime);
  if (cmcd_ && fetch::IsMedia(request.kind)) cmcd_->Fetched(r);
  return r;
}

}  // namespace hls
