/*
 * Compares two segment readings field by field with gtest expectations, so each mismatching field
 * is reported rather than stopping at the first. Only the duration has a choice of rule, picked by
 * `exactDuration`.
 */
#include "support/segment_analysis.hpp"

#include <gtest/gtest.h>

namespace testsupport {

void ExpectSameAnalysis(const parse::SegmentAnalysis& got, const parse::SegmentAnalysis& want,
                        bool exactDuration) {
  EXPECT_EQ(got.Container, want.Container);
  EXPECT_EQ(got.VideoPID, want.VideoPID);
  EXPECT_EQ(got.AudioPID, want.AudioPID);
  EXPECT_EQ(got.VideoCodec, want.VideoCodec);
  EXPECT_EQ(got.AudioCodec, want.AudioCodec);
  // EXPECT_EQ on doubles demands exact equality, while EXPECT_DOUBLE_EQ accepts results that
  // differ by a few units in the last place, such as a sum of frame durations taken in another
  // order.
  if (exactDuration) {
    EXPECT_EQ(got.ActualDuration, want.ActualDuration);
  } else {
    EXPECT_DOUBLE_EQ(got.ActualDuration, want.ActualDuration);
  }
  EXPECT_EQ(got.FirstPTS, want.FirstPTS);
  EXPECT_EQ(got.LastPTS, want.LastPTS);
  EXPECT_EQ(got.PTSContinuity, want.PTSContinuity);
  EXPECT_EQ(got.Keyframes, want.Keyframes);
  EXPECT_EQ(got.CCErrors, want.CCErrors);
  EXPECT_EQ(got.StartsWithKeyframe, want.StartsWithKeyframe);
}

}  // namespace testsupport
