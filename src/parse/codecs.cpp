#include "parse/codecs.hpp"

#include <algorithm>

namespace parse {

// 0xDB, 0xCF and 0xC1 are the SAMPLE-AES stream types: payload encrypted, NAL and PES
// headers clear, so they read as their clear codec.
const std::array<Codec, 7> kCodecs = {{
    {"H.264", "avc", Track::kVideo, {"avc1", "avc3"}, {0x1B, 0xDB}},
    {"H.265", "hevc", Track::kVideo, {"hvc1", "hev1"}, {0x24, 0}},
    {"MPEG-2", "mpeg-2", Track::kVideo, {}, {0x02, 0}},
    {"AAC", "aac", Track::kAudio, {"mp4a", ""}, {0x0F, 0xCF}},
    {"AC-3", "ac-3", Track::kAudio, {"ac-3", ""}, {0x81, 0xC1}},
    {"E-AC-3", "ec-3", Track::kAudio, {"ec-3", ""}, {}},
    {"MP3", "mp3", Track::kAudio, {}, {0x03, 0}},
}};

namespace {

template <class Pred>
const Codec* find(Pred pred) {
  const auto it = std::ranges::find_if(kCodecs, pred);
  return it == kCodecs.end() ? nullptr : &*it;
}

}  // namespace

const Codec* CodecByName(std::string_view name) {
  return find([&](const Codec& c) { return c.name == name; });
}

const Codec* CodecBySampleEntry(std::string_view entryType) {
  if (entryType.empty()) return nullptr;
  return find([&](const Codec& c) {
    return std::ranges::find(c.sampleEntries, entryType) != c.sampleEntries.end();
  });
}

const Codec* CodecByStreamType(int streamType) {
  if (streamType <= 0) return nullptr;
  return find([&](const Codec& c) {
    return std::ranges::any_of(c.streamTypes, [&](std::uint8_t t) { return t == streamType; });
  });
}

}  // namespace parse
