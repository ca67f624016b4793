#include "hls/media_reader.hpp"

#include <fmt/format.h>

#include "hls/lowlatency.hpp"

namespace hls {

Parsed<MediaPlaylist> MediaReader::Finish(std::optional<core::Error> error) && {
  if (pending_) pl().Segments.pop_back();
  checkParts();
  if (warningsDropped_ > 0) {
    pl().Warnings.push_back(fmt::format("{} more problems not listed", warningsDropped_));
  }
  out_.error = std::move(error);
  pl().Storage = std::move(storage_);
  return std::move(out_);
}

void MediaReader::extinf(std::string_view value) {
  if (pending_) {
    current() = Segment{};
  } else {
    pl().Segments.emplace_back();
    pending_ = true;
  }
  Segment& seg = current();
  seg.Sequence = n_;
  seg.Discontinuity = discontinuity_;
  // A duration is a few characters: a plain loop finds its comma sooner than memchr.
  std::size_t comma = 0;
  while (comma < value.size() && value[comma] != ',') ++comma;
  if (comma < value.size()) {
    seg.Duration = ParseFloat(value.substr(0, comma));
    const std::string_view title = TrimSpace(value.substr(comma + 1));
    if (!title.empty()) seg.Title = keep(title);
  } else {
    seg.Duration = ParseFloat(value);
  }
  seg.Key = SharedRef<const SegmentKey>(key_);
  seg.Map = SharedRef<const InitSegment>(map_);
  seg.ProgramDateTime = nextDateTime_;
  nextDateTime_.reset();
  discontinuity_ = false;
}

namespace {

// Whether a URI line repeats the last one. Names that differ mostly differ near their end
// (part-00041.ts, part-00042.ts), so the last eight bytes are compared first.
bool sameLine(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    if (x != y) return false;
  }
  return a == b;
}

}  // namespace

void MediaReader::uri(std::string_view line) {
  Segment& seg = current();
  if (sameLine(line, lastUri_)) {
    seg.URL = lastUrl_;
  } else {
    const std::string_view url =
        base_.ResolveInto(line, [this](std::size_t n) { return storage_->Allocate(n); });
    seg.URL = url.data() == line.data() ? keep(line) : Text::Borrow(url);
    lastUri_.assign(line);
    lastUrl_ = seg.URL;
  }
  pending_ = false;
  // Wraps like the counter it models instead of overflowing on absurd sequences.
  n_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(n_) + 1);
  partsOfNext_ = 0;
}

// Every tag below has its own prefix, so dispatching on a letter first keeps the rules'
// meaning while sparing a dozen comparisons per line.
void MediaReader::tag(std::string_view line) {
  switch (line[7]) {
    case 'B':
      if (auto v = tagValue(line, "#EXT-X-BYTERANGE:"); v && pending_) {
        current().ByteRange = ParseByteRange(*v);
      }
      break;
    case 'P':
      if (auto v = tagValue(line, "#EXT-X-PROGRAM-DATE-TIME:")) {
        const Optional<TimePoint> t = ParseDateTime(*v);
        if (pending_) {
          current().ProgramDateTime = t;
        } else {
          nextDateTime_ = t;
        }
      } else if (auto pt = tagValue(line, "#EXT-X-PLAYLIST-TYPE:")) {
        pl().PlaylistTypeRaw = std::string(*pt);
        if (*pt == "VOD") pl().Type = kVod;
        if (*pt == "EVENT") pl().Type = kEvent;
      } else if (auto pa = tagValue(line, "#EXT-X-PART:")) {
        part(*pa);
      } else if (auto inf = tagValue(line, "#EXT-X-PART-INF:")) {
        partInf(*inf);
      } else if (auto hint = tagValue(line, "#EXT-X-PRELOAD-HINT:")) {
        preloadHint(*hint);
      }
      break;
    case 'S':
      if (auto a = tagValue(line, "#EXT-X-SERVER-CONTROL:")) {
        serverControl(*a);
      } else if (auto sk = tagValue(line, "#EXT-X-SKIP:")) {
        skip(*sk);
      }
      break;
    case 'R':
      if (auto a = tagValue(line, "#EXT-X-RENDITION-REPORT:")) renditionReport(*a);
      break;
    case 'T':
      if (auto v = tagValue(line, "#EXT-X-TARGETDURATION:")) pl().TargetDuration = ParseFloat(*v);
      break;
    case 'M':
      if (auto v = tagValue(line, "#EXT-X-MEDIA-SEQUENCE:")) {
        n_ = ParseInt(*v);
        pl().MediaSequence = n_;
      } else if (hasPrefix(line, "#EXT-X-MAP:")) {
        map(line);
      }
      break;
    case 'D':
      if (auto v = tagValue(line, "#EXT-X-DISCONTINUITY-SEQUENCE:")) {
        pl().DiscontinuitySeq = ParseInt(*v);
      } else if (line == "#EXT-X-DISCONTINUITY") {
        ++pl().Discontinuities;
        discontinuity_ = true;
      }
      break;
    case 'E':
      if (line == "#EXT-X-ENDLIST") {
        pl().EndList = true;
        if (pl().Type == kLive) pl().Type = kVod;
      }
      break;
    case 'I':
      if (line == "#EXT-X-I-FRAMES-ONLY") pl().IFramesOnly = true;
      break;
    case 'K':
      if (hasPrefix(line, "#EXT-X-KEY:")) key(line);
      break;
    default:
      break;
  }
}

