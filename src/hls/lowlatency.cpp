#include "hls/lowlatency.hpp"

#include <fmt/format.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "hls/readers.hpp"
#include "hls/storage.hpp"

namespace hls {

ServerControl readServerControl(std::string_view attrs) {
  ServerControl sc;
  forEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "CAN-BLOCK-RELOAD") sc.CanBlockReload = value == "YES";
    if (name == "CAN-SKIP-DATERANGES") sc.CanSkipDateRanges = value == "YES";
    if (name == "CAN-SKIP-UNTIL") sc.CanSkipUntil = parseFloat(value);
    if (name == "HOLD-BACK") sc.HoldBack = parseFloat(value);
    if (name == "PART-HOLD-BACK") sc.PartHoldBack = parseFloat(value);
  });
  return sc;
}

double readPartTarget(std::string_view attrs) {
  double target = 0;
  forEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "PART-TARGET") target = parseFloat(value);
  });
  return target;
}

PartTag readPart(std::string_view attrs) {
  PartTag t;
  forEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "URI") t.uri = value;
    if (name == "DURATION") t.part.Duration = parseFloat(value);
    if (name == "INDEPENDENT") t.part.Independent = value == "YES";
    if (name == "GAP") t.part.Gap = value == "YES";
    if (name == "BYTERANGE") {
      t.part.ByteRange = parseByteRange(value);
      t.rangeHasOffset = value.find('@') != std::string_view::npos;
    }
  });
  return t;
}

HintTag readPreloadHint(std::string_view attrs) {
  HintTag t;
  forEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "TYPE") t.type = value;
    if (name == "URI") t.uri = value;
    if (name == "BYTERANGE-START") t.hint.ByteRangeStart = parseInt(value);
    if (name == "BYTERANGE-LENGTH") t.hint.ByteRangeLength = parseInt(value);
  });
  t.known = t.type == "PART" || t.type == "MAP";
  t.hint.Type = t.type == "MAP" ? HintType::kMap : HintType::kPart;
  return t;
}

ReportTag readRenditionReport(std::string_view attrs) {
  ReportTag t;
  forEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "URI") t.uri = value;
    if (name == "LAST-MSN") t.report.LastMsn = parseInt(value);
    if (name == "LAST-PART") t.report.LastPart = parseInt(value);
  });
  return t;
}

bool partWithoutSequence(const ReportTag& r) {
  const std::string_view uri = r.uri.value_or("");
  const std::string_view query = uri.substr(std::min(uri.find('?'), uri.size()));
  const bool part = r.report.LastPart || query.find("_HLS_part=") != std::string_view::npos;
  const bool msn = r.report.LastMsn || query.find("_HLS_msn=") != std::string_view::npos;
  return part && !msn;
}

SkipTag readSkip(std::string_view attrs) {
  SkipTag t;
  forEachAttribute(attrs, [&](std::string_view name, std::string_view value) {
    if (name == "SKIPPED-SEGMENTS") t.skipped = parseInt(value);
    if (name == "RECENTLY-REMOVED-DATERANGES") t.removedDateRanges = value;
  });
  if (t.skipped && *t.skipped < 0) t.skipped.reset();
  return t;
}

namespace {

// Records copied into one new storage, each key and map record once, so that the copies
// depend on no other playlist's storage.
class Copier {
 public:
  explicit Copier(std::size_t arenaHint) : storage_(std::make_shared<PlaylistStorage>(arenaHint)) {}

  Text text(const Text& t) {
    // Byte-range playlists name one file many times in a row: one copy serves them all.
    if (!t.empty() && t.data() == lastFrom_.data() && t.size() == lastFrom_.size()) return lastTo_;
    lastFrom_ = t.view();
    lastTo_ = storage_->Keep(t.view());
    return lastTo_;
  }
  SharedRef<const SegmentKey> key(const SegmentKey* k) {
    if (k == nullptr) return nullptr;
    auto [it, fresh] = keys_.try_emplace(k, nullptr);
    if (fresh) it->second = &storage_->CopyKey(*k);
    return SharedRef<const SegmentKey>(it->second);
  }
  SharedRef<const InitSegment> map(const InitSegment* m) {
    if (m == nullptr) return nullptr;
    auto [it, fresh] = maps_.try_emplace(m, nullptr);
    if (fresh) it->second = &storage_->CopyMap(*m);
    return SharedRef<const InitSegment>(it->second);
  }
  Segment segment(const Segment& s) {
    Segment out = s;
    out.URL = text(s.URL);
    out.Title = text(s.Title);
    out.Key = key(s.Key.get());
    out.Map = map(s.Map.get());
    return out;
  }
  template <class T>
  T withUrl(const T& record) {
    T out = record;
    out.URL = text(record.URL);
    return out;
  }

  std::shared_ptr<PlaylistStorage> storage() const { return storage_; }

 private:
  std::shared_ptr<PlaylistStorage> storage_;
  std::unordered_map<const SegmentKey*, const SegmentKey*> keys_;
  std::unordered_map<const InitSegment*, const InitSegment*> maps_;
  std::string_view lastFrom_;
  Text lastTo_;
};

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

std::size_t arenaUsed(const MediaPlaylist& p) { return p.Storage ? p.Storage->ArenaUsed() : 0; }

}  // namespace

core::Result<MediaPlaylist> MergeDelta(const MediaPlaylist& previous, const MediaPlaylist& delta) {
  if (!delta.Skip) return delta;
  const std::int64_t count = delta.Skip->SkippedSegments;
  const std::int64_t first = delta.MediaSequence;
  // The skipped segments are first .. first + count - 1; previous lists consecutive numbers.
  std::size_t from = 0;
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

  Copier copy(arenaUsed(previous) + arenaUsed(delta));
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
    out.Segments.push_back(copy.segment(previous.Segments[i]));
    if (out.Segments.back().Discontinuity) ++out.Discontinuities;
  }
  for (const Segment& s : delta.Segments) out.Segments.push_back(copy.segment(s));
  // The first map of the whole list; a delta's own first map only when no segment has one.
  const InitSegment* init = nullptr;
  for (const Segment& s : out.Segments) {
    if (s.Map) {
      init = s.Map.get();
      break;
    }
  }
  if (init == nullptr) init = copy.map(delta.InitSegment.get()).get();

  out.ServerControl = delta.ServerControl;
  out.PartTarget = delta.PartTarget;
  out.Parts.reserve(delta.Parts.size());
  for (const Part& p : delta.Parts) out.Parts.push_back(copy.withUrl(p));
  for (const PreloadHint& h : delta.PreloadHints) out.PreloadHints.push_back(copy.withUrl(h));
  for (const RenditionReport& r : delta.RenditionReports) {
    out.RenditionReports.push_back(copy.withUrl(r));
  }
  out.Warnings = delta.Warnings;

  std::shared_ptr<const PlaylistStorage> storage = copy.storage();
  if (init != nullptr) out.InitSegment = std::shared_ptr<const InitSegment>(storage, init);
  out.Storage = std::move(storage);
  return out;
}

}  // namespace hls
