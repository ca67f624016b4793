#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parse/init.hpp"

namespace origin {

/// One part of a media segment: a fragment of its own (moof + mdat) holding a run of the
/// segment's samples.
struct CutPart {
  std::string bytes;
  std::uint64_t startTicks = 0;     ///< decode time of its first sample (its tfdt)
  std::uint64_t durationTicks = 0;  ///< in the track's timescale
  bool independent = false;         ///< starts with a sync sample
};

/// Cuts a media segment of one fragment (one moof with one traf and one trun, then its
/// mdat) into parts of at most `targetTicks` each (at least one sample each), in the
/// track's timescale. Each part is a fragment of its own: the moof's mfhd numbered from
/// `firstSequence`, the tfhd as it was, a tfdt moved on by the samples before it, a trun
/// with its samples alone and a data offset pointing into its own mdat. Boxes before the
/// moof (styp, sidx) describe the whole segment and are left out. Error (kind parse) for
/// any other layout.
core::Result<std::vector<CutPart>> CutSegment(std::string_view segment,
                                              const parse::TrackInfo& track,
                                              std::uint64_t targetTicks,
                                              std::uint32_t firstSequence);

}  // namespace origin
