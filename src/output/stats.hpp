#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "hls/types.hpp"
#include "infra/cache.hpp"
#include "model/outcome.hpp"
#include "output/playback.hpp"
#include "output/row_text.hpp"
#include "output/version.hpp"
#include "parse/segment.hpp"

namespace output {

using WallTime = std::chrono::system_clock::time_point;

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

/// Why a segment counts as failed: the classes of model::Outcome.
using FailureClass = model::Outcome;
using model::ErrorBreakdown;
using model::FailureText;
using model::ResultText;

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
  output::Protocol Protocol = output::Protocol::kUnknown;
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
model::Outcome ResultOf(const SegmentStats& s);
inline constexpr std::size_t kRowResults = model::kOutcomes;

struct Summary {
  std::int64_t SegmentsFetched = 0;
  std::int64_t SegmentsFailed = 0;
  double ErrorRate = 0;  // percent
  double AvgTTFBMs = 0;
  double AvgDownloadMs = 0;
  double AvgThroughputKbps = 0;
  double MinThroughputKbps = 0;
  double MaxThroughputKbps = 0;
  double P50ThroughputKbps = 0;
  /// The throughput 95 % of segments reached: the 5th percentile.
  double P95ThroughputKbps = 0;
  std::int64_t TotalBytes = 0;
  double CacheHitRate = 0;
  bool PTSContinuityOK = false;
  std::int64_t Discontinuities = 0;
  output::ErrorBreakdown ErrorBreakdown;

  double AvgThroughputMbps() const { return AvgThroughputKbps / 1000; }
  double TotalMB() const { return static_cast<double>(TotalBytes) / 1048576.0; }
};

/// Where a reader of an append-only segment list stopped: the list it read and how many
/// rows of it it took, so the next call reads only the rows appended since.
class AppendCursor {
 public:
  /// The rows of `rows` not taken yet, now taken. Sets `*restarted` when the reader must
  /// forget what it took before: `rows` is another list than last time (or none), or it
  /// holds fewer rows than were taken; all of its rows are then returned.
  std::span<const SegmentStats> Take(const std::shared_ptr<std::vector<SegmentStats>>& rows,
                                     bool* restarted);
  void Reset();
  std::size_t Taken() const { return taken_; }

 private:
  // The weak reference keeps the list's control block, so a later list can never be taken
  // for this one just because it was allocated at the same address.
  std::weak_ptr<const std::vector<SegmentStats>> list_;
  const std::vector<SegmentStats>* address_ = nullptr;
  std::size_t taken_ = 0;
};

/// Doubles in ascending order with cheap insertion and cheap selection by rank: sorted
/// chunks of at most kChunk values, 8 bytes a value plus the chunks' slack. A value equal
/// to some already held goes after them, so equal values keep their order of arrival
/// exactly as a stable sort of the arrivals would. NaN has no place in the order and must
/// not be inserted.
class SortedValues {
 public:
  static constexpr std::size_t kChunk = 1024;

  void Insert(double v);
  /// Inserts many at once; cheaper than one by one when they are many.
  void InsertAll(std::vector<double> values);
  void Clear();
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// The value of rank `k` in ascending order (0: the smallest); `k` < size().
  double Select(std::size_t k) const;
  /// Every value in ascending order.
  std::vector<double> Flatten() const;

 private:
  std::vector<std::vector<double>> chunks_;
  std::size_t size_ = 0;
};

/// The running totals behind Summary, fed one row at a time in row order. Sums use the
/// same order and expressions as a single pass over the whole list, so a summary built
/// up row by row is bit for bit the summary of one pass.
class SummaryAccumulator {
 public:
  /// Folds in the rows of `rows` appended since the last call; starts over when `rows` is
  /// another list or shrank. Rows already folded must not have changed.
  void Fold(const std::shared_ptr<std::vector<SegmentStats>>& rows);
  void Reset();
  /// Rows folded so far.
  std::size_t Folded() const { return cursor_.Taken(); }
  /// Writes the totals into `out`. With nothing fetched the averages, extremes and
  /// percentiles are left as they are.
  void Apply(Summary& out) const;

 private:
  void add(const SegmentStats& s);

