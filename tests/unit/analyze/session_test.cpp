/*
 * Tests three session helpers. SelectVariant maps an index to a variant, ClassifyError maps a
 * fetch result to a failure kind shown through FailureText, and WholeMs turns a duration into
 * milliseconds.
 */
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
  // Sorted ascending, the list is 0.8, 1.5 and 3 Mbit/s, so index 0 gives playlist position 1,
  // index 1 gives 2 and index 2 gives 0. A negative or too-large index also gives position 0, the
  // first and highest entry, and an empty list gives null.
  const Case cases[] = {{0, 1}, {1, 2}, {2, 0}, {-1, 0}, {-5, 0}, {3, 0}, {7, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    analyze::SessionConfig config;
    config.URL = "http://127.0.0.1:9/master.m3u8";
    config.VariantIndex = c.index;
    const analyze::Session session(config);
    EXPECT_EQ(session.SelectVariant(variants), &variants[c.want]);
    EXPECT_EQ(session.SelectVariant({}), nullptr);
  }
}

TEST(ClassifyError, FirstMatchingRule) {
  using K = core::ErrorKind;
  struct Case {
    const char* name;
    long status;
    std::int64_t size;
    std::optional<core::Error> error;
    const char* want;
  };
  // Rules apply in order. No status and no bytes is a short read whatever the error. After that
  // come a 4xx or 5xx status, then a timeout or deadline kind, then an end-of-file kind. A 3xx, a
  // cancellation or any other error classifies as nothing, which FailureText renders empty.
  const Case cases[] = {
      {"refused before any response, even as a timeout", 0, 0,
       core::Error(K::kTimeout, "connect timeout"), "short_read"},
      {"no bytes, no status, no error", 0, 0, std::nullopt, "short_read"},
      {"400", 400, 10, core::Error("x"), "http_4xx"},
      {"499 that timed out", 499, 10, core::Error(K::kTimeout, "timeout"), "http_4xx"},
      {"500", 500, 10, core::Error("x"), "http_5xx"},
      {"503, no bytes", 503, 0, core::Error("x"), "http_5xx"},
      {"body read hit the run's deadline", 200, 5000,
       core::Error(K::kDeadline, "context deadline exceeded"), "timeout"},
      {"request time limit", 200, 0, core::Error(K::kTimeout, "Operation timed out"), "timeout"},
      {"bytes but no status, timeout", 0, 10, core::Error(K::kTimeout, "read timeout"), "timeout"},
      {"body cut short", 200, 10, core::Error(K::kEof, "unexpected EOF"), "short_read"},
      // The innermost specific kind of the chain decides.
      {"wrapped cause", 200, 10,
       core::Error::Wrap("reading body", core::Error(K::kEof, "unexpected EOF")), "short_read"},
      // Words in a message decide nothing: only the kind does.
      {"timeout only in the text", 200, 10, core::Error("proxy said timeout"), ""},
      {"EOF only in the text", 200, 10, core::Error("unexpected EOF"), ""},
      {"cancelled by a signal", 200, 10, core::Error(K::kCanceled, "context canceled"), ""},
      {"connection reset", 200, 10, core::Error(K::kOther, "connection reset by peer"), ""},
      {"3xx", 304, 10, core::Error("x"), ""},
      {"no error on a good response", 200, 10, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hls::FetchResult r;
    r.Response.status = c.status;
    r.Size = c.size;
    r.Error = c.error;
    EXPECT_EQ(model::FailureText(analyze::ClassifyError(&r)), c.want);
  }
  // A null result is no failure.
  EXPECT_EQ(model::FailureText(analyze::ClassifyError(nullptr)), "");
}

TEST(WholeMs, Truncates) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(analyze::WholeMs(nanoseconds(0)), 0);
  // The fraction is dropped, so 1999999 ns gives 1 ms, not 2.
  EXPECT_EQ(analyze::WholeMs(nanoseconds(999999)), 0);
  EXPECT_EQ(analyze::WholeMs(nanoseconds(1999999)), 1);
  EXPECT_EQ(analyze::WholeMs(std::chrono::seconds(3)), 3000);
}

}  // namespace
