#pragma once

#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "model/playback.hpp"

namespace model {
struct Run;
}  // namespace model

namespace output {

using model::PlaybackMark;
using model::PlaybackStats;
using model::StallEvent;
using model::VariantPlayTime;

/// The "Playback:" section of the console report.
std::string FormatPlayback(const PlaybackStats& p, const core::Style& st);

/// The members of the JSON report's "playback" object, inside an object the caller opened.
void PlaybackMembers(core::JsonWriter& w, const PlaybackStats& p);

using HLSStats = model::Run;

/// The JSON report's "playback" member, when the run has one.
void PlaybackBlock(core::JsonWriter& w, const HLSStats& stats);

/// One dashboard line: the buffer as a bar against `targetS`, the variant and the stalls.
std::string PlaybackStatusLine(const PlaybackStats& p, double targetS, const core::Style& st);

}  // namespace output
