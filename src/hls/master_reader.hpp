#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "hls/types.hpp"
#include "hls/url.hpp"

namespace hls {

/// A playlist read, together with the first error (an over-long line), which leaves the
/// part read so far in place.
template <class P>
struct Parsed {
  P playlist;
  std::optional<core::Error> error;
};

/// Attributes of an #EXT-X-STREAM-INF line; every field but URL.
Variant ParseStreamInf(std::string_view line);
/// One #EXT-X-MEDIA line; the URI is left as written.
Rendition ParseMedia(std::string_view line);

/// The master playlist's rules, one trimmed line at a time.
class MasterReader {
 public:
  /// `url` is the playlist's own, as asked for; relative URIs resolve against `base`.
  MasterReader(const std::string& url, const std::string& base) : base_(base) {
    out_.playlist.URL = url;
    if (base != url) out_.playlist.FinalURL = base;
  }

  void Line(std::string_view line);

  /// The records, and `error` (an over-long line) that ended the reading.
  Parsed<MasterPlaylist> Finish(std::optional<core::Error> error) && {
    out_.error = std::move(error);
    return std::move(out_);
  }

  /// About what the records hold so far, in bytes.
  std::size_t MemoryUsed() const { return memory_; }

 private:
  // Room allowed for the text a variant keeps of its tag (codecs, names, resolution).
  static constexpr std::size_t kStreamInfMax = 256;

  std::size_t memory_ = 0;
  UrlResolver base_;
  Parsed<MasterPlaylist> out_;
  std::optional<Variant> pending_;
};

}  // namespace hls
