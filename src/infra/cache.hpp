#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infra/cdn.hpp"
#include "net/http_client.hpp"

namespace infra {

/// Cache facts of one response.
struct CacheStatus {
  std::string Status;  // "HIT", "MISS", ... or the header value upper-cased; empty if none
  bool IsHit = false;
  std::int64_t Age = 0;  // seconds
  std::string CacheControl;
  std::int64_t MaxAge = 0;  // seconds, from max-age or s-maxage
  std::string SurrogateKey;
  std::string CacheKey;  // never filled
  bool IsCacheable = false;
  std::string Warning;  // never filled
};

/// Delivery-infrastructure statistics of one run; updated only by the run's thread.
struct InfraStats {
  std::shared_ptr<CDNInfo> CDN;
  std::int64_t CacheHits = 0;
  std::int64_t CacheMisses = 0;
  double CacheHitRate = 0;             // percent
  std::vector<std::string> UniqueIPs;  // order of first appearance
  /// Address of the last segment with one: a flip is a change from it. Only the last is
  /// kept, so a day of segments costs nothing here.
  std::string LastIP;
  bool LoadBalancer = false;
  std::int64_t IPFlips = 0;
  std::vector<std::string> CacheWarnings;
  std::int64_t MaxAge = 0;
  double AvgAge = 0;
  std::int64_t UniqueCacheKeys = 0;  // never filled

  void AddCacheAge(std::int64_t age);
  void AddCacheResult(const CacheStatus& cs);
  /// "ip:port" or "[v6]:port"; the port is dropped.
  void AddIP(std::string_view address);
  /// `total` counts every segment record of the run, failed ones included.
  void AnalyzeCacheHealth(std::int64_t total);

 private:
  std::int64_t ageCount_ = 0;
};

CacheStatus ParseCacheStatus(const net::HeaderMap& headers);
std::string NormalizeStatus(std::string_view value);
bool IsHitStatus(std::string_view status);
std::int64_t ParseAgeInt(std::string_view value);
std::int64_t ParseMaxAge(std::string_view value);
bool IsCacheable(std::string_view value);

}  // namespace infra
