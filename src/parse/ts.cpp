#include "parse/ts.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "parse/codecs.hpp"
#include "parse/timestamps.hpp"

namespace parse {

namespace {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSyncByte = 0x47;

enum class Slot { kNone, kVideo, kAudio };

struct StreamType {
  Slot slot = Slot::kNone;
  std::string_view codec;
};

StreamType classify(int streamType) {
  const Codec* c = CodecByStreamType(streamType);
  if (c == nullptr) return {};
  return {c->track == Track::kVideo ? Slot::kVideo : Slot::kAudio, c->name};
}

// Packets without payload do not advance the counter in a conforming stream, so they are not
// checked; they still reset what the next packet is compared with.
void checkContinuity(int& last, int cc, bool checked, std::int64_t& errors) {
  if (last >= 0 && checked && cc != ((last + 1) & 0x0F)) ++errors;
  last = cc;
}

// Seconds from the lowest PTS to the highest plus one frame, the frame being the most common
// step between neighbours once sorted (decode order is not presentation order). The PTS are
// unwrapped against the first, so a segment across the 33-bit wrap sorts in time.
double presentationSeconds(std::vector<std::int64_t> pts) {
  if (pts.size() < 2) return 0;
  const std::int64_t ref = pts.front();
  for (std::int64_t& t : pts) t = ref + PTSDelta(ref, t);
  std::sort(pts.begin(), pts.end());
  std::vector<std::int64_t> steps;
  steps.reserve(pts.size() - 1);
  for (auto it = std::next(pts.begin()); it != pts.end(); ++it) {
    if (*it != *std::prev(it)) steps.push_back(*it - *std::prev(it));
  }
  if (steps.empty()) return 0;
  std::sort(steps.begin(), steps.end());
  // The longest run of equal steps; the shortest step wins a tie.
  std::int64_t frame = steps.front();
  std::ptrdiff_t best = 0;
  for (auto run = steps.begin(); run != steps.end();) {
    const auto end = std::upper_bound(run, steps.end(), *run);
    if (end - run > best) {
      best = end - run;
      frame = *run;
    }
    run = end;
  }
  // Timestamps that reach across the whole 33-bit range are not one stream's: untellable.
  const std::int64_t ticks = pts.back() - pts.front() + frame;
  if (ticks >= kPTSWrap) return 0;
  return static_cast<double>(ticks) / static_cast<double>(kPTSClock);
}

}  // namespace

core::Result<TSAnalysis> TSParser::Parse(Bytes data) {
  *this = TSParser();  // nothing may carry over from an earlier segment
  if (data.size() < kPacketSize) {
    return core::Fail(core::ErrorKind::kParse, "data too short for TS packet");
  }
  parsePackets(data.first(data.size() - data.size() % kPacketSize));
  return result();
}

void TSParser::Feed(Bytes chunk) {
  fed_ += chunk.size();
  if (partialSize_ > 0) {
    const std::size_t n = std::min(kPacketSize - partialSize_, chunk.size());
    std::copy_n(chunk.begin(), n, partial_.begin() + static_cast<std::ptrdiff_t>(partialSize_));
    partialSize_ += n;
    chunk = chunk.subspan(n);
    if (partialSize_ < kPacketSize) return;
    partialSize_ = 0;
    parsePackets(partial_);
  }
  const std::size_t whole = chunk.size() - chunk.size() % kPacketSize;
  parsePackets(chunk.first(whole));
  const Bytes rest = chunk.subspan(whole);
  std::copy(rest.begin(), rest.end(), partial_.begin());
  partialSize_ = rest.size();
}

core::Result<TSAnalysis> TSParser::Finish() const {
  // A cut packet at the end is dropped, as Parse drops it.
  if (fed_ < kPacketSize) {
    return core::Fail(core::ErrorKind::kParse, "data too short for TS packet");
  }
  return result();
}

void TSParser::parsePackets(Bytes whole) {
  // A fixed stride from offset 0: a unit without the sync byte is dropped, not resynchronised.
  for (std::size_t off = 0; off < whole.size(); off += kPacketSize) {
    const auto packet = whole.subspan(off).first<kPacketSize>();
    if (packet[0] != kSyncByte) continue;
    ++packets_;
    parsePacket(packet);
  }
}

TSAnalysis TSParser::result() const {
  TSAnalysis a;
  a.VideoPID = videoPID_;
  a.AudioPID = audioPID_;
  a.VideoCodec = videoCodec_;
  a.AudioCodec = audioCodec_;
  a.ActualDuration = presentationSeconds(videoPTS_.empty() ? audioPTS_ : videoPTS_);
  a.FirstPTS = firstPTS_;
  a.LastPTS = lastPTS_;
  a.PTSContinuity = ccErrors_ == 0;
  a.Keyframes = keyframes_;
  a.CCErrors = ccErrors_;
  a.Packets = packets_;
  a.HasPAT = hasPAT_;
  a.HasPMT = hasPMT_;
  a.PMTPid = pmtPID_;
  a.StartsWithKeyframe = startsWithKeyframe_;
  return a;
}

void TSParser::parsePacket(std::span<const std::uint8_t, 188> p) {
  const int pid = ((p[1] & 0x1F) << 8) | p[2];
  const bool unitStart = (p[1] & 0x40) != 0;
  const int afc = (p[3] >> 4) & 3;
  const int cc = p[3] & 0x0F;

  std::size_t payloadStart = 4;
  if (afc == 2 || afc == 3) {
    const std::size_t afLength = p[4];
    // p[5] is the adaptation field's flags byte; 0x40 is random_access_indicator.
    if (afLength != 0 && (p[5] & 0x40) != 0 && pid == videoPID_) {
      ++keyframes_;
      if (!videoSeen_) startsWithKeyframe_ = true;
    }
    payloadStart = afLength + 5;
  }
  // After the adaptation field, so that the first video packet can set startsWithKeyframe_.
  if (pid == videoPID_) videoSeen_ = true;

  // AFC 0 is reserved and 2 is adaptation-only; neither carries payload.
  const bool hasPayload = afc != 0 && afc != 2;
  if (pid == videoPID_) checkContinuity(videoCC_, cc, hasPayload, ccErrors_);
  if (pid == audioPID_) checkContinuity(audioCC_, cc, hasPayload, ccErrors_);

  if (!hasPayload || payloadStart >= kPacketSize || !unitStart) return;
  const Bytes payload = Bytes(p).subspan(payloadStart);

  // Continuation packets are never read, so a section is seen only as far as its first packet.
  if (pid == 0) {
    parsePAT(payload);
  } else if (pid == pmtPID_) {
    parsePMT(payload);
  } else if ((pid == videoPID_ || pid == audioPID_) && payload.size() >= 9) {
    parsePES(payload, pid);
  }
}

void TSParser::parsePAT(Bytes d) {
  hasPAT_ = true;
  if (d.empty()) return;
  const std::size_t pointer = d[0];  // the section starts at d[pointer + 1]
  if (d.size() < pointer + 9) return;
  const std::size_t sectionLength = ((d[pointer + 2] & 0x0F) << 8) | d[pointer + 3];
  // section_length counts from d[pointer + 4] and includes the 4-byte CRC, left out here.
  const std::size_t end = std::min(pointer + sectionLength, d.size());
  for (std::size_t i = pointer + 9; i + 4 <= end; i += 4) {
    const int program = (d[i] << 8) | d[i + 1];
    if (program != 0) {  // program 0 names the network PID
      pmtPID_ = ((d[i + 2] & 0x1F) << 8) | d[i + 3];
      return;
    }
  }
}

void TSParser::parsePMT(Bytes d) {
  hasPMT_ = true;
  if (d.empty()) return;
  const std::size_t pointer = d[0];
  if (d.size() < pointer + 13) return;
  const std::size_t sectionLength = ((d[pointer + 2] & 0x0F) << 8) | d[pointer + 3];
  const std::size_t infoLength = ((d[pointer + 11] & 0x0F) << 8) | d[pointer + 12];
  const std::size_t end = std::min(pointer + sectionLength, d.size());
  for (std::size_t i = pointer + 13 + infoLength; i + 5 <= end;) {
    const StreamType type = classify(d[i]);
    const int pid = ((d[i + 1] & 0x1F) << 8) | d[i + 2];
    const std::size_t esInfoLength = ((d[i + 3] & 0x0F) << 8) | d[i + 4];
    if (type.slot == Slot::kVideo && videoPID_ == -1) {
      videoPID_ = pid;
      videoCodec_ = type.codec;
    } else if (type.slot == Slot::kAudio && audioPID_ == -1) {
      audioPID_ = pid;
      audioCodec_ = type.codec;
    }
    i += 5 + esInfoLength;
  }
}

void TSParser::parsePES(Bytes d, int pid) {
  if (d.size() < 9 || d[0] != 0x00 || d[1] != 0x00 || d[2] != 0x01) return;
  const int ptsDtsFlags = (d[7] >> 6) & 3;
  if (ptsDtsFlags < 2 || d.size() < 14) return;  // 0b01 is forbidden, read as no PTS
  const std::int64_t pts = ParsePTS(d.subspan(9, 5));
  if (firstPTS_ == -1) firstPTS_ = pts;
  lastPTS_ = pts;

  if (pid != videoPID_) {
    audioPTS_.push_back(pts);
    return;
  }
  videoPTS_.push_back(pts);
  // The fourth byte of the elementary stream is the NAL header after a 3-byte start code;
  // type 5 is an H.264 IDR slice. Streams that open with a 4-byte start code never match.
  const std::size_t headerLength = d[8];
  if (headerLength != 0 && d.size() > headerLength + 13 && (d[headerLength + 12] & 0x1F) == 5) {
    ++keyframes_;
  }
}

}  // namespace parse
