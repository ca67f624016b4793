#include "hls/segment.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "core/text.hpp"
#include "hls/cmcd_reporter.hpp"

namespace hls {

double throughputKbps(std::int64_t bytes, Nanos elapsed) {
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

FetchResult Fetcher::Fetch(const core::Context& ctx, const Segment& segment, bool keepBody) {
  return fetch(ctx, segment, keepBody, {});
}

FetchResult Fetcher::Fetch(const core::Context& ctx, const Segment& segment, net::BodySink sink) {
  return fetch(ctx, segment, false, sink);
}

net::Request Fetcher::request(const Segment& segment, bool keepBody, net::BodySink sink,
                              std::int64_t maxBodyBytes, bool init) const {
  net::Request req;
  req.url = segment.URL;
  req.keepBody = keepBody;
  req.onChunk = sink;
  req.maxBodyBytes = maxBodyBytes;
  req.headers.assign(options_.headers.begin(), options_.headers.end());
  if (segment.ByteRange) {
    const auto& br = *segment.ByteRange;
    // Both numbers come from the playlist and may be anything up to the int64 limits: the
    // last byte is held to them rather than overflowing.
    std::int64_t end = 0;
    if (__builtin_add_overflow(br.Offset, br.Length, &end)) {
      end = br.Length > 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
    } else if (__builtin_sub_overflow(end, 1, &end)) {
      end = std::numeric_limits<std::int64_t>::min();
    }
    req.headers.emplace_back("Range", fmt::format("bytes={}-{}", br.Offset, end));
  }
  if (cmcd_ && init) cmcd_->Init(req);
  if (cmcd_ && !init) cmcd_->Segment(segment, req);
  return req;
}

FetchResult Fetcher::fetch(const core::Context& ctx, const Segment& segment, bool keepBody,
                           net::BodySink sink, std::int64_t maxBodyBytes, bool init) {
  const net::Request req = request(segment, keepBody, sink, maxBodyBytes, init);
  const auto start = std::chrono::steady_clock::now();
  auto resp = client_.Get(ctx, req);
  const auto elapsed = std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now() - start);
  return result(std::move(resp), keepBody, init, elapsed);
}

FetchResult Fetcher::FetchBeside(const core::Context& ctx, const Segment& segment,
                                 const net::Request& other,
                                 core::Result<net::Response>* otherResponse) {
  const std::array<net::Request, 2> both{request(segment, false, {}, 0, false), other};
  auto answers = client_.GetAll(ctx, both);
  *otherResponse = std::move(answers[1]);
  return result(std::move(answers[0]), false, false, std::nullopt);
}

core::Result<net::Response> Fetcher::Send(const core::Context& ctx, const net::Request& request) {
  return client_.Get(ctx, request);
}

FetchResult Fetcher::result(core::Result<net::Response> resp, bool keepBody, bool init,
                            std::optional<Nanos> elapsed) {
  FetchResult r;
  if (elapsed) r.DownloadTime = *elapsed;
  if (!resp) {
    r.Error = resp.error();
    return r;
  }
  using std::chrono::microseconds;
  const auto& t = resp->timings;
  if (!elapsed) r.DownloadTime = microseconds(t.totalUs);
  r.HTTPStatus = resp->status;
  r.StatusText = std::move(resp->statusText);
  r.Headers = std::move(resp->headers);
  r.RemoteAddr = std::move(resp->remoteAddr);
  // On the wire: a compressed body counts what the network carried, not what it decoded to.
  if (!keepBody) r.Size = resp->bytes;
  if (resp->bodyError) {
    r.Error = core::Error::Wrap("reading body", *resp->bodyError);
    return r;
  }
  if (keepBody) {
    r.Body = std::move(resp->body);
    r.Size = resp->bytes;
  }
  r.TTFB = microseconds(t.firstByteUs);
  r.DNSTime = microseconds(t.dnsUs);
  r.ConnectTime = microseconds(t.connectUs);
  r.TLSTime = microseconds(t.tlsUs);
  r.NewConnection = t.newConnection;
  r.NameResolved = t.nameResolved;
  r.TLSHandshake = t.tlsHandshake;
  r.HTTPVersion = t.httpVersion;
  r.Redirects = t.redirects;
  r.RedirectTime = microseconds(t.redirectUs);
  r.Throughput = throughputKbps(r.Size, r.DownloadTime);
  if (cmcd_ && !init) cmcd_->Fetched(r);
  return r;
}

core::Result<FetchResult> Fetcher::FetchInit(const core::Context& ctx, const InitSegment* init,
                                             FetchResult* partial) {
  if (init == nullptr || init->URI.empty()) return core::Fail("no init segment URI");
  Segment seg;
  seg.URL = init->URI;
  seg.ByteRange = init->ByteRange;
  FetchResult r = fetch(ctx, seg, true, {}, kMaxInitBytes, true);
  std::optional<core::Error> err;
  if (r.Error && r.Error->kind() == core::ErrorKind::kTooLarge) {
    err = core::Error(core::ErrorKind::kTooLarge, fmt::format("init segment larger than {}",
                                                              core::FormatByteSize(kMaxInitBytes)));
  } else if (r.Error) {
    err = r.Error;
  } else if (r.HTTPStatus != 200 && r.HTTPStatus != 206) {
    err = core::Error(core::ErrorKind::kHttp, "init segment fetch failed: " + r.StatusText);
  }
  if (err) {
    if (partial != nullptr) *partial = std::move(r);
    return std::unexpected(*err);
  }
  return r;
}

FetchResult Fetcher::FetchKey(const core::Context& ctx, std::string_view uri) {
  Segment seg;
  seg.URL = Text::Borrow(uri);
  FetchResult r = fetch(ctx, seg, true, {}, kMaxKeyBytes);
  if (r.Error && r.Error->kind() == core::ErrorKind::kTooLarge) {
    r.Error = core::Error(core::ErrorKind::kTooLarge,
                          fmt::format("key larger than {} bytes", kMaxKeyBytes));
  }
  return r;
}

}  // namespace hls
