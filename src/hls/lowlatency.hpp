#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "hls/types.hpp"

namespace hls {

// Readers of the low-latency tags' attributes (the text after the tag's colon). URIs come
// back as written, as views into that text: the media reader resolves them against the
// playlist and keeps them in its storage.

ServerControl ReadServerControl(std::string_view attrs);
/// PART-TARGET in seconds; 0 when the tag has none.
double ReadPartTarget(std::string_view attrs);

struct PartTag {
  Part part;  // everything but Sequence, Index and URL
  std::optional<std::string_view> uri;
  bool rangeHasOffset = false;  // BYTERANGE gave "@offset"
};
PartTag ReadPart(std::string_view attrs);

struct HintTag {
  PreloadHint hint;  // everything but URL, Sequence and Index
  std::optional<std::string_view> uri;
  std::string_view type;  // as written; a type other than PART or MAP is ignored
  bool known = false;     // type is PART or MAP
};
HintTag ReadPreloadHint(std::string_view attrs);

struct ReportTag {
  RenditionReport report;  // everything but URL
  std::optional<std::string_view> uri;
};
ReportTag ReadRenditionReport(std::string_view attrs);

/// Whether a rendition report would make a request naming a part but no segment
/// (_HLS_part without _HLS_msn), which servers refuse: by its attributes, or by a query
/// the server wrote into its URI.
bool PartWithoutSequence(const ReportTag& r);

/// SKIPPED-SEGMENTS (nothing when absent or negative) and RECENTLY-REMOVED-DATERANGES.
struct SkipTag {
  std::optional<std::int64_t> skipped;
  std::string_view removedDateRanges;
};
SkipTag ReadSkip(std::string_view attrs);

/// The playlist that a delta update (a reload asked with _HLS_skip=YES or v2) stands for:
/// the segments it skipped, taken from `previous`, followed by its own. Its low-latency
/// records are the delta's, and it is no longer marked as a delta, so it can be the
/// `previous` of the next merge. It owns all its text: neither source needs to outlive it.
/// A playlist that is not a delta is returned as it is. Error (kind parse) when `previous`
/// does not hold every skipped segment, naming the sequence numbers of both; the caller's
/// next reload is then a full one.
core::Result<MediaPlaylist> MergeDelta(const MediaPlaylist& previous, const MediaPlaylist& delta);

}  // namespace hls
