#pragma once

// The codecs the analysers name, one row each: how a transport stream, an fMP4 sample entry
// and a CODECS attribute identify it, and the names the reports give it. Further rows only
// tell a CODECS entry's media kind, for a codec no analyser reads (CMCD's object type).

#include <array>
#include <cstdint>
#include <string_view>

namespace parse {

enum class Track : std::uint8_t { kVideo, kAudio };

struct Codec {
  std::string_view name;  // as the reports show it: "H.264"
  std::string_view word;  // as a CODECS mismatch line says it: "avc"
  Track track;
  /// Sample entry types, which are also the heads of CODECS entries ("avc1" of
  /// "avc1.64001e"); none for a codec that fMP4 does not carry here.
  std::array<std::string_view, 2> sampleEntries;
  /// MPEG-TS stream_type values; 0 ends the list.
  std::array<std::uint8_t, 2> streamTypes;
  /// False for a row only a CODECS attribute reaches: the analysers keep such a codec's
  /// fourcc as its name and never judge it against CODECS.
  bool analysed = true;
};

extern const std::array<Codec, 19> kCodecs;

/// The analysed row of a codec by its shown name, its sample entry or its stream_type; null
/// when no analysed row has it.
const Codec* CodecByName(std::string_view name);
const Codec* CodecBySampleEntry(std::string_view entryType);
const Codec* CodecByStreamType(int streamType);

/// The row, analysed or not, of one CODECS entry ("avc1.64001e", "Opus") by its head before
/// the first dot; null when no row has it.
const Codec* CodecByCodecsEntry(std::string_view entry);

}  // namespace parse