// A tag written again word for word (some packagers repeat the key before every segment)
// names the same key: the record is shared instead of made again.
void MediaReader::key(std::string_view line) {
  if (key_ != nullptr && line == keyLine_) return;
  SegmentKey& k = storage_->AddKey();
  ForEachAttribute(line.substr(std::string_view("#EXT-X-KEY:").size()),
                   [&](std::string_view name, std::string_view value) {
                     if (name == "METHOD") k.Method = keep(value);
                     if (name == "URI") {
                       const std::string_view url = base_.ResolveInto(
                           value, [this](std::size_t n) { return storage_->Allocate(n); });
                       k.URI = url.data() == value.data() ? keep(url) : Text::Borrow(url);
                     }
                     if (name == "IV") k.IV = keep(value);
                   });
  key_ = &k;
  keyLine_ = storage_->Copy(line);
}

void MediaReader::map(std::string_view line) {
  if (map_ == nullptr || line != mapLine_) {
    std::optional<std::string_view> uri;
    std::optional<std::string_view> range;
    ForEachAttribute(line.substr(std::string_view("#EXT-X-MAP:").size()),
                     [&](std::string_view name, std::string_view value) {
                       if (name == "URI") uri = value;
                       if (name == "BYTERANGE") range = value;
                     });
    InitSegment& m = storage_->AddMap();
    if (uri) m.URI = resolve(*uri);
    if (range) m.ByteRange = ParseByteRange(*range);
    map_ = &m;
    mapLine_ = storage_->Copy(line);
  }
  // The playlist's first map shares the storage's ownership, like every record.
  if (!pl().InitSegment) pl().InitSegment = std::shared_ptr<const InitSegment>(storage_, map_);
}

void MediaReader::warn(std::string message) {
  if (pl().Warnings.size() >= kMaxWarnings) {
    ++warningsDropped_;
    return;
  }
  warningBytes_ += sizeof(std::string) + message.size();
  pl().Warnings.push_back(std::move(message));
}

void MediaReader::serverControl(std::string_view attrs) {
  pl().ServerControl = ReadServerControl(attrs);
}

void MediaReader::partInf(std::string_view attrs) { pl().PartTarget = ReadPartTarget(attrs); }

// A part belongs to the segment whose URI comes next: segment n_, even when that URI never
// comes (the segment being written).
void MediaReader::part(std::string_view attrs) {
  PartTag t = ReadPart(attrs);
  if (!t.uri) {
    warn(
        fmt::format("#EXT-X-PART without URI (part {} of segment {}): left out", partsOfNext_, n_));
    return;
  }
  if (!pl().PartTarget && !partBeforeInfWarned_) {
    // Once: a playlist that lists its parts before the tag lists all of them so.
    warn(fmt::format("#EXT-X-PART before #EXT-X-PART-INF (part {} of segment {})", partsOfNext_,
                     n_));
    partBeforeInfWarned_ = true;
  }
  Part& p = pl().Parts.emplace_back(t.part);
  p.Sequence = n_;
  p.Index = partsOfNext_++;
  p.URL = resolve(*t.uri);
  if (p.ByteRange && !t.rangeHasOffset && pl().Parts.size() > 1) {
    const Part& before = pl().Parts[pl().Parts.size() - 2];
    // An absurd range that would overflow is left at offset 0, as if no offset followed.
    if (before.ByteRange && before.URL == p.URL &&
        __builtin_add_overflow(before.ByteRange->Offset, before.ByteRange->Length,
                               &p.ByteRange->Offset)) {
      p.ByteRange->Offset = 0;
    }
  }
}

void MediaReader::preloadHint(std::string_view attrs) {
  HintTag t = ReadPreloadHint(attrs);
  if (!t.known) return;  // a type of a later protocol version: clients pass over it
  if (!t.uri) {
    warn(fmt::format("#EXT-X-PRELOAD-HINT without URI (TYPE={}): left out", t.type));
    return;
  }
  PreloadHint& h = pl().PreloadHints.emplace_back(t.hint);
  h.URL = resolve(*t.uri);
  h.Sequence = n_;
  h.Index = partsOfNext_;
}

void MediaReader::renditionReport(std::string_view attrs) {
  ReportTag t = ReadRenditionReport(attrs);
  if (!t.uri) {
    warn("#EXT-X-RENDITION-REPORT without URI: left out");
    return;
  }
  if (PartWithoutSequence(t)) {
    warn(
        fmt::format("rendition report \"{}\" names a part without its segment (_HLS_part without "
                    "_HLS_msn): its LAST-PART is left out",
                    *t.uri));
    t.report.LastPart.reset();
  }
  RenditionReport& r = pl().RenditionReports.emplace_back(t.report);
  r.URL = resolve(*t.uri);
}

// The skipped segments come before every listed one: the numbering resumes after them.
void MediaReader::skip(std::string_view attrs) {
  const SkipTag t = ReadSkip(attrs);
  if (!t.skipped) {
    warn("#EXT-X-SKIP without a valid SKIPPED-SEGMENTS: left out");
    return;
  }
  if (pl().Skip || !pl().Segments.empty() || !pl().Parts.empty()) {
    warn("#EXT-X-SKIP after the first segment or a second one: left out");
    return;
  }
  pl().Skip = DeltaSkip{*t.skipped, keep(t.removedDateRanges)};
  n_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(n_) +
                                 static_cast<std::uint64_t>(*t.skipped));
}

// Durations are checked once the whole text is read: #EXT-X-PART-INF may come late.
void MediaReader::checkParts() {
  const double target = pl().PartTarget.value_or(0);
  if (target <= 0) return;
  for (const Part& p : pl().Parts) {
    if (p.Duration > target) {
      warn(
          fmt::format("part {} of segment {} lasts {:.3f}s, longer than the part target of {:.3f}s",
                      p.Index, p.Sequence, p.Duration, target));
    }
  }
}

}  // namespace hls
