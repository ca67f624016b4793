#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "model/outcome.hpp"
#include "model/row_text.hpp"
#include "parse/segment.hpp"

namespace model {

/// An optional value kept on the heap: a row that holds none, as most rows do, pays one
/// pointer instead of the value's whole size. Reads and assigns like std::optional.
template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}
  HeapOptional(const T& v) : p_(std::make_unique<T>(v)) {}
  HeapOptional(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  /// From anything T is made from, e.g. a fuller record T keeps a part of.
  template <class U>
  requires(!std::same_as<std::remove_cvref_t<U>, T> &&
           !std::same_as<std::remove_cvref_t<U>, HeapOptional> &&
           !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
           !std::same_as<std::remove_cvref_t<U>, std::nullopt_t> && std::constructible_from<T, U&&>)
      HeapOptional(U&& v)
      : p_(std::make_unique<T>(std::forward<U>(v))) {}
  HeapOptional(const std::optional<T>& v) : p_(v ? std::make_unique<T>(*v) : nullptr) {}
  HeapOptional(const HeapOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(HeapOptional o) noexcept {
    p_ = std::move(o.p_);
    return *this;
  }
  ~HeapOptional() = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

/// A codec's short name ("H.264", "AAC", or a sample entry's fourcc) held in place: every
/// name the analysers give fits, and a row then owns no text of its own for it.
class CodecName {
 public:
  CodecName() = default;
  CodecName(std::string_view name) {  // NOLINT(google-explicit-constructor)
    const std::size_t n = name.size() < sizeof(text_) ? name.size() : sizeof(text_) - 1;
    name.copy(text_, n);
  }
  std::string_view view() const { return text_; }
  bool empty() const { return text_[0] == '\0'; }

 private:
  char text_[8] = {};
};

/// What the reports read of a segment's inspection: 64 bytes where the whole analysis,
/// with its container and codec names, takes 168 plus their text.
struct SegmentReading {
  SegmentReading() = default;
  SegmentReading(const parse::SegmentAnalysis& a)
      : ActualDuration(a.ActualDuration),
        FirstPTS(a.FirstPTS),
        LastPTS(a.LastPTS),
        Keyframes(a.Keyframes),
        CCErrors(a.CCErrors),
        VideoCodec(a.VideoCodec),
        AudioCodec(a.AudioCodec),
        StartsWithKeyframe(a.StartsWithKeyframe) {}

  double ActualDuration = 0;  // s; 0 when it cannot be told
  std::int64_t FirstPTS = 0;
  std::int64_t LastPTS = 0;
  std::int64_t Keyframes = 0;
  std::int64_t CCErrors = 0;
  CodecName VideoCodec;  // empty when not known
  CodecName AudioCodec;
  bool StartsWithKeyframe = false;
  /// fMP4 read without its init segment, because that could not be fetched or read.
  bool WithoutInit = false;
};

/// Why a segment counts as failed: the failure classes of Outcome.
using FailureClass = Outcome;

/// The HTTP version a response came over, as libcurl negotiated it.
enum class Protocol : std::uint8_t { kUnknown, kHTTP10, kHTTP11, kHTTP2, kHTTP3 };
/// "HTTP/1.1", "HTTP/2", ...; empty when unknown.
std::string_view ProtocolText(Protocol p);

/// The outcome of fetching (and maybe inspecting) one segment.
struct SegmentStats {
  std::int64_t Sequence = 0;
  /// Kept out of the heap's small chunks, as every row keeps it to the end of the run.
  RowText URL;
  double DeclaredDuration = 0;  // s
  double DurationDrift = 0;     // s, declared minus measured; 0 when not measured
  std::int64_t Size = 0;        // bytes
  double TTFBMs = 0;            // whole milliseconds
  double DownloadMs = 0;        // whole milliseconds
  double ThroughputKbps = 0;
  long HTTPStatus = 0;
  std::string StatusText;
  std::string CacheStatus;
  std::int64_t CacheAge = 0;  // s
  std::string RemoteAddr;
  HeapOptional<core::Error> Error;
  /// What the container said; absent when the segment was not inspected.
  HeapOptional<SegmentReading> Inspection;
  /// Connection phases in whole milliseconds, -1 where the phase did not take place: all
  /// three on a reused connection, DNS for an address literal, TLS over plain HTTP.
  std::int32_t DNSMs = -1;
  std::int32_t ConnectMs = -1;
  std::int32_t TLSMs = -1;
  std::int32_t RedirectMs = 0;  // whole milliseconds spent on redirects
  std::uint8_t Redirects = 0;   // followed before the final response; 255 stands for more
  FailureClass ErrorType = FailureClass::kNone;
  model::Protocol Protocol = model::Protocol::kUnknown;
  bool NewConnection = false;
  bool PTSContinuity = true;
  /// A low-latency part: its index in its segment (-1: the row is a whole segment), and
  /// kPartIndependent / kPartHinted. Both sit in what was padding.
  std::int16_t Part = -1;
  std::uint8_t PartFlags = 0;
  static constexpr std::uint8_t kPartIndependent = 1;
  static constexpr std::uint8_t kPartHinted = 2;

  bool IsSuccess() const { return !Error && (HTTPStatus == 200 || HTTPStatus == 206); }
  double SizeMB() const { return static_cast<double>(Size) / 1048576.0; }
  double ThroughputMbps() const { return ThroughputKbps / 1000; }
  /// Seconds of media the container holds; 0 when not inspected or not told.
  double ActualDuration() const { return Inspection ? Inspection->ActualDuration : 0; }
};

/// How a row counts: fetched (kNone), or the class its failure falls in, in the summary's
/// order of precedence.
Outcome ResultOf(const SegmentStats& s);
inline constexpr std::size_t kRowResults = kOutcomes;

}  // namespace model
