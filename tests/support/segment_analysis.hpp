#pragma once

#include "parse/segment.hpp"

namespace testsupport {

/// Every field of two segment readings, as test expectations. The duration is compared to
/// within a few units in the last place, or bit for bit when `exactDuration`.
void ExpectSameAnalysis(const parse::SegmentAnalysis& got, const parse::SegmentAnalysis& want,
                        bool exactDuration = false);

}  // namespace testsupport
