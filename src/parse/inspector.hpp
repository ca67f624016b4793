#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"
#include "parse/fmp4.hpp"
#include "parse/init.hpp"
#include "parse/segment.hpp"
#include "parse/ts.hpp"

namespace parse {

/// Inspects one media segment as its bytes arrive, without keeping its body:
///
///     SegmentInspector inspector(init);  // the init segment's reading, or nullptr
///     for each chunk received: inspector.Feed(chunk);
///     ParseOutcome outcome = inspector.Finish();
///
/// The outcome, error included, is ParseSegment(all the bytes, init). The container is told
/// from the first 8 bytes (kept until they are all there); MPEG-TS then keeps at most one
/// partial 188-byte packet between chunks, and fMP4 keeps a box header cut by a chunk boundary
/// and the payload of a moof until it is whole, while every other box, mdat included, goes by
/// uncopied. A box of size 0 runs to the end of the segment, so it is read at Finish. One inspector
/// serves one segment: Feed any number of chunks (empty ones too), then Finish once. `init` is read
/// by the constructor only.
class SegmentInspector {
 public:
  /// The most a box this reader must hold whole (a moof) may take; a larger one ends the
  /// walk there, unread. Real fragments are a few KiB.
  static constexpr std::uint64_t kMaxHeldBox = std::uint64_t{16} << 20;

  explicit SegmentInspector(const InitInfo* init = nullptr);

  void Feed(Bytes chunk);
  ParseOutcome Finish();

 private:
  enum class Kind { kPending, kTS, kFMP4, kUnknown };

  void dispatch(Bytes chunk);
  void feedFMP4(Bytes chunk);
  // Takes the header of the next box from the front of `chunk`, whole or in pieces; false
  // while it is not all there.
  bool takeBoxHeader(Bytes& chunk);
  // Reads a whole box header; false when the walk ends there.
  bool openBox(Bytes header);
  bool tooLarge();
  void closeBox(Bytes payload);

  bool timed_;  // by a track of the init segment, else by the bare rules
  Kind kind_ = Kind::kPending;
  std::array<std::uint8_t, 8> head_{};  // the first bytes while the container is not yet known
  std::size_t headSize_ = 0;

  TSParser ts_;

  FragmentReader fmp4_;
  std::optional<core::Error> error_;  // a box size below its header, as Parse would fail
  bool walkEnded_ = false;            // no box is read after an error
  std::uint64_t offset_ = 0;          // of the next byte fed, counted from the segment's start
  std::array<std::uint8_t, 16> boxHeader_{};  // a header cut by a chunk boundary
  std::size_t boxHeaderSize_ = 0;
  bool inBox_ = false;             // past a header, inside its payload
  std::array<char, 4> boxType_{};  // of the box being read
  std::uint64_t payloadAt_ = 0;    // offset of its payload
  bool toEnd_ = false;             // of size 0: the payload is the rest of the segment
  std::uint64_t boxLeft_ = 0;      // payload bytes still to come, unless toEnd_
  bool keepPayload_ = false;       // the reader needs the payload (a moof)
  std::vector<std::uint8_t> payload_;
};

}  // namespace parse
