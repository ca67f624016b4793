#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace model {

/// A media playlist's type, printed as is by the reports.
inline constexpr const char* kLive = "LIVE";
inline constexpr const char* kVod = "VOD";
inline constexpr const char* kEvent = "EVENT";

/// One step of the ladder a player chooses from by bandwidth: an HLS variant stream, or
/// what another manifest format calls a representation.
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

/// An alternative track that variants refer to by group: audio, subtitles.
struct Rendition {
  std::string Type;
  std::string GroupID;
  std::string Name;
  std::string Language;
  bool Default = false;
  bool Autoselect = false;
  std::string URI;  // absolute; empty when the tag had none
};

/// The stream a run reads, as its manifest describes it. A format's loader fills it (an
/// HLS master playlist is one), so the views show any format that does.
struct Stream {
  std::string_view Format;        // the name its row in the format table gives
  std::string URL;                // as given by the caller
  std::string FinalURL;           // where it was served from after redirects; empty when same
  std::int64_t WireBytes = 0;     // the body as it came off the connection; 0 when not fetched
  std::int64_t BodyBytes = 0;     // the body decoded (the same unless it was compressed)
  std::vector<Variant> Variants;  // manifest order, never sorted
  std::vector<Rendition> Audio;
  std::vector<Rendition> Subtitle;
};

/// The list of media segments a run follows, as the views read it: an HLS media playlist
/// is one, and another format's segment list would be another. Only the count of its
/// segments is the format's own, since only the format keeps the list.
struct Media {
  Media() = default;
  Media(const Media&) = default;
  Media(Media&&) = default;
  Media& operator=(const Media&) = default;
  Media& operator=(Media&&) = default;
  virtual ~Media() = default;

  std::string URL;             // as given by the caller
  std::string FinalURL;        // where it was served from after redirects; empty when the same
  std::int64_t WireBytes = 0;  // the body as it came off the connection; 0 when not fetched
  std::int64_t BodyBytes = 0;  // the body decoded (the same unless it was compressed)
  std::string Type = kLive;    // kLive, kVod or kEvent
  double TargetDuration = 0;   // seconds
  std::int64_t MediaSequence = 0;
  std::int64_t Discontinuities = 0;
  bool EndList = false;
  /// Problems that did not stop the reading: the rest of the list is as written.
  std::vector<std::string> Warnings;

  bool HasEndList() const { return EndList; }
  /// How many segments the list holds now.
  virtual std::size_t SegmentCount() const { return 0; }
};

}  // namespace model
