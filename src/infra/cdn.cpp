/*
 * Identifies the CDN or proxy in front of a response from its headers. DetectCDN walks a fixed
 * signature table, takes the first vendor with any of its headers present, copies those headers,
 * then asks ExtractEdgeLocation and ExtractRequestID for vendor-specific fields. Without a match
 * it falls back to the Via header, read by DetectCDNFromVia. Every lookup goes through
 * HeaderValue, which reads only a header's first value.
 */
#include "infra/cdn.hpp"

#include <utility>
#include <vector>

#include "core/text.hpp"

namespace infra {

namespace {

struct Signature {
  const char* name;
  std::vector<const char*> headers;
};

// Built once on first use, read-only afterwards.
const std::vector<Signature>& signatures() {
  // A function-local static, so the table is built on the first call and the language guarantees
  // it is constructed once even with concurrent callers; the table's order decides which vendor
  // wins when several match.
  static const std::vector<Signature> table = {
      {"Cloudflare", {"CF-Ray", "CF-Cache-Status"}},
      {"CloudFront", {"X-Amz-Cf-Id", "X-Amz-Cf-Pop"}},
      {"Akamai", {"X-Akamai-Transformed", "X-Akamai-Session-Info", "X-Akamai-Request-ID"}},
      {"Fastly", {"X-Fastly-Request-ID", "Fastly-Debug-Digest", "X-Served-By"}},
      {"Azure CDN", {"X-MSEdge-Ref", "X-Azure-Ref"}},
      {"Google Cloud CDN", {"X-GUploader-UploadID"}},
      {"KeyCDN", {"X-Edge-Location", "X-Shield"}},
      {"StackPath", {"X-HW"}},
      {"Bunny CDN", {"CDN-PullZone", "CDN-Uid", "CDN-RequestId"}},
      {"Verizon", {"X-EC-Custom-Error"}},
      {"Limelight", {"X-LLNW-EVA-Info"}},
      {"Level3", {"X-L3-Info"}},
      {"Imperva", {"X-Iinfo"}},
  };
  return table;
}

// Gives an empty string for a missing or empty header, so the extractors below can return its
// result directly.
std::string valueOr(const net::HeaderMap& headers, std::string_view name) {
  return std::string(HeaderValue(headers, name).value_or(""));
}

}  // namespace

std::optional<std::string_view> HeaderValue(const net::HeaderMap& headers, std::string_view name) {
  auto it = headers.find(net::CanonicalHeaderKey(name));
  // Names are canonicalised before the lookup, and a present header whose first value is empty
  // counts as absent, so it neither matches a signature nor gets copied.
  if (it == headers.end() || it->second.empty() || it->second.front().empty()) return std::nullopt;
  return std::string_view(it->second.front());
}

std::shared_ptr<CDNInfo> DetectCDN(const net::HeaderMap* headers) {
  if (headers == nullptr) return nullptr;
  for (const auto& sig : signatures()) {
    bool matched = false;
    // Once one header has matched, the || skips further lookups for this signature.
    for (const char* h : sig.headers) matched = matched || HeaderValue(*headers, h).has_value();
    if (!matched) continue;
    auto info = std::make_shared<CDNInfo>();
    info->Name = sig.name;
    for (const char* h : sig.headers) {
      if (auto v = HeaderValue(*headers, h)) info->Headers[h] = std::string(*v);
    }
    info->EdgeLocation = ExtractEdgeLocation(info->Name, *headers);
    info->RequestID = ExtractRequestID(info->Name, *headers);
    return info;
  }
  // Reached only when no signature matched; the Via result carries no edge location or request ID.
  if (auto via = HeaderValue(*headers, "Via")) {
    auto info = std::make_shared<CDNInfo>();
    info->Name = DetectCDNFromVia(*via);
    info->Headers["Via"] = std::string(*via);
    return info;
  }
  return nullptr;
}

std::string ExtractEdgeLocation(std::string_view name, const net::HeaderMap& headers) {
  if (name == "Akamai") return valueOr(headers, "X-Akamai-Request-ID");
  if (name == "KeyCDN") return valueOr(headers, "X-Edge-Location");
  if (name == "Azure CDN") return valueOr(headers, "X-MSEdge-Ref");
  if (name == "Fastly") {
    // cache-<server>-<site>: the second part names the edge server.
    const std::string v = valueOr(headers, "X-Served-By");
    // For "cache-fra1234-FRA" the dashes sit at 5 and 13, giving substr(6, 7) = "fra1234"; with
    // only one dash, everything after it is returned.
    const auto first = v.find('-');
    if (first == std::string::npos) return "";
    const auto second = v.find('-', first + 1);
    return v.substr(first + 1,
                    second == std::string::npos ? std::string::npos : second - first - 1);
  }
  if (name == "CloudFront") {
    // A PoP such as "FRA56-P1" starts with the airport code.
    const std::string v = valueOr(headers, "X-Amz-Cf-Pop");
    // Values shorter than three characters are returned whole.
    return v.size() >= 3 ? v.substr(0, 3) : v;
  }
  if (name == "Cloudflare") {
    const std::string v = valueOr(headers, "CF-Ray");
    const auto dash = v.rfind('-');
    // The last dash splits off the suffix, so "abc123-FRA" gives "FRA"; no dash, or a dash at the
    // very start, yields an empty location.
    if (dash == std::string::npos || dash == 0) return "";
    return v.substr(dash + 1);
  }
  return "";
}

std::string ExtractRequestID(std::string_view name, const net::HeaderMap& headers) {
  if (name == "Akamai") return valueOr(headers, "X-Akamai-Request-ID");
  if (name == "Fastly") return valueOr(headers, "X-Fastly-Request-ID");
  if (name == "Azure CDN") return valueOr(headers, "X-MSEdge-Ref");
  if (name == "Bunny CDN") return valueOr(headers, "CDN-RequestId");
  if (name == "CloudFront") return valueOr(headers, "X-Amz-Cf-Id");
  if (name == "Cloudflare") return valueOr(headers, "CF-Ray");
  return "";
}

std::string DetectCDNFromVia(std::string_view via) {
  const std::string v = core::ToLower(via);
  static const std::pair<const char*, const char*> kVia[] = {
      {"cloudfront", "CloudFront"}, {"akamai", "Akamai"},   {"fastly", "Fastly"},
      {"cloudflare", "Cloudflare"}, {"varnish", "Varnish"}, {"squid", "Squid"},
  };
  // Needles are tried in table order on the lower-cased text, so a Via naming both CloudFront and
  // Varnish reports CloudFront.
  for (const auto& [needle, name] : kVia) {
    if (v.find(needle) != std::string::npos) return name;
  }
  return "Unknown CDN/Proxy";
}

}  // namespace infra
