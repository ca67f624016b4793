#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

namespace parse {

/// What one MPEG-TS segment says about its media streams. PIDs and timestamps are -1 when
/// none was found.
struct TSAnalysis {
  std::string Container = "ts";
  int VideoPID = -1;
  int AudioPID = -1;
  std::string VideoCodec;
  std::string AudioCodec;
  // Seconds of media: the video PID's lowest to highest PTS plus one frame (the most common
  // step between its sorted PTS), else the audio PID's; 0 with fewer than two PTS.
  double ActualDuration = 0;
  std::int64_t FirstPTS = -1;
  std::int64_t LastPTS = -1;
  bool PTSContinuity = false;  // no continuity-counter error on the media PIDs
  std::int64_t Keyframes = 0;
  std::int64_t CCErrors = 0;
  std::int64_t Packets = 0;  // 188-byte units that began with the sync byte
  bool HasPAT = false;
  bool HasPMT = false;
  int PMTPid = -1;
  bool StartsWithKeyframe = false;  // the first video packet had the random-access indicator
};

/// Reads one transport-stream segment in place: PAT -> first program's PMT -> the first video
/// and the first audio stream of a known type, whose PES headers give timestamps and keyframes.
/// One parser serves one segment.
class TSParser {
 public:
  TSParser() = default;

  /// Fails only when fewer than 188 bytes are given; damaged packets are skipped quietly.
  core::Result<TSAnalysis> Parse(Bytes data);

  /// The same reading as the bytes arrive: Feed each chunk in order (any size, empty too),
  /// then Finish once; the result is Parse's on all the bytes. At most one partial packet is
  /// kept between chunks.
  void Feed(Bytes chunk);
  core::Result<TSAnalysis> Finish() const;

 private:
  void parsePackets(Bytes whole);  // a multiple of 188 bytes
  TSAnalysis result() const;
  void parsePacket(std::span<const std::uint8_t, 188> p);
  void parsePAT(Bytes d);
  void parsePMT(Bytes d);
  void parsePES(Bytes d, int pid);

  int pmtPID_ = -1;
  int videoPID_ = -1;
  int audioPID_ = -1;
  int videoCC_ = -1;  // -1 until the first packet of the PID
  int audioCC_ = -1;
  std::int64_t ccErrors_ = 0;
  std::int64_t firstPTS_ = -1;
  std::int64_t lastPTS_ = -1;
  // Every PES PTS of each media PID, for ActualDuration: B-frames put them out of order, so
  // the span is known only at the end. A segment holds a few hundred frames at most, and the
  // vectors live as long as the parser, which serves one segment.
  std::vector<std::int64_t> videoPTS_;
  std::vector<std::int64_t> audioPTS_;
  std::int64_t keyframes_ = 0;
  std::int64_t packets_ = 0;
  bool hasPAT_ = false;
  bool hasPMT_ = false;
  std::string videoCodec_;
  std::string audioCodec_;
  bool startsWithKeyframe_ = false;
  bool videoSeen_ = false;
  // Feeding: the bytes of a packet cut by a chunk boundary, and how many bytes came in all.
  std::array<std::uint8_t, 188> partial_{};
  std::size_t partialSize_ = 0;
  std::uint64_t fed_ = 0;
};

/// A parser in its initial state.
inline TSParser NewTSParser() { return TSParser(); }

}  // namespace parse
