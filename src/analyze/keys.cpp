/*
 * Decides, segment by segment, how encryption lets a segment's bytes be read, and fetches AES-128
 * keys once per URI. For walks the key tag in order: no tag or NONE stays clear, any other
 * non-AES-128 method is sample level, and an AES-128 key not served over http(s) is not fetched.
 * Otherwise the key comes through fetch, which checks byURI_ before asking step_ and logs only
 * requests it actually sends. The IV comes from the tag or, when the tag has none, from the
 * segment's media sequence number.
 */
#include "analyze/keys.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "analyze/session.hpp"
#include "core/text.hpp"
#include "hls/url.hpp"

namespace analyze {

namespace {

// Keys are fetched over http(s) only; skd:// and the like name key systems, not resources.
bool fetchable(std::string_view uri) {
  // This takes everything before the first ':' and lowercases it. A URI with no ':' gives the
  // whole string, because find returns npos and substr takes everything, and that string matches
  // neither scheme.
  const std::string scheme = core::ToLower(uri.substr(0, uri.find(':')));
  return scheme == "http" || scheme == "https";
}

}  // namespace

Protection KeyRing::For(const core::Context& ctx, const hls::Segment& segment,
                        std::vector<model::KeyFetch>& log) {
  Protection p;
  if (!segment.Key || segment.Key->Method.empty() || segment.Key->Method == "NONE") return p;
  const hls::SegmentKey& k = *segment.Key;
  // The redacted form is used only in messages. The fetch and the cache key use the raw URI.
  const std::string uri = hls::RedactPassword(k.URI);
  if (k.Method != "AES-128") {
    // Sample encryption leaves PES headers and boxes clear: timing is still there to read.
    p.kind = Protection::Kind::kSampleLevel;
    p.reason = fmt::format(
        "segments are encrypted with {} and not decrypted: timestamps, durations and keyframes "
        "are read from clear headers, the media samples are not",
        std::string_view(k.Method));
    return p;
  }
  if (!fetchable(k.URI)) {
    p.kind = Protection::Kind::kNotFetched;
    p.reason = k.URI.empty() ? std::string(
                                   "segments are encrypted with AES-128 under a key tag without a "
                                   "URI: they were not inspected")
                             : fmt::format(
                                   "segments are encrypted with AES-128 under a key at {} that is "
                                   "not fetched (not http or https): they were not inspected",
                                   uri);
    return p;
  }
  const Entry& e = fetch(ctx, k.URI, log);
  if (!e.key) {
    p.kind = Protection::Kind::kKeyFailed;
    p.reason = fmt::format("key {}: {}", uri, e.failure);
    return p;
  }
  // With no IV attribute, the IV is derived from the segment's media sequence number.
  if (k.IV.empty()) {
    p.iv = parse::IVFromSequence(segment.Sequence);
  } else if (auto iv = parse::ParseIV(k.IV)) {
    p.iv = *iv;
  } else {
    p.kind = Protection::Kind::kKeyFailed;
    p.reason = fmt::format("key {}: IV {} is not a 128-bit hexadecimal number", uri,
                           std::string_view(k.IV));
    return p;
  }
  p.kind = Protection::Kind::kDecrypt;
  p.key = *e.key;
  return p;
}

const KeyRing::Entry& KeyRing::fetch(const core::Context& ctx, std::string_view uri,
                                     std::vector<model::KeyFetch>& log) {
  // A cached entry, failed or not, is returned with no new request and no new log line. So a key
  // that failed once fails for every later segment that uses it.
  if (auto it = byURI_.find(uri); it != byURI_.end()) return it->second;
  const hls::FetchResult r = step_.Key(ctx, uri);
  Entry e;
  if (r.Error) {
    e.failure = r.Error->what();
  } else if (r.Response.status != 200) {
    e.failure = r.Response.statusText.empty() ? fmt::format("HTTP {}", r.Response.status)
                                              : r.Response.statusText;
  } else if (r.Response.body.size() != 16) {
    e.failure = fmt::format("{} bytes, not 16", r.Response.body.size());
  } else {
    parse::AesBlock key{};
    std::copy(r.Response.body.begin(), r.Response.body.end(), key.begin());
    e.key = key;
  }
  log.push_back(model::KeyFetch{.URI = hls::RedactPassword(uri),
                                .HTTPStatus = r.Response.status,
                                .TTFBMs = WholeMs(r.TTFB()),
                                .Error = e.failure});
  // The reference to the map's element stays valid across later inserts, because std::map never
  // relocates its nodes.
  return byURI_.emplace(std::string(uri), std::move(e)).first->second;
}

}  // namespace analyze
