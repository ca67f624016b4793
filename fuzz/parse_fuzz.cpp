// Playlist text of any shape must parse without crashing, hanging or reading out of bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hls/lowlatency.hpp"
#include "hls/manifest.hpp"
#include "hls/url.hpp"

namespace {

const std::string kBase = "https://cdn.example.com/live/stream/index.m3u8?token=abc";

bool sameKey(const hls::SegmentKey* a, const hls::SegmentKey* b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  return a == nullptr || (a->Method == b->Method && a->URI == b->URI && a->IV == b->IV);
}

bool sameMap(const hls::InitSegment* a, const hls::InitSegment* b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  return a == nullptr || (a->URI == b->URI && a->ByteRange == b->ByteRange);
}

bool samePart(const hls::Part& x, const hls::Part& y) {
  return x.Sequence == y.Sequence && x.Index == y.Index && x.URL == y.URL &&
         x.Duration == y.Duration && x.ByteRange == y.ByteRange && x.Independent == y.Independent &&
         x.Gap == y.Gap;
}

bool sameHint(const hls::PreloadHint& x, const hls::PreloadHint& y) {
  return x.Type == y.Type && x.URL == y.URL && x.ByteRangeStart == y.ByteRangeStart &&
         x.ByteRangeLength == y.ByteRangeLength && x.Sequence == y.Sequence && x.Index == y.Index;
}

bool sameReport(const hls::RenditionReport& x, const hls::RenditionReport& y) {
  return x.URL == y.URL && x.LastMsn == y.LastMsn && x.LastPart == y.LastPart;
}

template <class T, class Same>
bool sameList(const std::vector<T>& a, const std::vector<T>& b, Same same) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool sameLowLatency(const hls::MediaPlaylist& a, const hls::MediaPlaylist& b) {
  const bool sameSkip =
      a.Skip.has_value() == b.Skip.has_value() &&
      (!a.Skip || (a.Skip->SkippedSegments == b.Skip->SkippedSegments &&
                   a.Skip->RecentlyRemovedDateRanges == b.Skip->RecentlyRemovedDateRanges));
  return sameSkip && a.ServerControl == b.ServerControl && a.PartTarget == b.PartTarget &&
         a.Warnings == b.Warnings && sameList(a.Parts, b.Parts, samePart) &&
         sameList(a.PreloadHints, b.PreloadHints, sameHint) &&
         sameList(a.RenditionReports, b.RenditionReports, sameReport) &&
         a.NextSequence() == b.NextSequence();
}

// Every field of every record, which also makes ASan read each borrowed byte.
bool sameRecords(const hls::MediaPlaylist& a, const hls::MediaPlaylist& b) {
  if (a.Segments.size() != b.Segments.size() || a.Type != b.Type || a.EndList != b.EndList ||
      a.MediaSequence != b.MediaSequence || !sameMap(a.InitSegment.get(), b.InitSegment.get()) ||
      !sameLowLatency(a, b)) {
    return false;
  }
  for (std::size_t i = 0; i < a.Segments.size(); ++i) {
    const hls::Segment& x = a.Segments[i];
    const hls::Segment& y = b.Segments[i];
    if (x.Sequence != y.Sequence || x.URL != y.URL || x.Duration != y.Duration ||
        x.Title != y.Title || !(x.ProgramDateTime == y.ProgramDateTime) ||
        !(x.ByteRange == y.ByteRange) || x.Discontinuity != y.Discontinuity ||
        !sameKey(x.Key.get(), y.Key.get()) || !sameMap(x.Map.get(), y.Map.get())) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Built per input: a parser is cheap and no state may leak between runs.
  const hls::Parser parser(std::chrono::seconds(1), {});
  // Parse copies what it keeps of the caller's text; ParseBody takes the text over and
  // gives its read pages back. They must agree, and neither may read the text afterwards.
  std::string body(text);
  auto parsed = parser.Parse(kBase, body);
  body.assign(body.size(), '\0');
  auto kept = parser.ParseBody(kBase, std::string(text));
  if (parsed.has_value() != kept.has_value()) __builtin_trap();
  if (parsed && parsed->media) {
    if (!kept->media || !sameRecords(*parsed->media, *kept->media)) __builtin_trap();
    // Pages given back at every page boundary, so that inputs of a few pages reach it.
    auto often = hls::ParseMediaBody(kBase, std::string(text), 1);
    if (often.error || !sameRecords(*parsed->media, often.playlist)) __builtin_trap();
    (void)parsed->media->TotalDuration();
    // A playlist merged as a delta update onto another reading of itself owns all its text:
    // once both sources are gone its records still read the same.
    std::optional<hls::MediaPlaylist> merged;
    if (auto m = hls::MergeDelta(*kept->media, *parsed->media)) merged = std::move(*m);
    if (merged) {
      // Not a delta: the playlist itself comes back.
      if (!parsed->media->Skip && !sameRecords(*parsed->media, *merged)) __builtin_trap();
      kept->media.reset();
      parsed->media.reset();
      if (!sameRecords(*merged, *merged)) __builtin_trap();
    }
  } else if (parsed && parsed->master) {
    if (!kept->master || kept->master->Variants.size() != parsed->master->Variants.size()) {
      __builtin_trap();
    }
    for (const auto& v : parsed->master->Variants) (void)v.ResolutionLabel();
  }

  // The first line doubles as a reference, against the fixed base and as a base itself.
  const auto nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  const hls::UrlResolver resolver(kBase);
  (void)resolver.Resolve(line);
  const hls::UrlResolver fromInput(line);
  (void)fromInput.Resolve("../a/./b/seg.ts?x=1#f");
  if (nl != std::string_view::npos) {
    const std::string_view rest = text.substr(nl + 1);
    (void)fromInput.Resolve(rest.substr(0, rest.find('\n')));
  }
  return 0;
}