  AppendCursor cursor_;
  std::int64_t fetched_ = 0;
  std::int64_t failed_ = 0;
  std::int64_t bytes_ = 0;
  std::int64_t continuityFailures_ = 0;
  double ttfbSum_ = 0;
  std::int64_t ttfbRows_ = 0;  // fetched rows that are not hinted parts
  double downloadSum_ = 0;
  double throughputSum_ = 0;
  double minThroughput_ = -1;
  double maxThroughput_ = 0;
  SortedValues throughputs_;  // of the successful rows
  ErrorBreakdown errors_;
};

struct LiveStats {
  double PlaylistRefreshAvgMs = 0;
  std::int64_t PlaylistRefreshCount = 0;
  std::int64_t SegmentsBehindLive = 0;
  double LatencyEstimateSec = 0;
  std::optional<hls::TimePoint> ProgramDateTime;
  std::int64_t StaleCount = 0;
  /// Reloads that brought no playlist, and why the last one failed.
  std::int64_t ReloadFailures = 0;
  std::string LastReloadError;
  /// Sequence numbers that left the window before the run could fetch them.
  std::int64_t SegmentsMissed = 0;
};

/// Another rendition's live edge, as the last rendition report for it said.
struct RenditionReportSeen {
  std::string URI;
  std::optional<std::int64_t> LastMsn;
  std::optional<std::int64_t> LastPart;
};

/// What following a low-latency edge measured: blocking reloads, hinted parts, delta
/// updates and the latency of each part. Values kept for percentiles cost 8 bytes each.
struct LowLatencyStats {
  double PartTargetSec = 0;
  std::int64_t PartsFetched = 0;
  std::int64_t PartsFailed = 0;
  std::int64_t BlockingReloads = 0;
  SortedValues HeldMs;  // how long the server held each blocking reload (to first byte)
  double HeldSumMs = 0;
  std::int64_t NotHonoured = 0;  // answered without the part asked for
  std::int64_t Late = 0;         // held past three target durations
  std::int64_t HintsIssued = 0;
  std::int64_t HintsFulfilled = 0;
  std::int64_t HintsFailed = 0;
  SortedValues HintWaitMs;  // how long a hinted part took to appear (its TTFB)
  double HintWaitSumMs = 0;
  std::int64_t DeltaUpdates = 0;
  std::int64_t DeltaBytesSaved = 0;  // against the last full reload's size
  SortedValues PartLatencyMs;        // now minus the part's end in program time
  double PartLatencySumMs = 0;
  std::vector<RenditionReportSeen> RenditionReports;  // one per URI, the latest

