/*
 * Sorts TTFB milliseconds into fixed buckets and draws them as one line of bars. Each bar's height
 * is its count relative to the fullest bucket, and its colour comes from the bucket index. The
 * fullest bucket's label and its share of all samples follow the bars.
 */
#include "output/histogram.hpp"

#include <fmt/printf.h>

#include <algorithm>

#include "core/text.hpp"
#include "output/fields.hpp"

namespace output {

namespace {

constexpr double kUpperBounds[kTTFBBuckets - 1] = {10, 25, 50, 100, 200, 300, 500, 750, 1000};
constexpr const char* kLabels[kTTFBBuckets] = {"<10",     "10-25",   "25-50",   "50-100", "100-200",
                                               "200-300", "300-500", "500-750", "750-1k", ">1k"};
// U+2581 .. U+2588, lowest to full block.
constexpr const char* kBars[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                  "\u2585", "\u2586", "\u2587", "\u2588"};

}  // namespace

// Bounds are exclusive, so 100 ms lands in "100-200"; values of 1000 or more, and NaN, which fails
// every comparison, fall into the last bucket.
int TtfbBucket(double ms) {
  for (int i = 0; i < kTTFBBuckets - 1; ++i) {
    if (ms < kUpperBounds[i]) return i;
  }
  return kTTFBBuckets - 1;
}

const char* TtfbBucketLabel(int bucket) {
  if (bucket < 0 || bucket >= kTTFBBuckets) return "";
  return kLabels[bucket];
}

std::string FormatTTFBHistogram(const TTFBCounts& counts, bool noAnsi) {
  const core::Style st{noAnsi};
  std::int64_t total = 0;
  std::int64_t max = 0;
  int mode = 0;
  for (int i = 0; i < kTTFBBuckets; ++i) {
    total += counts[i];
    // Strictly greater keeps the faster bucket on a tie.
    if (counts[i] > max) {
      max = counts[i];
      mode = i;
    }
  }
  if (total == 0) return st.Dim("[no data]");

  std::string out = "[";
  for (int i = 0; i < kTTFBBuckets; ++i) {
    const double ratio = static_cast<double>(counts[i]) / static_cast<double>(max);
    // With max 10, a count of 5 gives 3.5, truncated to level 3. An empty bucket still draws the
    // lowest bar. The early return above keeps max from being 0 here.
    const int level = std::min(7, static_cast<int>(ratio * 7));
    out += Paint(st, kTTFBBucketColour(i), kBars[level]);
  }
  out += "]";
  out += fmt::sprintf(" %sms:%.0f%%", kLabels[mode],
                      100.0 * static_cast<double>(counts[mode]) / static_cast<double>(total));
  return out;
}

}  // namespace output
