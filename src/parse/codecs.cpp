/*
 * Holds the codec table and its lookups. Each lookup scans the table in order and returns the
 * first matching row, so earlier rows win where keys overlap. The name, sample-entry and
 * stream-type lookups consider only analysed rows. The CODECS-entry lookup considers every row, so
 * an entry such as "opus" still finds its track kind.
 */
#include "parse/codecs.hpp"

#include <algorithm>

namespace parse {

// 0xDB, 0xCF and 0xC1 are the SAMPLE-AES stream types: payload encrypted, NAL and PES
// headers clear, so they read as their clear codec. Rows past MP3 are known only by the
// heads of CODECS entries, so that a variant of theirs still tells audio from video.
const std::array<Codec, 19> kCodecs = {{
    {"H.264", "avc", Track::kVideo, {"avc1", "avc3"}, {0x1B, 0xDB}},
    {"H.265", "hevc", Track::kVideo, {"hvc1", "hev1"}, {0x24, 0}},
    {"MPEG-2", "mpeg-2", Track::kVideo, {}, {0x02, 0}},
    {"AAC", "aac", Track::kAudio, {"mp4a", ""}, {0x0F, 0xCF}},
    {"AC-3", "ac-3", Track::kAudio, {"ac-3", ""}, {0x81, 0xC1}},
    {"E-AC-3", "ec-3", Track::kAudio, {"ec-3", ""}, {}},
    {"MP3", "mp3", Track::kAudio, {}, {0x03, 0}},
    {"Dolby Vision (HEVC)", "", Track::kVideo, {"dvh1", "dvhe"}, {}, false},
    {"Dolby Vision (AVC)", "", Track::kVideo, {"dva1", "dvav"}, {}, false},
    {"AV1", "", Track::kVideo, {"av01", ""}, {}, false},
    {"VP8", "", Track::kVideo, {"vp08", ""}, {}, false},
    {"VP9", "", Track::kVideo, {"vp09", ""}, {}, false},
    {"MPEG-4 Visual", "", Track::kVideo, {"mp4v", ""}, {}, false},
    {"AC-4", "", Track::kAudio, {"ac-4", ""}, {}, false},
    {"Opus", "", Track::kAudio, {"opus", "Opus"}, {}, false},
    {"FLAC", "", Track::kAudio, {"fLaC", ""}, {}, false},
    {"ALAC", "", Track::kAudio, {"alac", ""}, {}, false},
    {"MPEG-H 3D Audio", "", Track::kAudio, {"mha1", "mhm1"}, {}, false},
    {"DTS", "", Track::kAudio, {"dtsc", "dtse"}, {}, false},
}};

namespace {

// Returns a pointer into the static table, valid for the program's lifetime.
template <class Pred>
const Codec* find(Pred pred) {
  const auto it = std::ranges::find_if(kCodecs, pred);
  return it == kCodecs.end() ? nullptr : &*it;
}

template <class Pred>
const Codec* findAnalysed(Pred pred) {
  return find([&](const Codec& c) { return c.analysed && pred(c); });
}

// Unused slots hold empty text, so the callers keep an empty type from reaching this.
bool hasEntry(const Codec& c, std::string_view entryType) {
  return std::ranges::find(c.sampleEntries, entryType) != c.sampleEntries.end();
}

}  // namespace

const Codec* CodecByName(std::string_view name) {
  return findAnalysed([&](const Codec& c) { return c.name == name; });
}

const Codec* CodecBySampleEntry(std::string_view entryType) {
  // An empty type would otherwise match the empty second slot of most rows.
  if (entryType.empty()) return nullptr;
  return findAnalysed([&](const Codec& c) { return hasEntry(c, entryType); });
}

const Codec* CodecByStreamType(int streamType) {
  // Unused stream_type slots hold 0, so 0 and below are rejected before the scan. A value above
  // 255 never equals a byte and finds nothing.
  if (streamType <= 0) return nullptr;
  return findAnalysed([&](const Codec& c) {
    return std::ranges::any_of(c.streamTypes, [&](std::uint8_t t) { return t == streamType; });
  });
}

const Codec* CodecByCodecsEntry(std::string_view entry) {
  // "avc1.64001e" gives head "avc1". An entry starting with a dot gives an empty head, which
  // returns null rather than matching an empty slot.
  const std::string_view head = entry.substr(0, entry.find('.'));
  if (head.empty()) return nullptr;
  return find([&](const Codec& c) { return hasEntry(c, head); });
}

}  // namespace parse
