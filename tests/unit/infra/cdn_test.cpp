#include "infra/cdn.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.hpp"

namespace {

using Pairs = std::initializer_list<std::pair<std::string, std::string>>;

// Stored the way the HTTP client stores received headers: canonical names, values in
// arrival order.
net::HeaderMap Headers(Pairs pairs) {
  net::HeaderMap h;
  for (const auto& [name, value] : pairs) h[net::CanonicalHeaderKey(name)].push_back(value);
  return h;
}

TEST(DetectCDN, NoHeadersDetectsNothing) {
  EXPECT_EQ(infra::DetectCDN(nullptr), nullptr);
  const net::HeaderMap empty;
  EXPECT_EQ(infra::DetectCDN(&empty), nullptr);
  const auto unrelated = Headers({{"Content-Type", "video/mp2t"}, {"Server", "nginx"}});
  EXPECT_EQ(infra::DetectCDN(&unrelated), nullptr);
  // Only the first value counts, and an empty one is no header.
  const auto emptyFirst = Headers({{"X-Amz-Cf-Id", ""}, {"X-Amz-Cf-Id", "later"}});
  EXPECT_EQ(infra::DetectCDN(&emptyFirst), nullptr);
}

TEST(DetectCDN, VendorHeaders) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    net::HeaderMap headers;
    std::string cdn;
    Map signature;
    std::string edge;
    std::string requestId;
  };
  const Case cases[] = {
      {"cloudflare cache status only",
       Headers({{"CF-Cache-Status", "HIT"}}),
       "Cloudflare",
       {{"CF-Cache-Status", "HIT"}},
       "",
       ""},
      {"cloudflare lower-case ray",
       Headers({{"cf-ray", "8a1b2c3d4e5f6789-AMS"}, {"cf-cache-status", "MISS"}}),
       "Cloudflare",
       {{"CF-Ray", "8a1b2c3d4e5f6789-AMS"}, {"CF-Cache-Status", "MISS"}},
       "AMS",
       "8a1b2c3d4e5f6789-AMS"},
      {"cloudflare ray site after last hyphen",
       Headers({{"CF-Ray", "a-b-LHR"}}),
       "Cloudflare",
       {{"CF-Ray", "a-b-LHR"}},
       "LHR",
       "a-b-LHR"},
      {"cloudflare ray without hyphen",
       Headers({{"CF-Ray", "8a1b2c3d4e5f6789"}}),
       "Cloudflare",
       {{"CF-Ray", "8a1b2c3d4e5f6789"}},
       "",
       "8a1b2c3d4e5f6789"},
      {"cloudflare ray with only a leading hyphen",
       Headers({{"CF-Ray", "-AMS"}}),
       "Cloudflare",
       {{"CF-Ray", "-AMS"}},
       "",
       "-AMS"},
      {"cloudfront pop cut to airport code",
       Headers({{"X-Amz-Cf-Id", "Zr5x_abc=="}, {"X-Amz-Cf-Pop", "FRA56-P3"}}),
       "CloudFront",
       {{"X-Amz-Cf-Id", "Zr5x_abc=="}, {"X-Amz-Cf-Pop", "FRA56-P3"}},
       "FRA",
       "Zr5x_abc=="},
      {"cloudfront two-character pop used whole",
       Headers({{"x-amz-cf-pop", "FR"}}),
       "CloudFront",
       {{"X-Amz-Cf-Pop", "FR"}},
       "FR",
       ""},
      {"cloudfront first value only",
       Headers({{"X-Amz-Cf-Id", "first"}, {"X-Amz-Cf-Id", "second"}}),
       "CloudFront",
       {{"X-Amz-Cf-Id", "first"}},
       "",
       "first"},
      {"akamai request id is also the edge",
       Headers({{"X-Akamai-Request-ID", "1a2b3c4d"}, {"X-Akamai-Transformed", "9 - 0 pmb=mRUM,1"}}),
       "Akamai",
       {{"X-Akamai-Transformed", "9 - 0 pmb=mRUM,1"}, {"X-Akamai-Request-ID", "1a2b3c4d"}},
       "1a2b3c4d",
       "1a2b3c4d"},
      {"akamai without request id",
       Headers({{"X-Akamai-Session-Info", "name=X"}}),
       "Akamai",
       {{"X-Akamai-Session-Info", "name=X"}},
       "",
       ""},
      {"fastly server part of served-by",
       Headers({{"X-Served-By", "cache-fra19120-FRA"}, {"X-Fastly-Request-ID", "f00d"}}),
       "Fastly",
       {{"X-Fastly-Request-ID", "f00d"}, {"X-Served-By", "cache-fra19120-FRA"}},
       "fra19120",
       "f00d"},
      {"fastly served-by without hyphen",
       Headers({{"X-Served-By", "cachefra"}}),
       "Fastly",
       {{"X-Served-By", "cachefra"}},
       "",
       ""},
      {"azure ref is edge and request id",
       Headers({{"X-MSEdge-Ref", "Ref A: 123 Ref B: AMS"}, {"X-Azure-Ref", "0abc"}}),
       "Azure CDN",
       {{"X-MSEdge-Ref", "Ref A: 123 Ref B: AMS"}, {"X-Azure-Ref", "0abc"}},
       "Ref A: 123 Ref B: AMS",
       "Ref A: 123 Ref B: AMS"},
      {"azure ref only",
       Headers({{"X-Azure-Ref", "0abc"}}),
       "Azure CDN",
       {{"X-Azure-Ref", "0abc"}},
       "",
       ""},
      {"google",
       Headers({{"X-GUploader-UploadID", "ADPyc"}}),
       "Google Cloud CDN",
       {{"X-GUploader-UploadID", "ADPyc"}},
       "",
       ""},
      {"keycdn edge location",
       Headers({{"X-Edge-Location", "defr"}, {"X-Shield", "active"}}),
       "KeyCDN",
       {{"X-Edge-Location", "defr"}, {"X-Shield", "active"}},
       "defr",
       ""},
      {"stackpath", Headers({{"X-HW", "1.2"}}), "StackPath", {{"X-HW", "1.2"}}, "", ""},
      {"bunny request id",
       Headers({{"CDN-PullZone", "42"}, {"CDN-RequestId", "b0b"}}),
       "Bunny CDN",
       {{"CDN-PullZone", "42"}, {"CDN-RequestId", "b0b"}},
       "",
       "b0b"},
      {"verizon",
       Headers({{"X-EC-Custom-Error", "1"}}),
       "Verizon",
       {{"X-EC-Custom-Error", "1"}},
       "",
       ""},
      {"limelight",
       Headers({{"X-LLNW-EVA-Info", "x"}}),
       "Limelight",
       {{"X-LLNW-EVA-Info", "x"}},
       "",
       ""},
      {"level3", Headers({{"X-L3-Info", "y"}}), "Level3", {{"X-L3-Info", "y"}}, "", ""},
      {"imperva", Headers({{"X-Iinfo", "z"}}), "Imperva", {{"X-Iinfo", "z"}}, "", ""},
      // The table is walked in its own order, so the earlier vendor wins, and only its
      // headers are recorded.
      {"cloudflare before cloudfront",
       Headers({{"X-Amz-Cf-Pop", "FRA56"}, {"CF-Cache-Status", "HIT"}}),
       "Cloudflare",
       {{"CF-Cache-Status", "HIT"}},
       "",
       ""},
      {"cloudfront before fastly",
       Headers({{"X-Served-By", "cache-fra19120-FRA"}, {"X-Amz-Cf-Id", "id"}}),
       "CloudFront",
       {{"X-Amz-Cf-Id", "id"}},
       "",
       "id"},
      {"vendor header beats via",
       Headers({{"Via", "1.1 varnish"}, {"X-Iinfo", "z"}}),
       "Imperva",
       {{"X-Iinfo", "z"}},
       "",
       ""},
      {"empty vendor header falls back to via",
       Headers({{"CF-Ray", ""}, {"Via", "1.1 varnish (Varnish/7.1)"}}),
       "Varnish",
       {{"Via", "1.1 varnish (Varnish/7.1)"}},
       "",
       ""},
      {"via naming cloudfront and varnish",
       Headers({{"via", "1.1 varnish, 1.1 abc.cloudfront.net (CloudFront)"}}),
       "CloudFront",
       {{"Via", "1.1 varnish, 1.1 abc.cloudfront.net (CloudFront)"}},
       "",
       ""},
      {"via naming nothing known",
       Headers({{"Via", "1.1 proxy.example.net"}}),
       "Unknown CDN/Proxy",
       {{"Via", "1.1 proxy.example.net"}},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = infra::DetectCDN(&c.headers);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name, c.cdn);
    EXPECT_EQ(info->Headers, c.signature);
    EXPECT_EQ(info->EdgeLocation, c.edge);
    EXPECT_EQ(info->RequestID, c.requestId);
  }
}

