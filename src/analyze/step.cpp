/*
 * Turns each media request into a measured row. Step::Run sends the request through the fetcher
 * and can stream the body into a segment inspector, through an AES-128-CBC decrypter when a key is
 * given. finish then builds the row with BaseStats, classifies a failure with ClassifyError and
 * records CDN and cache facts with RecordInfra. Init and Key fetch bodies that are kept, and they
 * restate an oversized transfer as a kTooLarge error that names the limit. LoadPlaylists and
 * LoadMedia go through the parser's own connections rather than the fetcher's.
 */
#include "analyze/step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "analyze/session.hpp"
#include "core/text.hpp"
#include "hls/request.hpp"
#include "hls/url.hpp"
#include "infra/cdn.hpp"
#include "parse/inspector.hpp"

namespace analyze {

namespace {

/// libcurl's HTTP version numbers as the row names them; any other stays unknown.
constexpr std::pair<int, model::Protocol> kProtocols[] = {
    {10, model::Protocol::kHTTP10},
    {11, model::Protocol::kHTTP11},
    {20, model::Protocol::kHTTP2},
    {30, model::Protocol::kHTTP3},
};

}  // namespace

// The row starts with PTSContinuity true, and only inspection can overturn it. DNS, connect and
// TLS times are filled only for a transfer that opened a new connection, because a reused
// connection has none of these phases; DNS and TLS also need their own flags.
model::SegmentStats BaseStats(const fetch::Request& request, const hls::FetchResult& r) {
  model::SegmentStats s;
  s.Sequence = request.sequence;
  s.URL = hls::RedactPassword(request.url);
  s.DeclaredDuration = request.durationSec;
  s.PTSContinuity = true;
  const net::Response& resp = r.Response;
  const net::Timings& t = resp.timings;
  s.Size = r.Size;
  s.TTFBMs = WholeMs(r.TTFB());
  s.DownloadMs = WholeMs(r.DownloadTime);
  s.ThroughputKbps = r.Throughput;
  s.HTTPStatus = resp.status;
  s.StatusText = resp.statusText;
  s.RemoteAddr = resp.remoteAddr;
  s.Error = r.Error;
  // Whole milliseconds of the client's microseconds.
  const auto ms = [](std::int64_t us) { return static_cast<std::int32_t>(us / 1000); };
  s.NewConnection = t.newConnection;
  // The redirect count is clamped to 255 so it fits the one-byte field.
  s.Redirects = static_cast<std::uint8_t>(std::min(t.redirects, 255));
  s.RedirectMs = ms(t.redirectUs);
  if (t.newConnection) {
    if (t.nameResolved) s.DNSMs = ms(t.dnsUs);
    s.ConnectMs = ms(t.connectUs);
    if (t.tlsHandshake) s.TLSMs = ms(t.tlsUs);
  }
  // An httpVersion missing from the table, such as 0, leaves Protocol at its default.
  for (const auto& [version, protocol] : kProtocols) {
    if (t.httpVersion == version) s.Protocol = protocol;
  }
  return s;
}

// The order of the checks decides the class. Zero bytes with no status is a short read whatever
// the error kind. A 4xx or 5xx status wins over the transport error, so a 503 with a timeout error
// is kHTTP5xx. Only after that does the error kind decide.
model::FailureClass ClassifyError(const hls::FetchResult* r) {
  using model::FailureClass;
  if (r == nullptr) return FailureClass::kNone;
  const long status = r->Response.status;
  if (r->Size == 0 && status == 0) return FailureClass::kShortRead;
  if (status >= 400 && status <= 499) return FailureClass::kHTTP4xx;
  if (status >= 500) return FailureClass::kHTTP5xx;
  if (!r->Error) return FailureClass::kNone;
  switch (r->Error->Kind()) {
    case core::ErrorKind::kTimeout:
    case core::ErrorKind::kDeadline:
      return FailureClass::kTimeout;
    case core::ErrorKind::kEof:
      return FailureClass::kShortRead;
    default:
      return FailureClass::kNone;
  }
}

void RecordInfra(const SessionConfig& config, infra::InfraStats& infra, const hls::FetchResult& r,
                 model::SegmentStats& s, bool withAge) {
  const net::HeaderMap& headers = r.Response.headers;
  // With detection off or no headers, as after a failed connection, no cache facts are recorded.
  // DetectCDN runs again on each response while infra.CDN is still unset.
  if (config.DetectCDN && !headers.empty()) {
    if (!infra.CDN) infra.CDN = infra::DetectCDN(&headers);
    const infra::CacheStatus cs = infra::ParseCacheStatus(headers);
    infra.AddCacheResult(cs);
    s.CacheStatus = cs.Status;
    if (withAge) {
      s.CacheAge = cs.Age;
      infra.AddCacheAge(cs.Age);
    }
  }
  // Addresses are traced whether or not CDN detection is on.
  if (config.TraceIPs && !s.RemoteAddr.empty()) infra.AddIP(s.RemoteAddr);
}

Measured Step::Run(const core::Context& ctx, fetch::Request request, Reading reading,
                   infra::InfraStats& infra, const Inspection* inspection) {
  // With no inspection the body is not fed to any inspector.
  if (inspection == nullptr) {
    return finish(ctx, request, fetcher_.Fetch(ctx, request), reading, infra);
  }
  // The body is inspected as it arrives, decrypted first when it must be, and never held.
  parse::SegmentInspector inspector(inspection->init);
  std::optional<parse::Aes128CbcReader> decrypter;
  // The sink is a named object so that Feed and Finish hand plaintext to the same inspector.
  const parse::Aes128CbcReader::Sink toInspector = [&inspector](parse::Bytes b) {
    inspector.Feed(b);
  };
  auto feed = [&inspector](net::Chunk chunk) { inspector.Feed(chunk); };
  auto decrypt = [&decrypter, &toInspector](net::Chunk chunk) {
    decrypter->Feed(chunk, toInspector);
  };
  request.sink = feed;
  // With a key, each chunk passes through the decrypter, which forwards the plaintext to the
  // inspector.
  if (inspection->key) {
    decrypter.emplace(inspection->key->key, inspection->key->iv);
    request.sink = decrypt;
  }
  Measured m = finish(ctx, request, fetcher_.Fetch(ctx, request), reading, infra);
  // A dropped, cancelled transfer has no row and leaves continuity untouched.
  if (!m.row) return m;
  // Only a transfer that succeeded is judged by its content, so inspection and the
  // transfer's failure class never both apply.
  if (m.result.Error) {
    // The declared duration still advances the continuity clock, so the next inspected segment is
    // compared across the gap.
    inspection->continuity->Skip(request.durationSec);
    return m;
  }
  std::optional<core::Error> undecryptable;
  if (decrypter) {
    // Finish flushes the last buffered block. Its error replaces the inspector's, because a failed
    // decryption is what the parse failure would come from.
    if (auto st = decrypter->Finish(toInspector); !st) undecryptable = st.error();
  }
  parse::ParseOutcome outcome = inspector.Finish();
  if (undecryptable) outcome.error = std::move(undecryptable);
  ApplyInspection(std::move(outcome), *m.row, *inspection->continuity);
  return m;
}

Measured Step::RunBeside(const core::Context& ctx, const fetch::Request& request,
                         const net::Request& other, core::Result<net::Response>* otherResponse,
                         Reading reading, infra::InfraStats& infra) {
  return finish(ctx, request, fetcher_.FetchBeside(ctx, request, other, otherResponse), reading,
                infra);
}

core::Result<net::Response> Step::Reload(const core::Context& ctx, hls::PlaylistLoad& load) {
  return fetcher_.Send(ctx, load.Request());
}

core::Result<hls::FetchResult> Step::Init(const core::Context& ctx, const hls::InitSegment* init,
                                          hls::FetchResult* partial) {
  // A missing URI fails before any request is sent.
  if (init == nullptr || init->URI.empty()) return core::Fail("no init segment URI");
  hls::FetchResult r = fetcher_.Fetch(ctx, hls::RequestFor(*init));
  std::optional<core::Error> err;
  // The transfer stopped at the limit; the error is restated with the limit in readable units.
  if (r.Error && r.Error->Kind() == core::ErrorKind::kTooLarge) {
    err = core::Error(
        core::ErrorKind::kTooLarge,
        fmt::format("init segment larger than {}", core::FormatByteSize(hls::kMaxInitBytes)));
  } else if (r.Error) {
    err = r.Error;
  } else if (r.Response.status != 200 && r.Response.status != 206) {
    err =
        core::Error(core::ErrorKind::kHttp, "init segment fetch failed: " + r.Response.statusText);
  }
  if (err) {
    // The caller receives the failed transfer only on failure; a successful one is returned
    // instead.
    if (partial != nullptr) *partial = std::move(r);
    return std::unexpected(*err);
  }
  return r;
}

hls::FetchResult Step::Key(const core::Context& ctx, std::string_view uri) {
  hls::FetchResult r = fetcher_.Fetch(ctx, hls::KeyRequest(uri));
  // Key never returns a failure itself, so callers must check r.Error.
  if (r.Error && r.Error->Kind() == core::ErrorKind::kTooLarge) {
    r.Error = core::Error(core::ErrorKind::kTooLarge,
                          fmt::format("key larger than {} bytes", hls::kMaxKeyBytes));
  }
  return r;
}

core::Result<hls::Playlists> LoadPlaylists(const core::Context& ctx, hls::Parser& parser,
                                           const std::string& url, hls::Reload reload) {
  hls::PlaylistLoad load = parser.Load(url, std::move(reload));
  return load.Finish(parser.Send(ctx, load));
}

core::Result<std::shared_ptr<hls::MediaPlaylist>> LoadMedia(const core::Context& ctx,
                                                            hls::Parser& parser,
                                                            const std::string& url) {
  auto p = LoadPlaylists(ctx, parser, url);
  if (!p) return std::unexpected(p.error());
  // A master playlist URL loads without a media member.
  if (!p->media) return core::Fail("URL is a master playlist, not a media playlist");
  return p->media;
}

Measured Step::finish(const core::Context& ctx, const fetch::Request& request, hls::FetchResult r,
                      Reading reading, infra::InfraStats& infra) {
  Measured m;
  // A transfer cut short by the end of the run is not the origin's failure.
  if (reading.dropCancelled && r.Error && ctx.Done()) {
    m.result = std::move(r);
    return m;
  }
  model::SegmentStats s = BaseStats(request, r);
  // For example, a DownloadTime of 1200 ms with a TTFB of 1000 ms gives a 200 ms transfer; the max
  // keeps it at 0 if the TTFB exceeds the download time.
  if (request.kind == fetch::Kind::kHint && !r.Error) {
    // The wait for a hinted part to appear is its TTFB; the transfer is what follows it.
    const hls::Nanos transfer = std::max(hls::Nanos(0), r.DownloadTime - r.TTFB());
    s.DownloadMs = WholeMs(transfer);
    s.ThroughputKbps = hls::ThroughputKbps(r.Size, transfer);
  }
  // Only failed transfers are classified, so a successful row keeps its default ErrorType.
  if (reading.classify && r.Error) s.ErrorType = ClassifyError(&r);
  RecordInfra(config_, infra, r, s, reading.cacheAge);
  m.result = std::move(r);
  m.row = std::move(s);
  return m;
}

}  // namespace analyze
