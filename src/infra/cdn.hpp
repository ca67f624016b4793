#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace infra {

/// What the response headers say about the CDN in front of the origin.
struct CDNInfo {
  std::string Name;
  /// The CDN's signature headers the response carried, keyed as spelled in the table.
  std::map<std::string, std::string> Headers;
  std::string EdgeLocation;
  std::string RequestID;
};

/// First value of a header, looked up without regard to letter case; nothing when the
/// header is missing or its first value is empty.
std::optional<std::string_view> HeaderValue(const net::HeaderMap& headers, std::string_view name);

/// Recognises the CDN from vendor headers, else from "Via"; nothing when neither says.
/// The signature table is walked in a fixed order, so a response carrying headers of
/// several vendors is attributed the same way on every run.
std::shared_ptr<CDNInfo> DetectCDN(const net::HeaderMap* headers);

std::string ExtractEdgeLocation(std::string_view name, const net::HeaderMap& headers);
std::string ExtractRequestID(std::string_view name, const net::HeaderMap& headers);
std::string DetectCDNFromVia(std::string_view via);

}  // namespace infra