TEST(DetectCDN, EmptyViaDetectsNothing) {
  const auto h = Headers({{"Via", ""}, {"Server", "nginx"}});
  EXPECT_EQ(infra::DetectCDN(&h), nullptr);
}

TEST(DetectCDNFromVia, FirstListedNameWins) {
  struct Case {
    const char* via;
    const char* want;
  };
  const Case cases[] = {
      {"1.1 abc.cloudfront.net (CloudFront)", "CloudFront"},
      {"1.1 AKAMAI-GHOST", "Akamai"},
      {"1.1 varnish, 1.1 cache-fra-FRA.fastly.net", "Fastly"},
      {"1.1 akamai, 1.1 x.cloudfront.net", "CloudFront"},
      {"cloudflare", "Cloudflare"},
      {"1.1 Varnish", "Varnish"},
      {"1.0 proxy (SQUID/5.7)", "Squid"},
      {"1.1 proxy.example.net", "Unknown CDN/Proxy"},
      {"", "Unknown CDN/Proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.via);
    EXPECT_EQ(infra::DetectCDNFromVia(c.via), c.want);
  }
}

// Each vendor's rule reads only its own headers; other names never yield anything.
TEST(ExtractEdgeAndRequestID, OnlyTheNamedVendorsRule) {
  const auto h = Headers({{"X-Edge-Location", "defr"},
                          {"X-Akamai-Request-ID", "ak"},
                          {"CDN-RequestId", "bunny"},
                          {"X-Served-By", "cache-fra19120-FRA"}});
  struct Case {
    const char* cdn;
    const char* edge;
    const char* requestId;
  };
  const Case cases[] = {
      {"KeyCDN", "defr", ""},        {"Akamai", "ak", "ak"}, {"Bunny CDN", "", "bunny"},
      {"Fastly", "fra19120", ""},    {"Cloudflare", "", ""}, {"CloudFront", "", ""},
      {"Azure CDN", "", ""},         {"StackPath", "", ""},  {"Varnish", "", ""},
      {"Unknown CDN/Proxy", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cdn);
    EXPECT_EQ(infra::ExtractEdgeLocation(c.cdn, h), c.edge);
    EXPECT_EQ(infra::ExtractRequestID(c.cdn, h), c.requestId);
  }
}

TEST(ExtractEdgeLocation, HyphenRules) {
  struct Case {
    const char* cdn;
    const char* header;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"Fastly", "X-Served-By", "cache-fra", "fra"}, {"Fastly", "X-Served-By", "-fra", "fra"},
      {"Fastly", "X-Served-By", "cache-", ""},       {"Cloudflare", "CF-Ray", "abc-", ""},
      {"Cloudflare", "CF-Ray", "--AMS", "AMS"},      {"CloudFront", "X-Amz-Cf-Pop", "FRA", "FRA"},
      {"CloudFront", "X-Amz-Cf-Pop", "F", "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cdn) + " " + c.value);
    EXPECT_EQ(infra::ExtractEdgeLocation(c.cdn, Headers({{c.header, c.value}})), c.want);
  }
}

}  // namespace
