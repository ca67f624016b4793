#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hls {

/// "LIVE", "VOD" or "EVENT"; printed as is by the reports.
using PlaylistType = std::string;

inline constexpr const char* kLive = "LIVE";
inline constexpr const char* kVod = "VOD";
inline constexpr const char* kEvent = "EVENT";

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct ByteRange {
  std::int64_t Length = 0;
  std::int64_t Offset = 0;  // 0 when the playlist gave none; never continued from the previous range
};

/// One #EXT-X-KEY, as written: nothing is decoded, resolved or fetched.
struct SegmentKey {
  std::string Method;
  std::string URI;
  std::string IV;
};

/// One #EXT-X-MAP.
struct InitSegment {
  std::string URI;  // absolute; empty when the tag had no URI
  std::optional<hls::ByteRange> ByteRange;
};

struct Segment {
  std::int64_t Sequence = 0;
  std::string URL;  // absolute
  double Duration = 0;  // seconds, as declared by #EXTINF
  std::string Title;
  std::optional<TimePoint> ProgramDateTime;
  bool Discontinuity = false;
  std::optional<hls::ByteRange> ByteRange;
  /// Shared by every segment that follows the same tag.
  std::shared_ptr<const SegmentKey> Key;
  std::shared_ptr<const InitSegment> Map;
};

struct MediaPlaylist {
  std::string URL;  // as given by the caller
  PlaylistType Type = kLive;
  double TargetDuration = 0;  // seconds
  std::int64_t MediaSequence = 0;
  std::int64_t DiscontinuitySeq = 0;
  std::vector<Segment> Segments;
  std::int64_t Discontinuities = 0;
  bool EndList = false;
  std::string PlaylistTypeRaw;  // #EXT-X-PLAYLIST-TYPE exactly as written
  bool IFramesOnly = false;
  std::shared_ptr<const hls::InitSegment> InitSegment;  // the first #EXT-X-MAP

  bool IsLive() const { return !EndList; }
  bool HasEndList() const { return EndList; }
  /// Sum of declared durations in list order (the order fixes the float rounding).
  double TotalDuration() const;
};

struct Variant {
  std::int64_t Bandwidth = 0;     // bits per second
  std::int64_t AvgBandwidth = 0;  // bits per second
  std::string Resolution;         // as written, e.g. "1920x1080"
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::string Codecs;
  double FrameRate = 0;
  std::string URL;  // absolute
  std::string Audio;
  std::string Subtitles;
  std::string Name;

  std::int64_t BitrateKbps() const { return Bandwidth / 1000; }
  /// "1080p", "4K", "audio" (below 240 lines) or "unknown" (no height).
  std::string ResolutionLabel() const;
};

struct Rendition {
  std::string Type;
  std::string GroupID;
  std::string Name;
  std::string Language;
  bool Default = false;
  bool Autoselect = false;
  std::string URI;  // absolute; empty when the tag had none
};

struct MasterPlaylist {
  std::string URL;  // as given by the caller
  std::vector<Variant> Variants;  // playlist order, never sorted
  std::vector<Rendition> Audio;
  std::vector<Rendition> Subtitle;
};

}  // namespace hls
