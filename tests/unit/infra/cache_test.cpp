#include "infra/cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.hpp"

namespace {

using Pairs = std::initializer_list<std::pair<std::string, std::string>>;

net::HeaderMap Headers(Pairs pairs) {
  net::HeaderMap h;
  for (const auto& [name, value] : pairs) h[net::CanonicalHeaderKey(name)].push_back(value);
  return h;
}

TEST(ParseCacheStatus, Responses) {
  struct Case {
    const char* name;
    net::HeaderMap headers;
    std::string status;
    bool hit;
    std::int64_t age;
    std::string cacheControl;
    std::int64_t maxAge;
    bool cacheable;
    std::string surrogateKey;
  };
  const Case cases[] = {
      {"nothing", Headers({}), "", false, 0, "", 0, false, ""},
      {"cloudfront hit", Headers({{"X-Cache", "Hit from cloudfront"}}), "HIT", true, 0, "", 0,
       false, ""},
      {"two layers, miss first", Headers({{"X-Cache", "MISS, HIT"}}), "MISS", false, 0, "", 0,
       false, ""},
      {"squid refresh counts as hit", Headers({{"X-Cache-Status", "TCP_REFRESH_HIT"}}), "REFRESH",
       true, 0, "", 0, false, ""},
      {"lower-case names and padded value", Headers({{"cf-cache-status", "  hit \t"}}), "HIT", true,
       0, "", 0, false, ""},
      {"fastly served-by as status",
       Headers({{"X-Served-By", "cache-fra19120-FRA"}, {"Fastly-Debug-Digest", "x"}}),
       "CACHE-FRA19120-FRA", false, 0, "", 0, false, ""},
      // The first status header present decides, even when it means nothing.
      {"first present header wins", Headers({{"X-Cache", "weird"}, {"CF-Cache-Status", "HIT"}}),
       "WEIRD", false, 0, "", 0, false, ""},
      {"empty header counts as absent", Headers({{"X-Cache", ""}, {"X-Varnish-Cache", "hit"}}),
       "HIT", true, 0, "", 0, false, ""},
      {"age with trailing letters", Headers({{"Age", "12abc"}}), "", false, 12, "", 0, false, ""},
      {"age of letters", Headers({{"Age", "abc"}}), "", false, 0, "", 0, false, ""},
      {"public s-maxage", Headers({{"Cache-Control", "public, s-maxage=600"}}), "", false, 0,
       "public, s-maxage=600", 600, true, ""},
      {"private max-age", Headers({{"Cache-Control", "max-age=60, private"}}), "", false, 0,
       "max-age=60, private", 60, false, ""},
      {"no-cache", Headers({{"Cache-Control", "no-cache"}}), "", false, 0, "no-cache", 0, false,
       ""},
      {"must-revalidate", Headers({{"Cache-Control", "must-revalidate"}}), "", false, 0,
       "must-revalidate", 0, false, ""},
      {"surrogate max-age overrides no-store",
       Headers({{"Cache-Control", "no-store"}, {"Surrogate-Control", "max-age=3600"}}), "", false,
       0, "no-store", 0, true, ""},
      {"surrogate max-age of zero changes nothing",
       Headers({{"Cache-Control", "no-store"}, {"Surrogate-Control", "max-age=0"}}), "", false, 0,
       "no-store", 0, false, ""},
      {"surrogate key kept as received", Headers({{"Surrogate-Key", "Seg-101 Video"}}), "", false,
       0, "", 0, false, "Seg-101 Video"},
      {"everything",
       Headers({{"X-Cache", "TCP_MISS"},
                {"Age", "3600"},
                {"Cache-Control", "Public, Max-Age=86400"},
                {"Surrogate-Key", "k"}}),
       "MISS", false, 3600, "Public, Max-Age=86400", 86400, true, "k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const infra::CacheStatus cs = infra::ParseCacheStatus(c.headers);
    EXPECT_EQ(cs.Status, c.status);
    EXPECT_EQ(cs.IsHit, c.hit);
    EXPECT_EQ(cs.Age, c.age);
    EXPECT_EQ(cs.CacheControl, c.cacheControl);
    EXPECT_EQ(cs.MaxAge, c.maxAge);
    EXPECT_EQ(cs.IsCacheable, c.cacheable);
    EXPECT_EQ(cs.SurrogateKey, c.surrogateKey);
    EXPECT_EQ(cs.CacheKey, "");
    EXPECT_EQ(cs.Warning, "");
  }
}

TEST(ParseCacheStatus, StatusHeaderPrecedence) {
  const char* order[] = {"X-Cache",        "X-Cache-Status",      "CF-Cache-Status",
                         "X-Served-By",    "X-Akamai-Caching-On", "X-Edge-Cache-Status",
                         "X-Varnish-Cache"};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    const auto h = Headers({{order[i + 1], "HIT"}, {order[i], "MISS"}});
    EXPECT_EQ(infra::ParseCacheStatus(h).Status, "MISS");
  }
}

TEST(NormalizeStatus, PrefixRulesBeforeSubstringRules) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"hit", "HIT"},
      {"HITMISS", "HIT"},
      {"Miss from cloudfront", "MISS"},
      {"MISS-EXPIRED", "MISS"},
      {"TCP_HIT/200", "HIT"},
      {"tcp_miss", "MISS"},
      {"TCP_REFRESH_MISS", "REFRESH"},
      {"cache expired", "EXPIRED"},
      {"STALE-WHILE-REVALIDATE", "STALE"},
      {"Revalidated", "REVALIDATED"},
      {"bypass", "BYPASS"},
      {"Dynamic", "DYNAMIC"},
      {"EXPIRED-STALE", "EXPIRED"},
      {" updating\n", "UPDATING"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(infra::NormalizeStatus(c.in), c.want);
  }
}

