#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.hpp"

namespace hls {

// What a playlist's text says as a whole, before or beside reading it line by line.

/// The one rule for a playlist's header: "#EXTM3U" anywhere in the text, not only on its
/// first line.
bool HasHeader(std::string_view text);
/// The error of a text without the header.
core::Error MissingHeader();

/// What one pass over the text tells: whether it mentions #EXT-X-STREAM-INF or
/// #EXT-X-I-FRAME-STREAM-INF anywhere, even inside a URI (a plain substring test, as
/// players do), and otherwise how many line feeds it has, to size the segment list.
struct Survey {
  bool master = false;
  std::size_t lineFeeds = 0;
};
Survey SurveyText(std::string_view text);

/// What a body has shown so far of the two facts that need the whole text: whether its
/// header appears anywhere, and whether a variant tag does (then it is a master playlist).
/// Each chunk is searched, and so is a window over each seam between chunks, since a match
/// may straddle one.
class TextFacts {
 public:
  void Scan(std::string_view chunk);
  /// The facts of a text read whole, found by the caller's own survey of it.
  void Know(bool header, bool master) {
    header_ = header;
    master_ = master;
  }
  bool Header() const { return header_; }
  bool Master() const { return master_; }

 private:
  // "#EXT-X-I-FRAME-STREAM-INF" is the longest text looked for, 25 bytes.
  static constexpr std::size_t kSeam = 24;

  void look(std::string_view text);
  void keepTail(std::string_view chunk);

  bool header_ = false;
  bool master_ = false;
  char tail_[kSeam] = {};
  std::size_t tailSize_ = 0;
};

}  // namespace hls
