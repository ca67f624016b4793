#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model {

/// What the player knew when it sent a request: kept on the rows of `play` runs only.
struct PlaybackMark {
  std::int64_t VariantKbps = 0;  // declared BANDWIDTH of the variant the request served
  double BufferS = 0;            // playable buffer when the request was sent
  bool Audio = false;            // an audio rendition's segment
  bool Skipped = false;          // the player gave up on this segment and skipped it
};

/// Time spent playing one variant.
struct VariantPlayTime {
  std::int64_t BandwidthKbps = 0;
  std::string Resolution;
  double PlayedS = 0;
};

/// One stall, as the report lists it.
struct StallEvent {
  double AtS = 0;  // wall time from the first playlist request to the buffer running dry
  double DurationMs = 0;
  std::int64_t Sequence = -1;  // the segment waited for
};

/// A viewer's experience of a `play` run, in the terms of CTA-2066.
struct PlaybackStats {
  /// First playlist request to playback start; none when playback never started.
  std::optional<double> StartupMs;
  std::int64_t Stalls = 0;
  double StallMs = 0;
  double LongestStallMs = 0;
  std::int64_t LongestStallSequence = -1;  // the segment the longest stall waited for
  double RebufferingRatioPct = 0;          // stall time / (stall time + playing time)
  double StallsPerHour = 0;                // per hour of playing and stalled time
  std::optional<double> FirstStallS;       // playback start to the first stall
  double PlayedS = 0;
  double PlayedBitrateKbps = 0;  // declared BANDWIDTH averaged over playing time
  std::int64_t SwitchesUp = 0;
  std::int64_t SwitchesDown = 0;
  std::vector<VariantPlayTime> TimePerVariant;  // ascending bandwidth, played ones only
  std::int64_t LowestVariantKbps = 0;           // 0 when nothing played
  std::vector<StallEvent> StallEvents;
  std::int64_t Failures = 0;  // failed segment requests, retries included
  std::int64_t Retries = 0;
  std::int64_t Skips = 0;
  std::string Abr;    // the --abr rule
  bool Fast = false;  // idle waits were skipped
  /// Live or VOD ended by the run's time limit, playback ended, or the run was stopped.
  bool Ended = false;
  /// While the run goes: the buffer, the variant being fetched and the state.
  double BufferS = 0;
  std::int64_t CurrentVariantKbps = 0;
  std::string CurrentResolution;
};

}  // namespace model