TEST(IsHitStatus, OnlyHitRefreshRevalidated) {
  for (const char* s : {"HIT", "REFRESH", "REVALIDATED"}) {
    EXPECT_TRUE(infra::IsHitStatus(s)) << s;
  }
  for (const char* s : {"MISS", "STALE", "EXPIRED", "BYPASS", "hit", "HIT ", ""}) {
    EXPECT_FALSE(infra::IsHitStatus(s)) << s;
  }
}

TEST(ParseAgeInt, LeadingDigitsOnly) {
  struct Case {
    const char* in;
    std::int64_t want;
  };
  const Case cases[] = {{"3600", 3600}, {"12abc", 12}, {"007", 7}, {"abc", 0},
                        {"", 0},        {" 7", 0},     {"+7", 0},  {"-7", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(infra::ParseAgeInt(c.in), c.want);
  }
}

TEST(ParseMaxAge, MaxAgeThenSMaxage) {
  struct Case {
    const char* in;
    std::int64_t want;
  };
  const Case cases[] = {
      {"max-age=60", 60},
      {"public, s-maxage=600", 600},
      {"s-maxage=600, max-age=60", 60},
      {"MAX-AGE=5", 5},
      {"max-age=30s", 30},
      {"max-age=", 0},
      {"max-age=abc, s-maxage=9", 0},
      {"no-cache", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(infra::ParseMaxAge(c.in), c.want);
  }
}

TEST(IsCacheable, ForbiddingDirectivesWin) {
  struct Case {
    const char* in;
    bool want;
  };
  const Case cases[] = {
      {"public", true},
      {"PUBLIC", true},
      {"max-age=1", true},
      {"s-maxage=1", true},
      {"no-store, max-age=60", false},
      {"public, No-Cache", false},
      {"Private", false},
      {"must-revalidate", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(infra::IsCacheable(c.in), c.want);
  }
}

TEST(InfraStats, CacheResultsAndHitRate) {
  infra::InfraStats s;
  infra::CacheStatus unreported;  // no status header at all
  s.AddCacheResult(unreported);
  EXPECT_EQ(s.CacheHits, 0);
  EXPECT_EQ(s.CacheMisses, 0);
  EXPECT_EQ(s.CacheHitRate, 0);

  infra::CacheStatus hit;
  hit.Status = "REFRESH";
  hit.IsHit = true;
  infra::CacheStatus miss;
  miss.Status = "STALE";
  s.AddCacheResult(hit);
  s.AddCacheResult(miss);
  s.AddCacheResult(unreported);
  EXPECT_EQ(s.CacheHits, 1);
  EXPECT_EQ(s.CacheMisses, 1);
  EXPECT_DOUBLE_EQ(s.CacheHitRate, 50);

  s.AddCacheResult(hit);
  s.AddCacheResult(hit);
  EXPECT_EQ(s.CacheHits, 3);
  EXPECT_DOUBLE_EQ(s.CacheHitRate, 75);

  s.AddCacheResult(miss);
  s.AddCacheResult(miss);
  s.AddCacheResult(miss);
  s.AddCacheResult(miss);
  s.AddCacheResult(miss);
  EXPECT_EQ(s.CacheMisses, 6);
  // hits * 100 / total, in that order: 1/3 * 100 would differ in the last bit.
  EXPECT_EQ(s.CacheHitRate, 300.0 / 9);
}

TEST(InfraStats, CacheAgeMaximumAndMean) {
  infra::InfraStats s;
  s.AddCacheAge(10);
  s.AddCacheAge(20);
  s.AddCacheAge(0);
  EXPECT_EQ(s.MaxAge, 20);
  EXPECT_DOUBLE_EQ(s.AvgAge, 10);
  s.AddCacheAge(30);
  EXPECT_EQ(s.MaxAge, 30);
  EXPECT_DOUBLE_EQ(s.AvgAge, 15);
}

TEST(InfraStats, AddIPTracksFlipsAndBalancer) {
  infra::InfraStats s;
  s.AddIP("");
  EXPECT_TRUE(s.LastIP.empty());
  for (const char* a : {"10.0.0.1:443", "10.0.0.1:80", "", "10.0.0.2:443", "10.0.0.1:443"}) {
    s.AddIP(a);
  }
  EXPECT_EQ(s.LastIP, "10.0.0.1");
  EXPECT_EQ(s.UniqueIPs, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(s.IPFlips, 2);
  EXPECT_TRUE(s.LoadBalancer);
}

TEST(InfraStats, AddIPStripsOnlyATrailingPort) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"[2001:db8::1]:443", "[2001:db8::1]"},
      {"192.0.2.7", "192.0.2.7"},
      {":443", ":443"},  // the colon at position 0 is not a port separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    infra::InfraStats s;
    s.AddIP(c.in);
    s.AddIP(c.in);
    EXPECT_EQ(s.LastIP, c.want);
    EXPECT_EQ(s.UniqueIPs, (std::vector<std::string>{c.want}));
    EXPECT_EQ(s.IPFlips, 0);
    EXPECT_FALSE(s.LoadBalancer);
  }
}

TEST(InfraStats, AnalyzeCacheHealth) {
  const std::string kHitRate = "0% cache hit rate - check cache key configuration or TTL";
  const std::string kFlips = "frequent IP flips may indicate DNS/LB instability";
  const std::string kIPs = "many unique backend IPs - check load balancer configuration";
  struct Case {
    const char* name;
    std::int64_t hits, misses, flips;
    int uniqueIPs;
    std::int64_t total;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"misses and flips, not enough addresses", 0, 4, 6, 4, 10, {kHitRate, kFlips}},
      {"three misses are not enough", 0, 3, 0, 1, 10, {}},
      {"one hit silences the hit-rate warning", 1, 50, 0, 1, 51, {}},
      {"five flips are not enough", 0, 0, 5, 1, 10, {}},
      {"flips equal to 0.3 of total", 0, 0, 6, 1, 20, {}},
      {"flips above 0.3 of total", 0, 0, 7, 1, 20, {kFlips}},
      {"addresses above half of total", 0, 0, 0, 4, 7, {kIPs}},
      {"addresses equal to half of total", 0, 0, 0, 4, 8, {}},
      {"three addresses are not enough", 0, 0, 0, 3, 1, {}},
      {"all three, in order", 0, 9, 9, 9, 10, {kHitRate, kFlips, kIPs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    infra::InfraStats s;
    s.CacheHits = c.hits;
    s.CacheMisses = c.misses;
    s.IPFlips = c.flips;
    for (int i = 0; i < c.uniqueIPs; ++i) s.UniqueIPs.push_back("10.0.0." + std::to_string(i));
    s.AnalyzeCacheHealth(c.total);
    EXPECT_EQ(s.CacheWarnings, c.want);
  }
}

}  // namespace
