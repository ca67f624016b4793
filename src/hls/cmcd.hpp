#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Common Media Client Data (CTA-5004): what a player tells the CDN with each request, so
// the CDN's logs can be joined with the probe's measurements. Pure functions only; what
// goes into a request is decided by cmcd::Reporter (hls/cmcd_reporter.hpp).
namespace hls::cmcd {

/// How the data travels: one query argument "CMCD=" or four request headers.
enum class Mode { kQuery, kHeader };

/// The keys this tool sends. A key without a value (nullopt, empty text, false) is left out.
struct Data {
  std::optional<std::int64_t> br;   ///< encoded bitrate of the object, kbps
  std::string cid;                  ///< content id
  std::optional<std::int64_t> d;    ///< object duration, ms
  std::optional<std::int64_t> mtp;  ///< measured throughput, kbps
  std::string nor;                  ///< next object, relative to this request; sent URL-encoded
  std::string ot;                   ///< object type token: m, a, v, av, i
  std::string sf;                   ///< streaming format token: h
  std::string sid;                  ///< session id
  std::string st;                   ///< stream type token: v (VOD) or l (live)
  bool su = false;                  ///< startup: sent as the bare key
  std::optional<std::int64_t> tb;   ///< top bitrate of the ladder, kbps
  std::optional<std::int64_t> v;    ///< version
};

/// Every key with a value, sorted by name and joined by commas: "br=3200,d=4004,ot=v".
/// Strings are quoted with " and \ escaped; tokens and integers stand bare; a true
/// boolean is the key alone. Empty when no key has a value.
std::string Encode(const Data& data);

/// The header fields of the header mode, each holding its keys encoded as Encode does:
/// CMCD-Object, CMCD-Request, CMCD-Session, CMCD-Status, in that order. A field with no
/// key is not sent.
std::vector<std::pair<std::string, std::string>> HeaderFields(const Data& data);

/// `url` with Encode(data) URL-encoded as the query argument "CMCD", after any query the
/// URL has and before its fragment. `url` unchanged when no key has a value.
std::string WithQuery(std::string_view url, const Data& data);

/// Percent-encodes every byte outside RFC 3986's unreserved set (letters, digits, -._~).
std::string URLEncode(std::string_view text);

/// `target` as a reference relative to `base` (both absolute URLs): "seg2.ts",
/// "../720p/seg2.ts?t=1". Empty when the two are not on the same scheme and authority.
std::string RelativePath(std::string_view base, std::string_view target);

/// A random (version 4) UUID in its canonical lower-case form.
std::string NewSessionID();

}  // namespace hls::cmcd
