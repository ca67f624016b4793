#pragma once

#include <fmt/core.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/stream.hpp"

namespace hls {

/// "LIVE", "VOD" or "EVENT"; printed as is by the reports.
using PlaylistType = std::string;

inline constexpr const char* kLive = model::kLive;
inline constexpr const char* kVod = model::kVod;
inline constexpr const char* kEvent = model::kEvent;

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

/// Text of a playlist record. What the parser stores is borrowed: it points into the arena
/// of the playlist that made it and is valid exactly as long as that playlist's storage, so
/// a playlist of 100,000 segments costs no heap block per string. Text set by any other code (a
/// std::string, a literal, a view) is copied and owned, so a record built by hand never dangles. A
/// copy keeps the mode: the copy of borrowed text borrows from the same storage.
class Text {
 public:
  Text() noexcept = default;
  Text(std::string_view s) { assign(s); }  // NOLINT: a copy, so conversion is safe
  Text(const std::string& s) : Text(std::string_view(s)) {}
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(const Text& o) : data_(o.data_), size_(o.size_) {
    if (o.owned()) assign(o.view());
  }
  Text(Text&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  Text& operator=(const Text& o) {
    Text copy(o);
    swap(copy);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    Text moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Text() {
    if (owned()) delete[] data_;
  }

  /// Text that points at `s` without copying it; `s` must outlive the Text and every
  /// copy of it. Only storage that the playlist owns qualifies.
  static Text Borrow(std::string_view s) noexcept {
    Text t;
    t.data_ = s.data();
    t.size_ = s.size();
    return t;
  }

  void swap(Text& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_ & ~kOwned; }
  std::size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data_; }
  const char* end() const noexcept { return data_ + size(); }
  char operator[](std::size_t i) const noexcept { return data_[i]; }
  char front() const noexcept { return data_[0]; }
  char back() const noexcept { return data_[size() - 1]; }
  bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
  bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept {
    return view().find(s, pos);
  }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  /// Whether this text points into a playlist's storage rather than owning a copy.
  bool Borrowed() const noexcept { return !owned() && size_ != 0; }

  std::string_view view() const noexcept { return {data_, size()}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  operator std::string() const { return str(); }                 // NOLINT

  // One overload per kind of string, so that no comparison needs a choice of conversions.
  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  // The top bit of size_ marks owned text: Text stays two words, like a string_view.
  static constexpr std::size_t kOwned = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

  bool owned() const noexcept { return (size_ & kOwned) != 0; }
  void assign(std::string_view s);

  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Text& t);

/// std::optional's interface, laid out as the value followed by a flag and nothing else,
/// so that a record declaring it [[no_unique_address]] can put a small field in its tail
/// padding (std::optional's own layout does not allow that).
template <class T>
class Optional {
 public:
  constexpr Optional() noexcept {}
  constexpr Optional(std::nullopt_t) noexcept {}
  constexpr Optional(const T& v) : value_(v), engaged_(true) {}  // NOLINT
  constexpr Optional(const std::optional<T>& o) {                // NOLINT
    if (o) *this = *o;
  }
  constexpr Optional& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  constexpr Optional& operator=(const T& v) {
    value_ = v;
    engaged_ = true;
    return *this;
  }

  constexpr bool has_value() const noexcept { return engaged_; }
  constexpr explicit operator bool() const noexcept { return engaged_; }
  constexpr const T& operator*() const noexcept { return value_; }
  constexpr T& operator*() noexcept { return value_; }
  constexpr const T* operator->() const noexcept { return &value_; }
  constexpr T* operator->() noexcept { return &value_; }
  constexpr const T& value() const {
    if (!engaged_) throw std::bad_optional_access();
    return value_;
  }
  constexpr T value_or(const T& other) const { return engaged_ ? value_ : other; }
  constexpr void reset() noexcept {
    value_ = T{};
    engaged_ = false;
  }
  constexpr operator std::optional<T>() const {  // NOLINT
    return engaged_ ? std::optional<T>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const Optional& a, const Optional& b) {
    return a.engaged_ == b.engaged_ && (!a.engaged_ || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const Optional& a, const T& v) {
    return a.engaged_ && a.value_ == v;
  }
  friend constexpr bool operator==(const Optional& a, std::nullopt_t) { return !a.engaged_; }

 private:
  T value_{};
  bool engaged_ = false;
};

/// A time point that may be absent, in the space of the time point alone: the earliest
/// instant a nanosecond clock holds (in 1677) marks absence. Parsed date-times start in
/// 1678, so no parsed value is lost.
template <>
class Optional<TimePoint> {
 public:
  constexpr Optional() noexcept {}
  constexpr Optional(std::nullopt_t) noexcept {}
  constexpr Optional(const TimePoint& v) noexcept : value_(v) {}  // NOLINT
  constexpr Optional(const std::optional<TimePoint>& o) noexcept  // NOLINT
      : value_(o.value_or(kNone)) {}
  constexpr Optional& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  constexpr Optional& operator=(const TimePoint& v) noexcept {
    value_ = v;
    return *this;
  }

  constexpr bool has_value() const noexcept { return value_ != kNone; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr const TimePoint& operator*() const noexcept { return value_; }
  constexpr const TimePoint* operator->() const noexcept { return &value_; }
  constexpr const TimePoint& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return value_;
  }
  constexpr TimePoint value_or(const TimePoint& other) const noexcept {
    return has_value() ? value_ : other;
  }
  constexpr void reset() noexcept { value_ = kNone; }
  constexpr operator std::optional<TimePoint>() const noexcept {  // NOLINT
    return has_value() ? std::optional<TimePoint>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const Optional& a, const Optional& b) noexcept {
    return a.value_ == b.value_;
  }
  friend constexpr bool operator==(const Optional& a, const TimePoint& v) noexcept {
    return a.has_value() && a.value_ == v;
  }
  friend constexpr bool operator==(const Optional& a, std::nullopt_t) noexcept {
    return !a.has_value();
  }

 private:
  static constexpr TimePoint kNone = TimePoint::min();
  TimePoint value_ = kNone;
};

/// A key or map record shared by every segment that follows its tag: a plain pointer
/// into the playlist's storage (no reference count to touch per segment), valid as long
/// as that storage. Reads like the shared pointer it replaces.
template <class T>
class SharedRef {
 public:
  constexpr SharedRef() noexcept = default;
  constexpr SharedRef(std::nullptr_t) noexcept {}  // NOLINT
  constexpr explicit SharedRef(T* p) noexcept : p_(p) {}

  constexpr T* get() const noexcept { return p_; }
  constexpr T& operator*() const noexcept { return *p_; }
  constexpr T* operator->() const noexcept { return p_; }
  constexpr explicit operator bool() const noexcept { return p_ != nullptr; }
  friend constexpr bool operator==(SharedRef a, SharedRef b) noexcept { return a.p_ == b.p_; }
  friend constexpr bool operator==(SharedRef a, std::nullptr_t) noexcept { return !a.p_; }

 private:
  T* p_ = nullptr;
};

struct ByteRange {
  std::int64_t Length = 0;
  std::int64_t Offset =
      0;  // 0 when the playlist gave none; never continued from the previous range

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// One #EXT-X-KEY: its URI resolved like a segment's, the rest as written.
struct SegmentKey {
  Text Method;
  Text URI;  // absolute; empty when the tag had none
  Text IV;
};

/// One #EXT-X-MAP.
struct InitSegment {
  Text URI;  // absolute; empty when the tag had no URI
  std::optional<hls::ByteRange> ByteRange;
};

/// Whether two maps name the same init section: the same URI and byte range. Only a change
/// makes a reader fetch it again.
inline bool SameInit(const InitSegment& a, const InitSegment& b) {
  return a.URI == b.URI && a.ByteRange == b.ByteRange;
}

/// One media segment: 96 bytes that own no heap memory when the parser made them. Its
/// text, key and map live in the playlist's storage: copy the strings you keep past the
/// playlist (a Segment copy still points into that storage).
struct Segment {
  std::int64_t Sequence = 0;
  Text URL;             // absolute
  double Duration = 0;  // seconds, as declared by #EXTINF
  Text Title;
  Optional<TimePoint> ProgramDateTime;
  [[no_unique_address]] Optional<hls::ByteRange> ByteRange;
  bool Discontinuity = false;  // sits in ByteRange's tail padding
  /// Shared by every segment that follows the same tag.
  SharedRef<const SegmentKey> Key;
  SharedRef<const InitSegment> Map;
};

/// What a parsed playlist's records point into; see storage.hpp.
class PlaylistStorage;

// Low-latency records. They live in lists beside the segments, never inside them: the
// segment record keeps its size, and a playlist without these tags pays nothing for them.

/// #EXT-X-SERVER-CONTROL: what the server offers to clients that follow the live edge.
struct ServerControl {
  bool CanBlockReload = false;         // answers _HLS_msn / _HLS_part requests by holding them
  bool CanSkipDateRanges = false;      // _HLS_skip=v2 also leaves out old date ranges
  std::optional<double> CanSkipUntil;  // seconds: the skip boundary of delta updates
  std::optional<double> HoldBack;      // seconds from the live edge, for classic clients
  std::optional<double> PartHoldBack;  // seconds from the live edge, for clients of parts

  friend bool operator==(const ServerControl&, const ServerControl&) = default;
};

/// One #EXT-X-PART: a piece of a segment, published before the whole segment is.
struct Part {
  std::int64_t Sequence = 0;  // media sequence number of the segment it belongs to
  Text URL;                   // absolute
  double Duration = 0;        // seconds
  /// A range without an offset continues the previous part's range in the same resource,
  /// as a client fetching the part must read it.
  [[no_unique_address]] Optional<hls::ByteRange> ByteRange;
  bool Independent = false;  // starts with an independent frame; in ByteRange's tail padding
  bool Gap = false;          // listed but not available
  std::int32_t Index = 0;    // its place in its segment, from 0: the _HLS_part that names it
};

enum class HintType : std::uint8_t { kPart, kMap };

/// One #EXT-X-PRELOAD-HINT: a resource the server will publish next, requested early.
struct PreloadHint {
  HintType Type = HintType::kPart;
  Text URL;  // absolute
  std::int64_t ByteRangeStart = 0;
  std::optional<std::int64_t> ByteRangeLength;  // none: to the end of the resource
  /// For a part hint, the part it announces: the next one of the segment being written.
  std::int64_t Sequence = 0;
  std::int32_t Index = 0;
};

/// One #EXT-X-RENDITION-REPORT: where another rendition's live edge stands.
struct RenditionReport {
  Text URL;  // absolute
  std::optional<std::int64_t> LastMsn;
  std::optional<std::int64_t> LastPart;
};

/// #EXT-X-SKIP: this playlist is a delta update that leaves out its first segments.
struct DeltaSkip {
  std::int64_t SkippedSegments = 0;
  Text RecentlyRemovedDateRanges;  // tab-separated IDs, as written
};

/// The model's segment list as HLS fills it, with the records only HLS has.
struct MediaPlaylist : model::Media {
  std::int64_t DiscontinuitySeq = 0;
  std::vector<Segment> Segments;
  std::string PlaylistTypeRaw;  // #EXT-X-PLAYLIST-TYPE exactly as written
  bool IFramesOnly = false;
  std::shared_ptr<const hls::InitSegment> InitSegment;  // the first #EXT-X-MAP
  /// The text arena, keys and maps that the segments point into. Copies of the
  /// playlist share it, so a copy's segments stay valid on their own.
  std::shared_ptr<const PlaylistStorage> Storage;

  // Low-latency records: empty unless the playlist has their tags.
  std::optional<hls::ServerControl> ServerControl;
  std::optional<double> PartTarget;  // seconds, from #EXT-X-PART-INF
  /// Every part in playlist order, each naming its segment. Parts after the last segment's
  /// URI belong to the segment being written (NextSequence), which has no record yet.
  std::vector<Part> Parts;
  std::vector<PreloadHint> PreloadHints;
  std::vector<RenditionReport> RenditionReports;
  std::optional<DeltaSkip> Skip;  // set on a delta update that is not merged yet

  bool IsLive() const { return !EndList; }
  /// The highest media sequence number listed, counted from MediaSequence: what a reload
  /// must pass to bring something new. One below MediaSequence when no segment is listed.
  std::int64_t LastSequence() const;
  /// The media sequence number the next segment will have: the segment being written.
  std::int64_t NextSequence() const;
  /// The parts of the segment `sequence`, in order; empty when it has none listed.
  std::span<const Part> PartsOf(std::int64_t sequence) const;
  /// Whether any low-latency tag was read: only then do the views show these records.
  bool HasLowLatency() const {
    return ServerControl || PartTarget || !Parts.empty() || !PreloadHints.empty() ||
           !RenditionReports.empty() || Skip;
  }
  std::size_t SegmentCount() const override { return Segments.size(); }
  /// Sum of declared durations in list order (the order fixes the float rounding).
  double TotalDuration() const;
};

using Variant = model::Variant;
using Rendition = model::Rendition;

/// The name HLS has in the format table and on the streams it fills.
inline constexpr std::string_view kFormatName = "hls";

/// A multivariant playlist: the stream record as HLS fills it.
struct MasterPlaylist : model::Stream {
  MasterPlaylist() { Format = kFormatName; }
};

}  // namespace hls

template <>
struct fmt::formatter<hls::Text> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const hls::Text& t, FormatContext& ctx) const {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(t.data(), t.size()), ctx);
  }
};
