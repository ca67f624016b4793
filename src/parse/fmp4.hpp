#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"
#include "parse/init.hpp"

namespace parse {

/// What one fragmented-MP4 media segment says about its timing and keyframes.
///
/// Read at a bare timescale, the timing fields come from the last box that set them and
/// Keyframes adds up over every track run; samples without flags of their own are not
/// classified. Read for one track of the init segment, every field describes that track alone
/// over every fragment: durations and flags fall back to the tfhd defaults, then to the trex.
struct FMP4Analysis {
  double Duration = 0;              // summed sample durations in seconds (see above)
  std::int64_t BaseDecodeTime = 0;  // last tfdt; for a track its first. The 64 bits as read
  std::uint32_t Timescale = 0;      // the timescale the durations were divided by
  std::int64_t SampleCount = 0;     // sample_count of the last trun; for a track, all its samples
  std::int64_t Keyframes = 0;
  bool HasMoof = false;
  bool HasMdat = false;
  std::uint32_t TrackID = 0;  // track_ID of the last tfhd; for a track, its own
  // Read for a track only:
  bool HasDecodeTime = false;       // a tfdt of the track was read
  std::uint64_t DurationTicks = 0;  // summed durations in the track's timescale, saturating
  bool StartsWithKeyframe = false;  // the track's first sample in the segment is a keyframe
};

/// Reads a media segment box by box: each top-level box is handed over whole and in file
/// order, and only "moof" payloads are read. FMP4Parser::Parse is this over a buffer; a reader
/// fed as the bytes arrive comes to the same analysis.
class FragmentReader {
 public:
  /// Last box wins, durations divided by `timescale`.
  explicit FragmentReader(std::uint32_t timescale);
  /// `track` alone, over every fragment, in its own timescale with its trex defaults.
  explicit FragmentReader(const TrackInfo& track);

  /// Whether Box needs the payload of a top-level box of this type; the others may be handed
  /// over empty once all their bytes have gone by.
  static bool NeedsPayload(std::string_view type) { return type == "moof"; }
  /// Fails on a box inside whose size is below its header; `payload` carries its offset in
  /// the segment for the message.
  core::Status Box(std::string_view type, ByteReader payload);
  const FMP4Analysis& Analysis() const { return a_; }

 private:
  core::Status moof(ByteReader d);
  core::Status traf(ByteReader d);
  core::Status trafOfTrack(ByteReader d);

  FMP4Analysis a_;
  bool timed_ = false;  // reading one track
  std::uint32_t trexDuration_ = 0;
  std::uint32_t trexFlags_ = 0;
  bool firstSampleSeen_ = false;
};

/// Reads moof/traf/tfhd/tfdt/trun of one media segment in memory; the media data is skipped.
class FMP4Parser {
 public:
  explicit FMP4Parser(std::uint32_t timescale = 90000) : timescale_(timescale) {}
  /// Times `track` alone (see FMP4Analysis); the parser keeps a copy.
  explicit FMP4Parser(const TrackInfo& track) : timescale_(track.Timescale), track_(track) {}

  /// Fails when fewer than 8 bytes are given or a box's size is below its header; a box cut
  /// short ends the walk quietly.
  core::Result<FMP4Analysis> Parse(Bytes data) const;

  /// A reader in the state Parse starts from.
  FragmentReader NewReader() const {
    return track_ ? FragmentReader(*track_) : FragmentReader(timescale_);
  }

 private:
  std::uint32_t timescale_;
  std::optional<TrackInfo> track_;
};

/// A fresh analyser as ParseSegment uses it without an init segment, at 90 kHz.
inline FMP4Parser NewFMP4Parser() { return FMP4Parser(90000); }

/// True for a sync sample: one that depends on no other, or whose non-sync bit is clear.
bool IsKeyframe(std::uint32_t sampleFlags);

}  // namespace parse
