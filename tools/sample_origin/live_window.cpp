/*
 * Rewrites a VOD media playlist as a sliding live playlist by treating its segments as an endless
 * loop. parseVod splits the text into header lines and segments (their tag lines, URI and #EXTINF
 * duration), dropping the tags the rewrite writes itself; LiveWindow takes cumulative start times
 * from the durations, finds the live edge from the elapsed time and writes the header, the
 * sequence tags and the last window of segments, each with a program date-time. Every string_view
 * in a Vod points into the input text, which must outlive it.
 */
#include "sample_origin/live_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <vector>

namespace origin {

namespace {

using Micros = std::int64_t;

// `tags` keeps the segment's #EXTINF line too, which is how LiveWindow swaps it for the forced
// one.
struct VodSegment {
  std::vector<std::string_view> tags;  // the segment's own tag lines, without the regenerated ones
  std::string_view uri;
  Micros duration = 0;
};

struct Vod {
  std::vector<std::string_view> header;
  std::vector<VodSegment> segments;
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Keeps empty lines, which parseVod skips, and strips a trailing CR; a final newline adds no empty
// line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

/// "#EXTINF:2.005333," -> 2005333 microseconds; anything unreadable is 0.
Micros extinfMicros(std::string_view line) {
  // Without a ':' find gives npos, and npos + 1 wraps to 0, so the whole line is read and fails,
  // giving 0. "2.005333" is 2.005333 s, rounded to 2005333 µs.
  auto value = line.substr(line.find(':') + 1);
  value = value.substr(0, value.find(','));
  double seconds = 0;
  std::from_chars(value.data(), value.data() + value.size(), seconds);
  return seconds > 0 ? static_cast<Micros>(seconds * 1e6 + 0.5) : 0;
}

/// Tags the live rewrite writes itself (or must not carry over from the VOD text).
bool regenerated(std::string_view line) {
  for (std::string_view tag : {"#EXT-X-ENDLIST", "#EXT-X-PLAYLIST-TYPE", "#EXT-X-MEDIA-SEQUENCE",
                               "#EXT-X-DISCONTINUITY", "#EXT-X-PROGRAM-DATE-TIME"}) {
    // #EXT-X-DISCONTINUITY also covers #EXT-X-DISCONTINUITY-SEQUENCE.
    if (startsWith(line, tag)) return true;
  }
  return false;
}

std::optional<Vod> parseVod(std::string_view text) {
  auto lines = splitLines(text);
  if (lines.empty() || !startsWith(lines.front(), "#EXTM3U")) return std::nullopt;
  bool ended = false;
  Vod vod;
  VodSegment pending;
  bool inSegments = false;
  for (auto line : lines) {
    if (line.empty()) continue;
    if (startsWith(line, "#EXT-X-STREAM-INF")) return std::nullopt;  // a master playlist
    // Noted before `regenerated` drops the line, since an end tag is what makes the text a VOD
    // playlist.
    if (startsWith(line, "#EXT-X-ENDLIST")) ended = true;
    if (regenerated(line)) continue;
    if (startsWith(line, "#EXTINF:")) {
      inSegments = true;
      pending.duration = extinfMicros(line);
    }
    // Lines before the first #EXTINF form the header.
    if (!inSegments) {
      vod.header.push_back(line);
      continue;
    }
    // Tags between #EXTINF and the URI belong to the pending segment; the URI line closes it.
    if (line.front() == '#') {
      pending.tags.push_back(line);
      continue;
    }
    pending.uri = line;
    vod.segments.push_back(std::move(pending));
    pending = {};
  }
  // A playlist without an end tag, or one with no URI after its tags, is not replayed.
  if (!ended || vod.segments.empty()) return std::nullopt;
  return vod;
}

std::string formatDateTime(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
  // Floor division keeps the milliseconds non-negative before the epoch: ms = -1 gives secs = -1
  // and a fraction of 999.
  auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms - std::int64_t{secs} * 1000);
}

}  // namespace

std::optional<std::string> LiveWindow(std::string_view vodText, const LiveClock& clock) {
  auto vod = parseVod(vodText);
  if (!vod) return std::nullopt;
  const Micros forced =
      std::chrono::duration_cast<std::chrono::microseconds>(clock.segmentDuration).count();
  std::string forcedExtinf;
  // A forced duration replaces every segment's own, and each #EXTINF is rewritten with six
  // decimals.
  if (forced > 0) {
    for (auto& s : vod->segments) s.duration = forced;
    forcedExtinf = fmt::format("#EXTINF:{:.6f},", static_cast<double>(forced) / 1e6);
  }

  // prefix[i]: media time at which VOD segment i starts; prefix[n] is one whole loop.
  const auto n = static_cast<std::int64_t>(vod->segments.size());
  std::vector<Micros> prefix{0};
  for (const auto& s : vod->segments) prefix.push_back(prefix.back() + s.duration);
  const Micros loop = prefix.back();
  // The loop is zero when every #EXTINF was unreadable and no duration is forced; the edge
  // arithmetic below divides by it.
  if (loop <= 0) return std::nullopt;
  // Start of global segment k, which replays VOD segment k mod n in loop k / n.
  auto startOf = [&](std::int64_t k) {
    return (k / n) * loop + prefix[static_cast<std::size_t>(k % n)];
  };

  // Example: three 2 s segments (loop 6 s), window 6: startOf(6) = 12 s. At elapsed 0 the edge is
  // 12 s, 12 % 6 = 0 gives inLoop 0 and published = 2·3 + 0 = 6, so the window is segments 0 to 5;
  // at elapsed 3 s the edge is 15 s, inLoop 1, published 7, first 1.
  const std::int64_t window = std::max(clock.windowSegments, 1);
  // Media time of the live edge: the first `window` segments were complete at start-up.
  const Micros edge = std::chrono::duration_cast<std::chrono::microseconds>(clock.elapsed).count() +
                      startOf(window);
  const auto inLoop =
      std::upper_bound(prefix.begin(), prefix.end(), edge % loop) - prefix.begin() - 1;
  const std::int64_t published = (edge / loop) * n + inLoop;
  const std::int64_t first = published - window;
  // Chosen so that segment `window`, the first one published after start-up, is dated clock.start.
  const auto mediaZero = clock.start - std::chrono::microseconds(startOf(window));

  std::string out;
  auto emit = [&out](std::string_view line) {
    out.append(line);
    out.push_back('\n');
  };
  auto emitSequences = [&] {
    emit(fmt::format("#EXT-X-MEDIA-SEQUENCE:{}", first));
    // Wraps at or before the first segment; its own discontinuity is carried by this count.
    emit(fmt::format("#EXT-X-DISCONTINUITY-SEQUENCE:{}", first / n));
  };
  bool sequencesWritten = false;
  for (auto line : vod->header) {
    // The forced duration rounded up to whole seconds: 1500 ms gives 2.
    if (forced > 0 && startsWith(line, "#EXT-X-TARGETDURATION")) {
      emit(fmt::format("#EXT-X-TARGETDURATION:{}", (forced + 999'999) / 1'000'000));
    } else {
      emit(line);
    }
    if (startsWith(line, "#EXT-X-TARGETDURATION")) {
      emitSequences();
      sequencesWritten = true;
    }
  }
  // Without a target duration in the header the sequence tags follow the whole header.
  if (!sequencesWritten) emitSequences();

  for (std::int64_t k = first; k < published; ++k) {
    const auto& seg = vod->segments[static_cast<std::size_t>(k % n)];
    // A discontinuity only where the loop restarts inside the window; one at the first segment is
    // counted by the discontinuity sequence instead.
    if (k > first && k % n == 0) emit("#EXT-X-DISCONTINUITY");
    emit("#EXT-X-PROGRAM-DATE-TIME:" +
         formatDateTime(mediaZero + std::chrono::microseconds(startOf(k))));
    for (auto tag : seg.tags) emit(forced > 0 && startsWith(tag, "#EXTINF:") ? forcedExtinf : tag);
    emit(seg.uri);
  }
  return out;
}

}  // namespace origin
