#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/cache.hpp"
#include "model/ladder.hpp"
#include "model/live.hpp"
#include "model/playback.hpp"
#include "model/row.hpp"
#include "model/stream.hpp"
#include "model/summary.hpp"

namespace model {

using WallTime = std::chrono::system_clock::time_point;

struct PlaylistHealth {
  bool DurationVarianceOK = true;
  double MaxDurationVariance = 0;
  bool HasEndList = false;
  bool ExpectedEndList = false;
  std::vector<std::string> Warnings;
};

/// One decryption key the run fetched.
struct KeyFetch {
  std::string URI;
  long HTTPStatus = 0;  // 0 when no response arrived
  double TTFBMs = 0;    // whole milliseconds
  std::string Error;    // why the key could not be used; empty when it could
};

/// Everything one run measured, whatever the manifest's format. The stream, the segment
/// list and the infrastructure records belong to the driver that made them; copies of
/// this record share them.
struct Run {
  std::string URL;
  WallTime StartTime{};
  WallTime EndTime{};
  double DurationSec = 0;
  /// The manifest's stream; none when the run was given a media playlist.
  std::shared_ptr<const model::Stream> Stream;
  /// The segment list the run follows, as last loaded.
  std::shared_ptr<const model::Media> Media;
  const Variant* TestedVariant = nullptr;  // one of Stream's variants
  std::shared_ptr<std::vector<SegmentStats>> Segments =
      std::make_shared<std::vector<SegmentStats>>();
  model::Summary Summary;
  std::shared_ptr<infra::InfraStats> Infrastructure;
  std::shared_ptr<LiveStats> Live;
  /// Only when a run followed a low-latency edge (--low-latency).
  std::shared_ptr<LowLatencyStats> LowLatency;
  std::shared_ptr<ABRStats> ABR;
  std::shared_ptr<model::PlaylistHealth> PlaylistHealth;
  std::shared_ptr<const VariantSweep> Sweep;      // only with --all-variants
  std::shared_ptr<const PlaybackStats> Playback;  // only from `play`
  /// What the player knew at each request, one per row of Segments and in their order;
  /// only `play` has them, so other runs' rows do not pay for them.
  std::shared_ptr<std::vector<PlaybackMark>> PlayMarks;
  /// "URL: error" of an init segment that could not be fetched or read; the fMP4 segments
  /// under it were read without it.
  std::optional<std::string> InitSegmentError;
  /// The first "key URI: why" of an AES-128 key that could not be used; the segments under
  /// it were not inspected.
  std::optional<std::string> KeyError;
  /// What encryption kept from inspection, when segments were not decrypted.
  std::optional<std::string> EncryptionNote;
  /// Every decryption key fetched, in order.
  std::vector<KeyFetch> Keys;

  /// Rebuilds Summary from the whole of Segments; leaves it alone when there are none.
  void CalcSummary();
  /// The same Summary as CalcSummary, at the cost of the rows appended since the last
  /// call: the path of a loop that only ever appends rows and never changes one it has
  /// appended. Starts over by itself when Segments was replaced or shrank.
  void UpdateSummary();
  /// Appends a `play` row with what the player knew at its request. A run that appends
  /// one row this way appends all of them so.
  void AppendPlayRow(SegmentStats row, const PlaybackMark& mark);
  /// The player's mark of row `row`; null for rows of other runs.
  const PlaybackMark* PlayMarkOf(std::size_t row) const;

 private:
  void applySummary();

  SummaryAccumulator summary_;
};

/// What the thresholds say of a finished run: the exit status and why.
struct Verdict {
  int Code = 0;
  std::string Message;
};

}  // namespace model
