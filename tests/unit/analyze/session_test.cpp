#include "analyze/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "hls/segment.hpp"
#include "hls/types.hpp"

namespace {

TEST(SelectVariant, IndexCountsFromLowestBandwidth) {
  // Playlist order: 3, 0.8 and 1.5 Mbit/s.
  std::vector<hls::Variant> variants(3);
  variants[0].Bandwidth = 3000000;
  variants[1].Bandwidth = 800000;
  variants[2].Bandwidth = 1500000;
  struct Case {
    std::int64_t index;
    int want;  // position in the playlist
  };
  const Case cases[] = {{0, 1}, {1, 2}, {2, 0}, {-1, 0}, {-5, 0}, {3, 0}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    analyze::SessionConfig config;
    config.URL = "http://127.0.0.1:9/master.m3u8";
    config.VariantIndex = c.index;
    const analyze::Session session(config);
    EXPECT_EQ(session.selectVariant(variants), &variants[c.want]);
    EXPECT_EQ(session.selectVariant({}), nullptr);
  }
}

TEST(ClassifyError, FirstMatchingRule) {
  struct Case {
    const char* name;
    long status;
    std::int64_t size;
    std::optional<core::Error> error;
    const char* want;
  };
  const Case cases[] = {
      {"refused before any response, even with a timeout message", 0, 0,
       core::Error(core::ErrorKind::kTimeout, "connect timeout"), "short_read"},
      {"no bytes, no status, no error", 0, 0, std::nullopt, "short_read"},
      {"400", 400, 10, core::Error("x"), "http_4xx"},
      {"499 with a timeout message", 499, 10, core::Error("timeout"), "http_4xx"},
      {"500", 500, 10, core::Error("x"), "http_5xx"},
      {"503, no bytes", 503, 0, core::Error("x"), "http_5xx"},
      {"body read hit a deadline", 200, 5000, core::Error("context deadline exceeded"), "timeout"},
      {"upper-case timeout", 200, 0, core::Error("Operation TIMEOUT after 30000 ms"), "timeout"},
      {"bytes but no status, timeout", 0, 10, core::Error("read timeout"), "timeout"},
      {"unexpected EOF", 200, 10, core::Error("unexpected EOF"), "short_read"},
      {"lower-case eof", 206, 10, core::Error("early eof"), "short_read"},
      {"Unexpected", 200, 10, core::Error("Unexpected end of body"), "short_read"},
      // The whole message counts, causes included.
      {"wrapped cause", 200, 10,
       core::Error::Wrap("segment body", core::Error(core::ErrorKind::kEof, "unexpected EOF")),
       "short_read"},
      {"timeout beats eof", 200, 10, core::Error("EOF after timeout"), "timeout"},
      {"other transfer error", 200, 10, core::Error("connection reset by peer"), ""},
      {"3xx", 304, 10, core::Error("x"), ""},
      {"no error on a good response", 200, 10, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls::FetchResult r;
    r.HTTPStatus = c.status;
    r.Size = c.size;
    r.Error = c.error;
    EXPECT_EQ(analyze::classifyError(&r), c.want);
  }
  EXPECT_EQ(analyze::classifyError(nullptr), "");
}

TEST(ContainsFold, AsciiCaseInsensitive) {
  struct Case {
    const char* text;
    const char* sub;
    bool want;
  };
  const Case cases[] = {
      {"Read TIMEOUT", "timeout", true},
      {"timeout", "TimeOut", true},
      {"anything", "", true},
      {"", "", true},
      {"", "a", false},
      {"tim", "timeout", false},
      {"deadline", "deadlines", false},
      {"a[b", "A{B", false},  // '[' and '{' differ by the case bit but are no letters
      {"@", "`", false},
      {"\xC3\x84", "\xC3\xA4", false},  // only A-Z fold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.sub);
    EXPECT_EQ(analyze::containsFold(c.text, c.sub), c.want);
  }
}

TEST(WholeMs, Truncates) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(analyze::wholeMs(nanoseconds(0)), 0);
  EXPECT_EQ(analyze::wholeMs(nanoseconds(999999)), 0);
  EXPECT_EQ(analyze::wholeMs(nanoseconds(1999999)), 1);
  EXPECT_EQ(analyze::wholeMs(std::chrono::seconds(3)), 3000);
}

}  // namespace
