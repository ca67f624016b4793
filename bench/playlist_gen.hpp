#pragma once

// One generator for the benchmark, the timing program and the peer scripts, so every
// comparison parses byte-identical text.

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace bench {

inline constexpr int kMediaSegments = 100'000;
inline constexpr int kMasterVariants = 50;
inline constexpr const char* kMediaUrl = "https://cdn.example.com/vod/title-42/video/index.m3u8";
inline constexpr const char* kMasterUrl = "https://cdn.example.com/vod/title-42/master.m3u8";

/// A VOD media playlist: #EXTINF and #EXT-X-BYTERANGE per segment, a date-time every 10
/// segments and a key every 1,000, with relative URIs. The URIs name one file per 100
/// segments (byte ranges into it), or with `uniqueUris` one file per segment, which
/// leaves the parser no URL to reuse. `longTitles` gives each #EXTINF a title as long as
/// packagers' chapter titles ("Title 42 part 017 segment 012345"): 100,000 segments are
/// then 9.90 MiB, and the title text, which the records keep, weighs on their memory.
inline std::string MediaPlaylistText(int segments = kMediaSegments, bool uniqueUris = false,
                                     bool longTitles = false) {
  std::string out;
  out.reserve(static_cast<std::size_t>(segments) * 110 + 256);
  out += "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:0\n";
  out += "#EXT-X-PLAYLIST-TYPE:VOD\n";
  // 2025-01-01T00:00:00Z; each segment advances by its duration.
  std::int64_t clockMs = 1'735'689'600'000;
  std::int64_t offset = 0;
  for (int i = 0; i < segments; ++i) {
    // Durations vary so number reading is not served by one memoised string.
    const int durMs = 5'000 + (i * 337) % 2'000;
    if (i % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out),
                     "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/key-{:05}.bin\",IV=0x{:032X}\n",
                     i / 1'000, static_cast<unsigned>(i));
    }
    if (i % 10 == 0) {
      const std::int64_t secs = clockMs / 1'000;
      const std::int64_t days = secs / 86'400;
      const std::int64_t rem = secs % 86'400;
      // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
      const std::int64_t z = days + 719'468;
      const std::int64_t era = z / 146'097;
      const std::int64_t doe = z - era * 146'097;
      const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
      const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      const std::int64_t mp = (5 * doy + 2) / 153;
      const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
      const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
      const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
      fmt::format_to(std::back_inserter(out),
                     "#EXT-X-PROGRAM-DATE-TIME:{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z\n", y, m,
                     d, rem / 3'600, rem % 3'600 / 60, rem % 60, clockMs % 1'000);
    }
    const int len = 400'000 + (i * 7'919) % 300'000;
    fmt::format_to(std::back_inserter(out), "#EXTINF:{}.{:03},", durMs / 1'000, durMs % 1'000);
    if (longTitles) {
      fmt::format_to(std::back_inserter(out), "Title 42 part {:03} segment {:06}", i / 1'000, i);
    } else {
      fmt::format_to(std::back_inserter(out), "segment {}", i);
    }
    fmt::format_to(std::back_inserter(out), "\n#EXT-X-BYTERANGE:{}@{}\nmedia/part-{:04}.ts\n", len,
                   offset, uniqueUris ? i : i / 100);
    offset = (i % 100 == 99) ? 0 : offset + len;
    clockMs += durMs;
  }
  out += "#EXT-X-ENDLIST\n";
  return out;
}

/// A master playlist: `variants` video variants sharing two audio groups of renditions.
inline std::string MasterPlaylistText(int variants = kMasterVariants) {
  static constexpr const char* kLangs[][2] = {{"en", "English"},
                                              {"fr", "Français"},
                                              {"de", "Deutsch"},
                                              {"es", "Español"},
                                              {"ja", "日本語"}};
  static constexpr int kHeights[] = {144, 234, 360, 432, 540, 720, 900, 1080, 1440, 2160};
  std::string out = "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  for (const char* group : {"aac-lc", "ec-3"}) {
    for (int l = 0; l < 5; ++l) {
      fmt::format_to(
          std::back_inserter(out),
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"{0}\",NAME=\"{1}\",LANGUAGE=\"{2}\","
          "DEFAULT={3},AUTOSELECT=YES,CHANNELS=\"{4}\",URI=\"audio/{0}/{2}/index.m3u8\"\n",
          group, kLangs[l][1], kLangs[l][0], l == 0 ? "YES" : "NO", group[0] == 'a' ? 2 : 6);
    }
  }
  for (int v = 0; v < variants; ++v) {
    const int h = kHeights[v % 10];
    const int w = h * 16 / 9 / 2 * 2;
    const std::int64_t bw = 150'000 + static_cast<std::int64_t>(v) * 390'000;
    fmt::format_to(std::back_inserter(out),
                   "#EXT-X-STREAM-INF:BANDWIDTH={},AVERAGE-BANDWIDTH={},RESOLUTION={}x{},"
                   "CODECS=\"avc1.640028,{}\",FRAME-RATE={},AUDIO=\"{}\",CLOSED-CAPTIONS=NONE\n"
                   "video/{}p-{}/index.m3u8\n",
                   bw, bw * 9 / 10, w, h, v % 2 ? "ec-3" : "mp4a.40.2", v % 3 ? "29.970" : "59.940",
                   v % 2 ? "ec-3" : "aac-lc", h, v);
  }
  return out;
}

}  // namespace bench
