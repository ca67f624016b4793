#include "parse/segment.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "parse/timestamps.hpp"

namespace parse {

namespace {

constexpr std::array<std::string_view, 6> kBoxTypes = {"ftyp", "styp", "moof",
                                                       "moov", "sidx", "mdat"};

// The fragment's duration is a whole number of ticks divided by 90000, and truncating it back
// drops a tick for many counts (27 / 90000 * 90000 is 26.999...), so it is rounded instead.
std::int64_t durationTicks(double seconds) {
  const double ticks = std::round(seconds * static_cast<double>(kPTSClock));
  if (std::isnan(ticks)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (ticks >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ticks < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ticks);
}

// baseMediaDecodeTime is a 64-bit field, so the sum can leave the int64 range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::string DetectContainer(Bytes data) {
  if (data.size() < 8) return "unknown";
  // One sync byte is enough: no second one is looked for 188 bytes further on.
  if (data[0] == 0x47) return "ts";
  ByteReader r(data);
  if (!r.Skip(4)) return "unknown";
  const auto type = r.Fourcc();
  if (!type) return "unknown";
  for (const std::string_view box : kBoxTypes) {
    if (*type == box) return "fmp4";
  }
  return "unknown";
}

void FoldTS(TSAnalysis&& ts, SegmentAnalysis& a) {
  a.VideoPID = ts.VideoPID;
  a.AudioPID = ts.AudioPID;
  a.VideoCodec = std::move(ts.VideoCodec);
  a.AudioCodec = std::move(ts.AudioCodec);
  a.ActualDuration = ts.ActualDuration;
  a.FirstPTS = ts.FirstPTS;
  a.LastPTS = ts.LastPTS;
  a.PTSContinuity = ts.PTSContinuity;
  a.Keyframes = ts.Keyframes;
  a.CCErrors = ts.CCErrors;
  a.StartsWithKeyframe = ts.StartsWithKeyframe;
}

void FoldFMP4(const FMP4Analysis& mp4, bool timed, SegmentAnalysis& a) {
  a.ActualDuration = mp4.Duration;
  a.PTSContinuity = true;
  a.Keyframes = mp4.Keyframes;
  if (!timed) {
    a.FirstPTS = mp4.BaseDecodeTime;
    a.LastPTS = saturatingAdd(durationTicks(mp4.Duration), mp4.BaseDecodeTime);
    return;
  }
  a.StartsWithKeyframe = mp4.StartsWithKeyframe;
  a.FirstPTS = -1;
  a.LastPTS = -1;
  if (!mp4.HasDecodeTime || mp4.Timescale == 0) return;
  // The end is converted whole rather than as first + duration, so that one segment's last
  // timestamp is exactly the next one's first when they follow on.
  const auto first = static_cast<std::uint64_t>(mp4.BaseDecodeTime);
  std::uint64_t end = 0;
  if (__builtin_add_overflow(first, mp4.DurationTicks, &end)) {
    end = std::numeric_limits<std::uint64_t>::max();
  }
  a.FirstPTS = TicksToPTS(first, mp4.Timescale);
  a.LastPTS = TicksToPTS(end, mp4.Timescale);
}

ParseOutcome ParseSegment(Bytes data) { return ParseSegment(data, nullptr); }

ParseOutcome ParseSegment(Bytes data, const InitInfo* init) {
  ParseOutcome out;
  SegmentAnalysis& a = out.analysis;
  a.Container = DetectContainer(data);

  if (a.Container == "ts") {
    TSParser parser = NewTSParser();
    auto ts = parser.Parse(data);
    if (!ts) {
      out.error = std::move(ts.error());
      return out;
    }
    FoldTS(std::move(*ts), a);
    return out;
  }

  if (a.Container == "fmp4") {
    const TrackInfo* track = init != nullptr ? TimingTrack(*init) : nullptr;
    const FMP4Parser parser = track != nullptr ? FMP4Parser(*track) : NewFMP4Parser();
    auto mp4 = parser.Parse(data);
    if (!mp4) {
      out.error = std::move(mp4.error());
      return out;
    }
    FoldFMP4(*mp4, track != nullptr, a);
    return out;
  }
  return out;
}

}  // namespace parse
