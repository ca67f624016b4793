/*
 * Reads the attributes of the low-latency tags into records and merges a delta update onto the
 * playlist it skips against. Each reader walks the attribute list once, so a repeated name
 * overwrites the earlier value and unknown names are passed over. MergeDelta takes the skipped run
 * of segments from the previous playlist and the rest from the delta. Every text, key and map goes
 * through one Copier into a new storage, so the result refers only to its own storage.
 */
#include "hls/lowlatency.hpp"

#include <fmt/format.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "hls/readers.hpp"
#include "hls/storage.hpp"

namespace hls {

ServerControl ReadServerControl(std::string_view attrs) {
  ServerControl sc;
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    // Only the exact value YES sets a flag true; any other value, including a lowercase one, sets
    // it false.
    if (name == "CAN-BLOCK-RELOAD") sc.CanBlockReload = value == "YES";
    if (name == "CAN-SKIP-DATERANGES") sc.CanSkipDateRanges = value == "YES";
    if (name == "CAN-SKIP-UNTIL") sc.CanSkipUntil = ParseFloat(value);
    if (name == "HOLD-BACK") sc.HoldBack = ParseFloat(value);
    if (name == "PART-HOLD-BACK") sc.PartHoldBack = ParseFloat(value);
  });
  return sc;
}

double ReadPartTarget(std::string_view attrs) {
  double target = 0;
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "PART-TARGET") target = ParseFloat(value);
  });
  return target;
}

PartTag ReadPart(std::string_view attrs) {
  PartTag t;
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "URI") t.uri = value;
    if (name == "DURATION") t.part.Duration = ParseFloat(value);
    if (name == "INDEPENDENT") t.part.Independent = value == "YES";
    if (name == "GAP") t.part.Gap = value == "YES";
    if (name == "BYTERANGE") {
      t.part.ByteRange = ParseByteRange(value);
      // Only whether '@' appears is recorded here; the media reader fills a missing offset from
      // the part before it when both name the same URL.
      t.rangeHasOffset = value.find('@') != std::string_view::npos;
    }
  });
  return t;
}

HintTag ReadPreloadHint(std::string_view attrs) {
  HintTag t;
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "TYPE") t.type = value;
    if (name == "URI") t.uri = value;
    if (name == "BYTERANGE-START") t.hint.ByteRangeStart = ParseInt(value);
    if (name == "BYTERANGE-LENGTH") t.hint.ByteRangeLength = ParseInt(value);
  });
  // Any other TYPE, or none, is marked unknown while Type still reads kPart, so callers must check
  // known first.
  t.known = t.type == "PART" || t.type == "MAP";
  t.hint.Type = t.type == "MAP" ? HintType::kMap : HintType::kPart;
  return t;
}

ReportTag ReadRenditionReport(std::string_view attrs) {
  ReportTag t;
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "URI") t.uri = value;
    if (name == "LAST-MSN") t.report.LastMsn = ParseInt(value);
    if (name == "LAST-PART") t.report.LastPart = ParseInt(value);
  });
  return t;
}

// Only the text after the first '?' is searched, and with no '?' only the attributes count.
// Example: URI "low.m3u8?_HLS_part=2" with no LAST-MSN gives part true and msn false, so the
// result is true.
bool PartWithoutSequence(const ReportTag& r) {
  const std::string_view uri = r.uri.value_or("");
  const std::string_view query = uri.substr(std::min(uri.find('?'), uri.size()));
  const bool part = r.report.LastPart || query.find("_HLS_part=") != std::string_view::npos;
  const bool msn = r.report.LastMsn || query.find("_HLS_msn=") != std::string_view::npos;
  return part && !msn;
}

