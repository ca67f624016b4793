#include "hls/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string base;
  std::string ref;
  std::string want;
};

// The resolver caches the split base, so check it agrees with the one-off form.
void ExpectResolves(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("base=" + c.base + " ref=" + c.ref);
    EXPECT_EQ(hls::ResolveURL(c.base, c.ref), c.want);
    EXPECT_EQ(hls::UrlResolver(c.base).Resolve(c.ref), c.want);
  }
}

TEST(ResolveURL, PlaylistReferences) {
  const std::string base = "http://h/a/b/index.m3u8?token=1";
  ExpectResolves({
      {base, "seg.ts", "http://h/a/b/seg.ts"},
      {base, "sub/seg.ts?x=1", "http://h/a/b/sub/seg.ts?x=1"},
      {base, "/x", "http://h/x"},
      {base, "../c/s.ts", "http://h/a/c/s.ts"},
      {base, "x/../y.ts", "http://h/a/b/y.ts"},
      {base, "?q", "http://h/a/b/index.m3u8?q"},
      {base, "//cdn.example/p/s.ts", "http://cdn.example/p/s.ts"},
      {"https://h:8443/live/", "s.ts", "https://h:8443/live/s.ts"},
      {"http://h", "seg.ts", "http://h/seg.ts"},
      // A base with dot segments must not leak them into the result.
      {"http://h/a/./b/../c/index.m3u8", "seg.ts", "http://h/a/c/seg.ts"},
  });
}

TEST(ResolveURL, UnusualReferences) {
  ExpectResolves({
      {"http://h/a/index.m3u8", "", ""},
      {"http://h/a/index.m3u8", "http://other/x.ts", "http://other/x.ts"},
      {"http://h/a/index.m3u8", "https://other/x.ts", "https://other/x.ts"},
      // Absolute web references are passed through untouched, dot segments and all.
      {"http://h/a/index.m3u8", "http://other/a/../x.ts", "http://other/a/../x.ts"},
      // Neither side may be something a URL parser refuses; then the reference stays.
      {"index.m3u8", "seg.ts", "seg.ts"},
      {"http://h/a%zz/index.m3u8", "seg.ts", "seg.ts"},
      {"http://h/a/index.m3u8", "seg%2.ts", "seg%2.ts"},
      {"http://h/a/index.m3u8", "1a:b.ts", "1a:b.ts"},
  });
}

TEST(ResolveURL, Rfc3986NormalExamples) {
  const std::string b = "http://a/b/c/d;p?q";
  ExpectResolves({
      {b, "g:h", "g:h"},
      {b, "g", "http://a/b/c/g"},
      {b, "./g", "http://a/b/c/g"},
      {b, "g/", "http://a/b/c/g/"},
      {b, "/g", "http://a/g"},
      {b, "//g", "http://g"},
      {b, "?y", "http://a/b/c/d;p?y"},
      {b, "g?y", "http://a/b/c/g?y"},
      {b, "#s", "http://a/b/c/d;p?q#s"},
      {b, "g#s", "http://a/b/c/g#s"},
      {b, "g?y#s", "http://a/b/c/g?y#s"},
      {b, ";x", "http://a/b/c/;x"},
      {b, "g;x", "http://a/b/c/g;x"},
      {b, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {b, ".", "http://a/b/c/"},
      {b, "./", "http://a/b/c/"},
      {b, "..", "http://a/b/"},
      {b, "../", "http://a/b/"},
      {b, "../g", "http://a/b/g"},
      {b, "../..", "http://a/"},
      {b, "../../", "http://a/"},
      {b, "../../g", "http://a/g"},
  });
}

TEST(ResolveURL, Rfc3986AbnormalExamples) {
  const std::string b = "http://a/b/c/d;p?q";
  ExpectResolves({
      {b, "../../../g", "http://a/g"},
      {b, "../../../../g", "http://a/g"},
      {b, "/./g", "http://a/g"},
      {b, "/../g", "http://a/g"},
      {b, "g.", "http://a/b/c/g."},
      {b, ".g", "http://a/b/c/.g"},
      {b, "g..", "http://a/b/c/g.."},
      {b, "..g", "http://a/b/c/..g"},
      {b, "./../g", "http://a/b/g"},
      {b, "./g/.", "http://a/b/c/g/"},
      {b, "g/./h", "http://a/b/c/g/h"},
      {b, "g/../h", "http://a/b/c/h"},
      {b, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {b, "g;x=1/../y", "http://a/b/c/y"},
      {b, "g?y/./x", "http://a/b/c/g?y/./x"},
      {b, "g?y/../x", "http://a/b/c/g?y/../x"},
      {b, "g#s/./x", "http://a/b/c/g#s/./x"},
      {b, "g#s/../x", "http://a/b/c/g#s/../x"},
      {b, "http:g", "http:g"},
  });
}

}  // namespace

TEST(RedactPassword, HidesOnlyThePassword) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"http://bob:s3cret@host/master.m3u8", "http://bob:***@host/master.m3u8"},
      {"https://bob:s3cret@host:8443/a?b=c", "https://bob:***@host:8443/a?b=c"},
      {"http://bob:p@ss@host/x", "http://bob:***@host/x"},  // '@' inside the password
      {"http://:pw@host/", "http://:***@host/"},
      {"http://bob:@host/", "http://bob:***@host/"},
      // No password: unchanged, byte for byte.
      {"http://bob@host/x", "http://bob@host/x"},
      {"http://host/a@b:c", "http://host/a@b:c"},  // '@' and ':' after the authority
      {"http://host/p?u=a:b@c", "http://host/p?u=a:b@c"},
      {"https://[::1]:8080/x", "https://[::1]:8080/x"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(hls::RedactPassword(c.url), c.want);
  }
}

// A reload's arguments follow the URL's own; the fragment, never sent, goes with it.
TEST(WithQuery, JoinsAfterTheUrlsOwnArguments) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"http://h/v/index.m3u8", "http://h/v/index.m3u8?_HLS_msn=5"},
      {"http://h/v/index.m3u8?token=a", "http://h/v/index.m3u8?token=a&_HLS_msn=5"},
      {"http://h/v/index.m3u8#t=10", "http://h/v/index.m3u8?_HLS_msn=5"},
      {"http://h/v/index.m3u8?token=a#x?y", "http://h/v/index.m3u8?token=a&_HLS_msn=5"},
      // A "?" after the "#" is the fragment's, not a query.
      {"http://h/v/index.m3u8#x?y", "http://h/v/index.m3u8?_HLS_msn=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(hls::WithQuery(c.url, "_HLS_msn=5"), c.want);
  }
}
