// Following a low-latency edge: the rules of the blocking reloads, kept apart from the
// requests so they can be checked on a simulated clock.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "hls/types.hpp"

namespace analyze::edge {

/// A part by its segment's sequence number and its index in that segment.
struct PartID {
  std::int64_t msn = 0;
  std::int32_t index = 0;
  auto operator<=>(const PartID&) const = default;
};

inline PartID IdOf(const hls::Part& p) { return {p.Sequence, p.Index}; }

/// The part a player asks for after `last`: the next of its segment, or the first of the
/// next segment once `last`'s segment is complete (its URI listed in `m`).
PartID NextAfter(PartID last, const hls::MediaPlaylist& m);

/// Whether a reload that brought `m` honoured a request for `want`: it lists that part
/// or a later one, or the whole segment.
bool Honoured(const hls::MediaPlaylist& m, PartID want);

/// Whether a reload held `held` was late: past three target durations. A playlist
/// without a target duration has no late reloads.
bool Late(core::Millis held, double targetDurationSec);

/// Whether the next reload asks for a delta update: the server offers them, the last
/// delta merged (`skipAllowed`), and the last reload ended less than half the skip
/// boundary before `now`, so what it left out is still inside what a delta may skip.
bool AsksSkip(const hls::ServerControl& control, bool skipAllowed, core::Millis sinceLastReload);

/// The delivery directives that ask for `want`, for the playlist URL's own query.
std::string Directives(PartID want, bool skip);

/// How long after a reload the next one goes out: at once after an honoured one; a
/// part target (a second when the playlist gives none) after one that did not bring the
/// part, so a broken edge is not hammered.
core::Millis WaitAfter(bool honoured, double partTargetSec);

}  // namespace analyze::edge
