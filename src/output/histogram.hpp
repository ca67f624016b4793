#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "output/stats.hpp"

namespace output {

inline constexpr int kTTFBBuckets = 10;

/// Bucket of a TTFB in milliseconds: upper bounds 10, 25, 50, 100, 200, 300, 500, 750,
/// 1000 (exclusive); 1000 and above land in the last bucket.
int TtfbBucket(double ms);
/// "<10", "10-25", ... ">1k".
const char* TtfbBucketLabel(int bucket);
using TTFBCounts = std::array<std::int64_t, kTTFBBuckets>;
/// One line from per-bucket counts: ten block characters, one per bucket scaled to the
/// fullest, then the fullest bucket and its share, e.g. "[▁▃█▂▁▁▁▁▁▁] 25-50ms:62%";
/// "[no data]" when nothing counts. Only counts go in, so a display keeps them up to date
/// one segment at a time.
std::string FormatTTFBHistogram(const TTFBCounts& counts, bool noAnsi);

}  // namespace output
