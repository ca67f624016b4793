#include "infra/cache.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace infra {

namespace {

std::int64_t leadingDigits(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Saturate instead of overflowing on absurd header values.
    if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) {
      return std::numeric_limits<std::int64_t>::max();
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool has(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

}  // namespace

CacheStatus ParseCacheStatus(const net::HeaderMap& headers) {
  CacheStatus cs;
  static const char* kStatusHeaders[] = {
      "X-Cache",        "X-Cache-Status",      "CF-Cache-Status",
      "X-Served-By",    "X-Akamai-Caching-On", "X-Edge-Cache-Status",
      "X-Varnish-Cache"};
  for (const char* h : kStatusHeaders) {
    if (auto v = HeaderValue(headers, h)) {
      cs.Status = NormalizeStatus(*v);
      cs.IsHit = IsHitStatus(cs.Status);
      break;
    }
  }
  if (auto v = HeaderValue(headers, "Age")) cs.Age = ParseAgeInt(*v);
  if (auto v = HeaderValue(headers, "Cache-Control")) {
    cs.CacheControl = std::string(*v);
    cs.MaxAge = ParseMaxAge(*v);
    cs.IsCacheable = IsCacheable(*v);
  }
  if (auto v = HeaderValue(headers, "Surrogate-Control"); v && ParseMaxAge(*v) > 0) {
    cs.IsCacheable = true;
  }
  if (auto v = HeaderValue(headers, "Surrogate-Key")) cs.SurrogateKey = std::string(*v);
  return cs;
}

std::string NormalizeStatus(std::string_view value) {
  const std::string v = toUpper(trim(value));
  const std::string_view s = v;
  if (s.starts_with("HIT")) return "HIT";
  if (s.starts_with("MISS")) return "MISS";
  if (s.starts_with("TCP_HIT")) return "HIT";
  if (s.starts_with("TCP_MISS")) return "MISS";
  if (s.starts_with("TCP_REFRESH")) return "REFRESH";
  for (const char* word : {"EXPIRED", "STALE", "BYPASS", "DYNAMIC", "REVALIDATED"}) {
    if (has(s, word)) return word;
  }
  return v;
}

bool IsHitStatus(std::string_view status) {
  return status == "HIT" || status == "REFRESH" || status == "REVALIDATED";
}

std::int64_t ParseAgeInt(std::string_view value) { return leadingDigits(value); }

std::int64_t ParseMaxAge(std::string_view value) {
  const std::string v = core::ToLower(value);
  std::string_view s = v;
  auto at = s.find("max-age=");
  std::size_t skip = 8;
  if (at == std::string_view::npos) {
    at = s.find("s-maxage=");
    skip = 9;
  }
  if (at == std::string_view::npos) return 0;
  return leadingDigits(s.substr(at + skip));
}

bool IsCacheable(std::string_view value) {
  const std::string v = core::ToLower(value);
  if (has(v, "no-store") || has(v, "no-cache") || has(v, "private")) return false;
  return has(v, "max-age=") || has(v, "s-maxage=") || has(v, "public");
}

void InfraStats::AddCacheAge(std::int64_t age) {
  MaxAge = std::max(MaxAge, age);
  ++ageCount_;
  const double n = static_cast<double>(ageCount_);
  AvgAge = ((n - 1) * AvgAge + static_cast<double>(age)) / n;
}

void InfraStats::AddCacheResult(const CacheStatus& cs) {
  if (cs.IsHit) {
    ++CacheHits;
  } else if (!cs.Status.empty()) {
    ++CacheMisses;
  }
  const auto total = CacheHits + CacheMisses;
  if (total > 0) CacheHitRate = static_cast<double>(CacheHits) * 100 / static_cast<double>(total);
}

void InfraStats::AddIP(std::string_view address) {
  if (address.empty()) return;
  const auto colon = address.rfind(':');
  if (colon != std::string_view::npos && colon > 0) address = address.substr(0, colon);
  const std::string ip(address);
  if (!LastIP.empty() && LastIP != ip) ++IPFlips;
  LastIP = ip;
  if (std::find(UniqueIPs.begin(), UniqueIPs.end(), ip) == UniqueIPs.end()) {
    UniqueIPs.push_back(ip);
    LoadBalancer = UniqueIPs.size() > 1;
  }
}

void InfraStats::AnalyzeCacheHealth(std::int64_t total) {
  const double t = static_cast<double>(total);
  if (CacheHits == 0 && CacheMisses > 3) {
    CacheWarnings.emplace_back("0% cache hit rate - check cache key configuration or TTL");
  }
  if (IPFlips > 5 && static_cast<double>(IPFlips) > 0.3 * t) {
    CacheWarnings.emplace_back("frequent IP flips may indicate DNS/LB instability");
  }
  const auto unique = static_cast<double>(UniqueIPs.size());
  if (UniqueIPs.size() > 3 && unique > 0.5 * t) {
    CacheWarnings.emplace_back("many unique backend IPs - check load balancer configuration");
  }
}

}  // namespace infra
