#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "hls/master_reader.hpp"
#include "hls/readers.hpp"
#include "hls/storage.hpp"
#include "hls/types.hpp"
#include "hls/url.hpp"

namespace hls {

// One forward pass over a media playlist. Records are built in place at the back of the
// list; the text they keep is copied into the storage's arena, so a segment costs no heap
// block of its own and the playlist does not hold on to its text.
class MediaReader {
 public:
  /// `reserve`: an upper bound on the segment count (a guess only costs growing later).
  /// `url` is the playlist's own, as asked for; relative URIs resolve against `base`.
  MediaReader(const std::string& url, const std::string& base,
              std::shared_ptr<PlaylistStorage> storage, std::size_t reserve)
      : base_(base), storage_(std::move(storage)) {
    out_.playlist.URL = url;
    if (base != url) out_.playlist.FinalURL = base;
    pl().Segments.reserve(reserve);
  }

  /// One trimmed line; lines come in order, from text or as a body arrives.
  void Line(std::string_view line) {
    if (line.empty()) return;
    if (line.front() != '#') {
      if (pending_) uri(line);
      return;
    }
    if (line.size() < 8 || !hasPrefix(line, "#EXT")) return;
    if (line[4] == 'I') {
      if (auto value = tagValue(line, "#EXTINF:")) extinf(*value);
    } else if (hasPrefix(line, "#EXT-X-")) {
      tag(line);
    }
  }

  /// The records, and `error` (an over-long line) that ended the reading.
  Parsed<MediaPlaylist> Finish(std::optional<core::Error> error) &&;

  /// What the records hold so far, in bytes.
  std::size_t MemoryUsed() const {
    const MediaPlaylist& p = out_.playlist;
    return p.Segments.size() * sizeof(Segment) + storage_->ArenaUsed() +
           p.Parts.size() * sizeof(Part) + p.PreloadHints.size() * sizeof(PreloadHint) +
           p.RenditionReports.size() * sizeof(RenditionReport) + warningBytes_;
  }

 private:
  // Prefix tests against literal tags: the length is a constant, so the comparison compiles
  // to a few word compares instead of a call.
  template <std::size_t N>
  static bool hasPrefix(std::string_view line, const char (&tag)[N]) {
    return line.size() >= N - 1 && std::memcmp(line.data(), tag, N - 1) == 0;
  }

  // The value after `tag` when the line starts with it.
  template <std::size_t N>
  static std::optional<std::string_view> tagValue(std::string_view line, const char (&tag)[N]) {
    if (!hasPrefix(line, tag)) return std::nullopt;
    return std::string_view(line.data() + (N - 1), line.size() - (N - 1));
  }

  // Problems past this many are counted, not listed: a playlist of nothing but bad tags
  // must not grow the list without bound.
  static constexpr std::size_t kMaxWarnings = 20;

  Text keep(std::string_view s) { return Text::Borrow(storage_->Copy(s)); }
  // An absolute URL for a URI of the playlist, kept in the storage.
  Text resolve(std::string_view uri) {
    const std::string_view url =
        base_.ResolveInto(uri, [this](std::size_t n) { return storage_->Allocate(n); });
    return url.data() == uri.data() ? keep(url) : Text::Borrow(url);
  }
  void warn(std::string message);
  void serverControl(std::string_view attrs);
  void partInf(std::string_view attrs);
  void part(std::string_view attrs);
  void preloadHint(std::string_view attrs);
  void renditionReport(std::string_view attrs);
  void skip(std::string_view attrs);
  void checkParts();
  void extinf(std::string_view value);
  void uri(std::string_view line);
  void tag(std::string_view line);
  void key(std::string_view line);
  void map(std::string_view line);

  MediaPlaylist& pl() { return out_.playlist; }
  Segment& current() { return out_.playlist.Segments.back(); }

  UrlResolver base_;
  std::shared_ptr<PlaylistStorage> storage_;
  Parsed<MediaPlaylist> out_;

  const SegmentKey* key_ = nullptr;
  const InitSegment* map_ = nullptr;
  // The tags that made key_ and map_, copied: a repeat reuses the record.
  std::string_view keyLine_;
  std::string_view mapLine_;
  // The last URI line (copied: the text it came from may be gone) and its URL: byte-range
  // playlists name one file many times in a row.
  std::string lastUri_;
  Text lastUrl_;
  bool discontinuity_ = false;
  // The pending segment (after #EXTINF, before its URI) is the back of the list, removed
  // again if its URI never comes.
  bool pending_ = false;
  // A date-time seen before #EXTINF belongs to the segment that #EXTINF opens: packagers
  // commonly write it first, and HLS allows it anywhere before the URI.
  Optional<TimePoint> nextDateTime_;
  std::int64_t n_ = 0;
  // Parts listed so far for segment n_ (the next URI's).
  std::int32_t partsOfNext_ = 0;
  bool partBeforeInfWarned_ = false;
  std::size_t warningBytes_ = 0;
  std::size_t warningsDropped_ = 0;
};

/// Arena room for the text the records build or copy: resolved URLs are at most a base
/// directory longer than their line, and only the touched part of it is ever memory.
inline std::size_t ArenaHint(std::size_t textBytes) { return textBytes + 4096; }

/// An upper bound on the segment count of a text with `lineFeeds` line feeds: each needs an
/// #EXTINF line and a URI line. The untouched tail of the reservation is address space,
/// never memory.
inline std::size_t MaxSegments(std::size_t lineFeeds) { return lineFeeds / 2 + 1; }

}  // namespace hls
