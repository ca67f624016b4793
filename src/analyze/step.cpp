#include "analyze/step.hpp"

#include <algorithm>

#include "analyze/session.hpp"
#include "parse/inspector.hpp"

namespace analyze {

Measured Step::Run(const core::Context& ctx, fetch::Request request, Reading reading,
                   infra::InfraStats& infra, const Inspection* inspection) {
  if (inspection == nullptr) {
    return finish(ctx, request, fetcher_.Fetch(ctx, request), reading, infra);
  }
  // The body is inspected as it arrives, decrypted first when it must be, and never held.
  parse::SegmentInspector inspector(inspection->init);
  std::optional<parse::Aes128CbcReader> decrypter;
  const parse::Aes128CbcReader::Sink toInspector = [&inspector](parse::Bytes b) {
    inspector.Feed(b);
  };
  auto feed = [&inspector](net::Chunk chunk) { inspector.Feed(chunk); };
  auto decrypt = [&decrypter, &toInspector](net::Chunk chunk) {
    decrypter->Feed(chunk, toInspector);
  };
  request.sink = feed;
  if (inspection->key) {
    decrypter.emplace(inspection->key->key, inspection->key->iv);
    request.sink = decrypt;
  }
  Measured m = finish(ctx, request, fetcher_.Fetch(ctx, request), reading, infra);
  if (!m.row) return m;
  // Only a transfer that succeeded is judged by its content, so inspection and the
  // transfer's failure class never both apply.
  if (m.result.Error) {
    inspection->continuity->Skip(request.durationSec);
    return m;
  }
  std::optional<core::Error> undecryptable;
  if (decrypter) {
    if (auto st = decrypter->Finish(toInspector); !st) undecryptable = st.error();
  }
  parse::ParseOutcome outcome = inspector.Finish();
  if (undecryptable) outcome.error = std::move(undecryptable);
  applyInspection(std::move(outcome), *m.row, *inspection->continuity);
  return m;
}

Measured Step::RunBeside(const core::Context& ctx, const fetch::Request& request,
                         const net::Request& other, core::Result<net::Response>* otherResponse,
                         Reading reading, infra::InfraStats& infra) {
  return finish(ctx, request, fetcher_.FetchBeside(ctx, request, other, otherResponse), reading,
                infra);
}

Measured Step::finish(const core::Context& ctx, const fetch::Request& request, hls::FetchResult r,
                      Reading reading, infra::InfraStats& infra) {
  Measured m;
  // A transfer cut short by the end of the run is not the origin's failure.
  if (reading.dropCancelled && r.Error && ctx.done()) {
    m.result = std::move(r);
    return m;
  }
  output::SegmentStats s = baseStats(request, r);
  if (request.kind == fetch::Kind::kHint && !r.Error) {
    // The wait for a hinted part to appear is its TTFB; the transfer is what follows it.
    const hls::Nanos transfer = std::max(hls::Nanos(0), r.DownloadTime - r.TTFB());
    s.DownloadMs = wholeMs(transfer);
    s.ThroughputKbps = hls::throughputKbps(r.Size, transfer);
  }
  if (reading.classify && r.Error) s.ErrorType = classifyError(&r);
  recordInfra(config_, infra, r, s, reading.cacheAge);
  m.result = std::move(r);
  m.row = std::move(s);
  return m;
}

}  // namespace analyze