  /// Average and p95 of a kept series; 0 without values.
  static double Avg(const SortedValues& v, double sum);
  static double P95(const SortedValues& v);
};

/// One reload of a live media playlist, as the session saw it.
struct PlaylistReload {
  bool Loaded = false;       // a media playlist came back
  bool NewSegments = false;  // it listed segments not seen before
  double Seconds = 0;
};

/// How the run's requests used their connections. Averages and P95s are over the requests
/// in which the phase took place, 0 where none did.
struct ConnectionSummary {
  std::int64_t New = 0;
  double ReusedPct = 0;
  double DNSAvgMs = 0, DNSP95Ms = 0;
  double ConnectAvgMs = 0, ConnectP95Ms = 0;
  double TLSAvgMs = 0, TLSP95Ms = 0;
};
ConnectionSummary SummarizeConnections(const std::vector<SegmentStats>& rows);

/// The distinct codecs the inspected segments carried, in order of first appearance.
std::vector<std::string> CodecsFound(const std::vector<SegmentStats>& rows);

/// "segments carry hevc but CODECS declares avc1.64001e" for each codec family found that
/// `declared` (a CODECS attribute) does not name; nothing when it declares nothing.
std::vector<std::string> CodecMismatches(const std::vector<std::string>& found,
                                         std::string_view declared);

struct VariantHeadroom {
  const hls::Variant* Variant = nullptr;
  double Headroom = 0;
  std::string Risk;  // "HIGH", "MEDIUM", "LOW", "NONE"
};

struct ABRStats {
  double MeasuredBandwidthKbps = 0;
  const hls::Variant* RecommendedVariant = nullptr;
  const hls::Variant* SafeFallback = nullptr;
  std::vector<output::VariantHeadroom> VariantHeadroom;
};

/// One variant of a sweep over the whole ladder.
struct SweepRow {
  const hls::Variant* Variant = nullptr;
  bool Measured = false;             // false: its playlist failed, or the run ended first
  std::optional<std::string> Error;  // its media playlist failed to load
  output::Summary Summary;
  std::optional<VariantHeadroom> Headroom;  // against its own P95; none without throughput
};

struct VariantSweep {
  std::vector<SweepRow> Rows;  // sweep order: lowest bandwidth first
};

struct PlaylistHealth {
  bool DurationVarianceOK = true;
  double MaxDurationVariance = 0;
  bool HasEndList = false;
  bool ExpectedEndList = false;
  std::vector<std::string> Warnings;
};

/// One decryption key the run fetched.
struct KeyFetch {
  std::string URI;
  long HTTPStatus = 0;  // 0 when no response arrived
  double TTFBMs = 0;    // whole milliseconds
  std::string Error;    // why the key could not be used; empty when it could
};

/// Everything one run measured. Playlists and infrastructure records belong to the
/// driver that made them; copies of this record share them.
struct HLSStats {
  std::string URL;
  WallTime StartTime{};
  WallTime EndTime{};
  double DurationSec = 0;
  std::shared_ptr<const hls::MasterPlaylist> Manifest;
  std::shared_ptr<const hls::MediaPlaylist> MediaPlaylist;
  const hls::Variant* TestedVariant = nullptr;
  std::shared_ptr<std::vector<SegmentStats>> Segments =
      std::make_shared<std::vector<SegmentStats>>();
  output::Summary Summary;
  std::shared_ptr<infra::InfraStats> Infrastructure;
  std::shared_ptr<LiveStats> Live;
  /// Only when a run followed a low-latency edge (--low-latency).
  std::shared_ptr<LowLatencyStats> LowLatency;
  std::shared_ptr<ABRStats> ABR;
  std::shared_ptr<output::PlaylistHealth> PlaylistHealth;
  std::shared_ptr<const VariantSweep> Sweep;      // only with --all-variants
  std::shared_ptr<const PlaybackStats> Playback;  // only from `play`
  /// What the player knew at each request, one per row of Segments and in their order;
  /// only `play` has them, so other runs' rows do not pay for them.
  std::shared_ptr<std::vector<PlaybackMark>> PlayMarks;
  /// "URL: error" of an init segment that could not be fetched or read; the fMP4 segments
  /// under it were read without it.
  std::optional<std::string> InitSegmentError;
  /// The first "key URI: why" of an AES-128 key that could not be used; the segments under
  /// it were not inspected.
  std::optional<std::string> KeyError;
  /// What encryption kept from inspection, when segments were not decrypted.
  std::optional<std::string> EncryptionNote;
  /// Every decryption key fetched, in order.
  std::vector<KeyFetch> Keys;

  /// Rebuilds Summary from the whole of Segments; leaves it alone when there are none.
  void CalcSummary();
  /// The same Summary as CalcSummary, at the cost of the rows appended since the last
  /// call: the path of a loop that only ever appends rows and never changes one it has
  /// appended. Starts over by itself when Segments was replaced or shrank.
  void UpdateSummary();
  /// Appends a `play` row with what the player knew at its request. A run that appends
  /// one row this way appends all of them so.
  void AppendPlayRow(SegmentStats row, const PlaybackMark& mark);
  /// The player's mark of row `row`; null for rows of other runs.
  const PlaybackMark* PlayMarkOf(std::size_t row) const;

 private:
  void applySummary();

  SummaryAccumulator summary_;
};

/// Rank of the p-th percentile of n values: n*p/100 in integers, clamped to n-1; n > 0.
std::size_t percentileRank(std::size_t n, int p);
/// p-th percentile by percentileRank over an ascending copy; 0 when there are no values.
double percentile(const std::vector<double>& values, int p);
/// Ascending and stable, in place.
void sortFloat64s(std::vector<double>& values);

/// Writes all of `text` to `f` and flushes it; an error of kind kOutput ("writing report:
/// broken pipe") when the stream refuses, so a closed pipe or a full disk is not success.
core::Status writeReport(std::FILE* f, std::string_view text);

/// What a report shows beyond its usual fields.
struct ReportOptions {
  /// Connection phases, protocol, codecs and the live run's blind spots.
  bool Detail = false;
  /// Segments were inspected, so the codecs found are a fact worth stating.
  bool ParseSegments = false;
  /// The program version the JSON report and the dashboard's title show.
  std::string_view Version = kUnsetVersion;
  /// The negotiated protocol on every row, --detail or not (--http2).
  bool Protocol = false;
};

/// A report writer.
class Output {
 public:
  virtual ~Output() = default;
  virtual core::Status WriteFinal(const HLSStats& stats) = 0;
};

}  // namespace output