SkipTag ReadSkip(std::string_view attrs) {
  SkipTag t;
  ForEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "SKIPPED-SEGMENTS") t.skipped = ParseInt(value);
    if (name == "RECENTLY-REMOVED-DATERANGES") t.removedDateRanges = value;
  });
  // A negative count is treated as absent, so the media reader warns and leaves the tag out.
  if (t.skipped && *t.skipped < 0) t.skipped.reset();
  return t;
}

namespace {

// Records copied into one new storage, each key and map record once, so that the copies
// depend on no other playlist's storage.
class Copier {
 public:
  explicit Copier(std::size_t arenaHint) : storage_(std::make_shared<PlaylistStorage>(arenaHint)) {}

  // Only the most recent source is remembered, matched by address and size, so reuse covers
  // consecutive repeats of one record's text, not equal text found elsewhere.
  Text CopyText(const Text& t) {
    // Byte-range playlists name one file many times in a row: one copy serves them all.
    if (!t.empty() && t.data() == lastFrom_.data() && t.size() == lastFrom_.size()) return lastTo_;
    lastFrom_ = t.view();
    lastTo_ = storage_->Keep(t.view());
    return lastTo_;
  }
  SharedRef<const SegmentKey> CopyKey(const SegmentKey* k) {
    if (k == nullptr) return nullptr;
    // Keys are matched by source address: segments that share one key record share one copy.
    // try_emplace inserts a null placeholder that is filled only the first time a key is seen.
    auto [it, fresh] = keys_.try_emplace(k, nullptr);
    if (fresh) it->second = &storage_->CopyKey(*k);
    return SharedRef<const SegmentKey>(it->second);
  }
  SharedRef<const InitSegment> CopyMap(const InitSegment* m) {
    if (m == nullptr) return nullptr;
    auto [it, fresh] = maps_.try_emplace(m, nullptr);
    if (fresh) it->second = &storage_->CopyMap(*m);
    return SharedRef<const InitSegment>(it->second);
  }
  Segment CopySegment(const Segment& s) {
    // The copy starts from the whole segment so that plain fields carry over; only the members
    // that point into a storage are replaced.
    Segment out = s;
    out.URL = CopyText(s.URL);
    out.Title = CopyText(s.Title);
    out.Key = CopyKey(s.Key.get());
    out.Map = CopyMap(s.Map.get());
    return out;
  }
  template <class T>
  T WithUrl(const T& record) {
    T out = record;
    out.URL = CopyText(record.URL);
    return out;
  }

  std::shared_ptr<PlaylistStorage> Storage() const { return storage_; }

 private:
  std::shared_ptr<PlaylistStorage> storage_;
  std::unordered_map<const SegmentKey*, const SegmentKey*> keys_;
  std::unordered_map<const InitSegment*, const InitSegment*> maps_;
  std::string_view lastFrom_;
  Text lastTo_;
};

// The last number is computed in unsigned arithmetic, so a huge count wraps instead of
// overflowing. Example: first 100 and count 3 give "100 to 102".
core::Error notLinedUp(std::int64_t first, std::int64_t count, const MediaPlaylist& previous) {
  const auto last = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) +
                                              static_cast<std::uint64_t>(count) - 1);
  const std::string held = previous.Segments.empty()
                               ? std::string("none")
                               : fmt::format("{} to {}", previous.Segments.front().Sequence,
                                             previous.Segments.back().Sequence);
  return core::Error(core::ErrorKind::kParse,
                     fmt::format("delta update skips segments {} to {}, but the previous "
                                 "playlist holds {}",
                                 first, last, held));
}

// A playlist without a storage counts as zero.
std::size_t arenaUsed(const MediaPlaylist& p) { return p.Storage ? p.Storage->ArenaUsed() : 0; }

}  // namespace

