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

bool SegmentInspector::takeBoxHeader(Bytes& chunk) {
  // Straight from the chunk when it holds the header whole: nothing is copied.
  if (boxHeaderSize_ == 0 && chunk.size() >= kBoxHeaderSize) {
    const std::size_t need = BoxHeaderSize(ByteReader(chunk).U32().value_or(0));
    if (chunk.size() >= need) {
      walkEnded_ = !openBox(chunk.first(need));
      chunk = chunk.subspan(need);
      return true;
    }
  }
  // The size field decides whether 8 or 16 bytes are needed.
  std::size_t need = kBoxHeaderSize;
  if (boxHeaderSize_ >= kBoxHeaderSize)
    need = BoxHeaderSize(ByteReader(boxHeader_).U32().value_or(0));
  while (boxHeaderSize_ < need) {
    const std::size_t n = std::min(need - boxHeaderSize_, chunk.size());
    std::copy_n(chunk.begin(), n, boxHeader_.begin() + static_cast<std::ptrdiff_t>(boxHeaderSize_));
    boxHeaderSize_ += n;
    chunk = chunk.subspan(n);
    if (boxHeaderSize_ < need) return false;
    need = BoxHeaderSize(ByteReader(boxHeader_).U32().value_or(0));
  }
  boxHeaderSize_ = 0;
  walkEnded_ = !openBox(Bytes(boxHeader_).first(need));
  return true;
}

bool SegmentInspector::openBox(Bytes header) {
  const std::uint64_t at = offset_;
  offset_ += header.size();
  ByteReader r(header);
  // As in WalkBoxes; the header is whole, so it always reads.
  std::optional<core::Result<BoxHeader>> read = ReadBoxHeader(r, at);
  if (!read) return false;
  if (!*read) {
    error_ = std::move(read->error());
    return false;
  }
  const BoxHeader& h = **read;
  std::copy(h.type.begin(), h.type.end(), boxType_.begin());
  payloadAt_ = offset_;
  toEnd_ = !h.size;
  boxLeft_ = h.size ? *h.size - h.headerSize : 0;
  keepPayload_ = FragmentReader::NeedsPayload(h.type);
  inBox_ = true;
  if (keepPayload_ && boxLeft_ > kMaxHeldBox) return tooLarge();
  return true;
}

// A box whose payload must be held is bounded: a size field from the wire must not decide
// how much memory one segment takes. Such a box is never read, as if the segment were cut
// before its end, which is what the whole-buffer reading makes of a box it cannot finish.
bool SegmentInspector::tooLarge() {
  payload_.clear();
  payload_.shrink_to_fit();
  inBox_ = false;
  return false;
}

// Hands the box over whole; its payload is read only when the reader needs it.
void SegmentInspector::closeBox(Bytes payload) {
  inBox_ = false;
  const std::string_view type(boxType_.data(), boxType_.size());
  core::Status read = fmp4_.Box(type, ByteReader(payload, payloadAt_));
  if (!read) {
    error_ = std::move(read.error());
    walkEnded_ = true;
  }
}

// The top-level box walk of FMP4Parser::Parse, on bytes as they arrive: a box reaches the
// reader only once all of it is there, so a cut box at the end is never handed on.
void SegmentInspector::feedFMP4(Bytes chunk) {
  while (!walkEnded_) {
    if (!inBox_) {
      if (!takeBoxHeader(chunk) || walkEnded_) return;
    }
    if (toEnd_) {
      // The rest of the segment, known only at Finish.
      if (keepPayload_) payload_.insert(payload_.end(), chunk.begin(), chunk.end());
      if (payload_.size() > kMaxHeldBox) {
        walkEnded_ = true;
        tooLarge();
        return;
      }
      offset_ += chunk.size();
      return;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(boxLeft_, chunk.size()));
    offset_ += n;
    if (keepPayload_ && payload_.empty() && n == boxLeft_) {
      // The whole payload is in this chunk: read in place.
      closeBox(chunk.first(n));
      chunk = chunk.subspan(n);
      continue;
    }
    if (keepPayload_) {
      const Bytes part = chunk.first(n);
      payload_.insert(payload_.end(), part.begin(), part.end());
    }
    boxLeft_ -= n;
    chunk = chunk.subspan(n);
    if (boxLeft_ > 0) return;
    closeBox(payload_);
    payload_.clear();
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
      if (inBox_ && toEnd_ && !walkEnded_) {
        closeBox(payload_);
        payload_.clear();
      }
      if (error_) {
        out.error = std::move(*error_);
        break;
      }
      // Detection took 8 bytes, so the analyser's own "too short" cannot arise.
      FoldFMP4(fmp4_.Analysis(), timed_, a);
      break;
  }
  return out;
}

}  // namespace parse
