#include "parse/inspector.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "parse/boxes.hpp"

namespace parse {

namespace {

const TrackInfo* timingTrackOf(const InitInfo* init) {
  return init != nullptr ? TimingTrack(*init) : nullptr;
}

}  // namespace

// The reader copies what it needs of the track, so `init` is not kept.
SegmentInspector::SegmentInspector(const InitInfo* init)
    : timed_(timingTrackOf(init) != nullptr),
      fmp4_(timed_ ? FragmentReader(*timingTrackOf(init)) : NewFMP4Parser().NewReader()) {}

void SegmentInspector::Feed(Bytes chunk) {
  if (kind_ != Kind::kPending) {
    dispatch(chunk);
    return;
  }
  // Straight from the chunk when it holds the first 8 bytes whole: nothing is copied.
  if (headSize_ == 0 && chunk.size() >= head_.size()) {
    const std::string container = DetectContainer(chunk);
    kind_ = container == "ts" ? Kind::kTS : container == "fmp4" ? Kind::kFMP4 : Kind::kUnknown;
    dispatch(chunk);
    return;
  }
  const std::size_t n = std::min(head_.size() - headSize_, chunk.size());
  std::copy_n(chunk.begin(), n, head_.begin() + static_cast<std::ptrdiff_t>(headSize_));
  headSize_ += n;
  if (headSize_ < head_.size()) return;
  const std::string container = DetectContainer(head_);
  kind_ = container == "ts" ? Kind::kTS : container == "fmp4" ? Kind::kFMP4 : Kind::kUnknown;
  dispatch(head_);
  dispatch(chunk.subspan(n));
}

void SegmentInspector::dispatch(Bytes chunk) {
  if (kind_ == Kind::kTS) {
    ts_.Feed(chunk);
  } else if (kind_ == Kind::kFMP4) {
    feedFMP4(chunk);
  }
}

bool SegmentInspector::openBox(Bytes header) {
  ByteReader r(header);
  const std::optional<std::uint32_t> size = r.u32();
  const std::optional<std::string_view> type = r.fourcc();
  // As in walkBoxes: the 0 and 1 escapes and sizes below a header end the walk.
  if (!size || !type || *size < kBoxHeaderSize) return false;
  std::copy(type->begin(), type->end(), boxType_.begin());
  boxLeft_ = *size - kBoxHeaderSize;
  keepPayload_ = FragmentReader::NeedsPayload(*type);
  inBox_ = true;
  return true;
}

// The top-level box walk of FMP4Parser::Parse, on bytes as they arrive: a box reaches the
// reader only once all of it is there, so a cut box at the end is never handed on.
void SegmentInspector::feedFMP4(Bytes chunk) {
  while (!walkEnded_) {
    if (!inBox_) {
      if (boxHeaderSize_ == 0 && chunk.size() >= kBoxHeaderSize) {
        walkEnded_ = !openBox(chunk.first(kBoxHeaderSize));
        chunk = chunk.subspan(kBoxHeaderSize);
      } else {
        const std::size_t n = std::min(kBoxHeaderSize - boxHeaderSize_, chunk.size());
        std::copy_n(chunk.begin(), n,
                    boxHeader_.begin() + static_cast<std::ptrdiff_t>(boxHeaderSize_));
        boxHeaderSize_ += n;
        chunk = chunk.subspan(n);
        if (boxHeaderSize_ < kBoxHeaderSize) return;
        boxHeaderSize_ = 0;
        walkEnded_ = !openBox(boxHeader_);
      }
      if (walkEnded_) return;
    }
    const std::string_view type(boxType_.data(), boxType_.size());
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(boxLeft_, chunk.size()));
    if (keepPayload_ && payload_.empty() && n == boxLeft_) {
      // The whole payload is in this chunk: read in place.
      fmp4_.Box(type, ByteReader(chunk.first(n)));
    } else {
      if (keepPayload_) {
        const Bytes part = chunk.first(n);
        payload_.insert(payload_.end(), part.begin(), part.end());
      }
      boxLeft_ -= n;
      chunk = chunk.subspan(n);
      if (boxLeft_ > 0) return;
      fmp4_.Box(type, ByteReader(payload_));
      payload_.clear();
      inBox_ = false;
      continue;
    }
    chunk = chunk.subspan(n);
    boxLeft_ = 0;
    inBox_ = false;
  }
}

ParseOutcome SegmentInspector::Finish() {
  ParseOutcome out;
  SegmentAnalysis& a = out.analysis;
  switch (kind_) {
    case Kind::kPending:  // fewer than 8 bytes
    case Kind::kUnknown:
      a.Container = "unknown";
      break;
    case Kind::kTS: {
      a.Container = "ts";
      auto ts = ts_.Finish();
      if (!ts) {
        out.error = std::move(ts.error());
        break;
      }
      FoldTS(std::move(*ts), a);
      break;
    }
    case Kind::kFMP4:
      a.Container = "fmp4";
      // Detection took 8 bytes, so the analyser's own "too short" cannot arise.
      FoldFMP4(fmp4_.analysis(), timed_, a);
      break;
  }
  return out;
}

}  // namespace parse