core::Result<MediaPlaylist> MergeDelta(const MediaPlaylist& previous, const MediaPlaylist& delta) {
  // This copy still shares the delta's storage.
  if (!delta.Skip) return delta;
  const std::int64_t count = delta.Skip->SkippedSegments;
  const std::int64_t first = delta.MediaSequence;
  // The skipped segments are first .. first + count - 1; previous lists consecutive numbers.
  std::size_t from = 0;
  // Example: previous holds 95..104 (10 segments), and the delta starts at 100 and skips 3. The
  // offset is 5, which is at most 10, and 3 fits in the 10 - 5 left, so segments 100..102 are
  // copied from index 5. A start of 90 gives a negative offset, and a count of 6 exceeds the 5
  // left; both fail. A count of 0 needs no lining up.
  if (count > 0) {
    std::int64_t offset = 0;
    if (previous.Segments.empty() ||
        __builtin_sub_overflow(first, previous.Segments.front().Sequence, &offset) || offset < 0 ||
        static_cast<std::uint64_t>(offset) > previous.Segments.size() ||
        static_cast<std::uint64_t>(count) >
            previous.Segments.size() - static_cast<std::size_t>(offset)) {
      return std::unexpected(notLinedUp(first, count, previous));
    }
    from = static_cast<std::size_t>(offset);
  }
  const std::size_t skipped = static_cast<std::size_t>(count);

  // The arena is sized by what both sources' arenas hold.
  Copier copy(arenaUsed(previous) + arenaUsed(delta));
  // Fields not assigned below, such as Skip, keep their defaults.
  MediaPlaylist out;
  out.URL = delta.URL;
  out.FinalURL = delta.FinalURL;
  // What came over the wire is the delta; the decoded size is the delta's text too.
  out.WireBytes = delta.WireBytes;
  out.BodyBytes = delta.BodyBytes;
  out.Type = delta.Type;
  out.TargetDuration = delta.TargetDuration;
  out.MediaSequence = delta.MediaSequence;
  out.DiscontinuitySeq = delta.DiscontinuitySeq;
  out.Discontinuities = delta.Discontinuities;
  out.EndList = delta.EndList;
  out.PlaylistTypeRaw = delta.PlaylistTypeRaw;
  out.IFramesOnly = delta.IFramesOnly;
  out.Segments.reserve(skipped + delta.Segments.size());
  for (std::size_t i = from; i < from + skipped; ++i) {
    out.Segments.push_back(copy.CopySegment(previous.Segments[i]));
    // The count starts at the delta's, which covers only its own segments; each copied skipped
    // segment that is marked Discontinuity adds one.
    if (out.Segments.back().Discontinuity) ++out.Discontinuities;
  }
  for (const Segment& s : delta.Segments) out.Segments.push_back(copy.CopySegment(s));
  // The first map of the whole list; a delta's own first map only when no segment has one.
  const InitSegment* init = nullptr;
  for (const Segment& s : out.Segments) {
    if (s.Map) {
      init = s.Map.get();
      break;
    }
  }
  // The delta's map points into the delta's storage, so it is copied as well.
  if (init == nullptr) init = copy.CopyMap(delta.InitSegment.get()).get();

  // The low-latency records come only from the delta; the previous playlist's are dropped.
  out.ServerControl = delta.ServerControl;
  out.PartTarget = delta.PartTarget;
  out.Parts.reserve(delta.Parts.size());
  for (const Part& p : delta.Parts) out.Parts.push_back(copy.WithUrl(p));
  for (const PreloadHint& h : delta.PreloadHints) out.PreloadHints.push_back(copy.WithUrl(h));
  for (const RenditionReport& r : delta.RenditionReports) {
    out.RenditionReports.push_back(copy.WithUrl(r));
  }
  out.Warnings = delta.Warnings;

  std::shared_ptr<const PlaylistStorage> storage = copy.Storage();
  // This aliasing pointer shares ownership of the new storage while pointing at the copied map, so
  // the map lives as long as the storage.
  if (init != nullptr) out.InitSegment = std::shared_ptr<const InitSegment>(storage, init);
  out.Storage = std::move(storage);
  return out;
}

}  // namespace hls
