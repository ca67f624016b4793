/*
 * Serves the fMP4 renditions named by master playlists as a low-latency live loop. Load reads each
 * master playlist in the root, loads every media playlist it names and cuts each segment into
 * parts ahead of time, so serving only picks bytes. All state follows from the steady-clock time
 * since start: stateAt maps elapsed time to the segment being written and how many of its parts
 * are out, and publishedAt gives the inverse, when a part comes out. render writes the playlist
 * for an instant, and Handle routes requests to servePlaylist (blocking reloads) or servePart
 * (parts held until due), both waiting through the caller's waitUntil.
 */
#include "sample_origin/lowlatency.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "parse/init.hpp"
#include "sample_origin/part_cut.hpp"

namespace origin {

namespace fs = std::filesystem;
using Micros = std::int64_t;

namespace {

// nullopt only when the file cannot be opened.
std::optional<std::string> readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unlike a keep-everything split, empty lines are dropped here, so callers may use line.front().
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

/// The value of ATTR="..." in a tag line.
std::optional<std::string_view> quotedAttr(std::string_view line, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + key.size();
  const auto end = line.find('"', from);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(from, end - from);
}

// The whole text must be a number: "12a" and "" both give nullopt.
template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string formatDateTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
  const auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms - std::int64_t{secs} * 1000);
}

// E.g. seconds(2005333, 3) is "2.005".
std::string seconds(Micros us, int decimals) {
  return fmt::format("{:.{}f}", static_cast<double>(us) / 1e6, decimals);
}

/// Tags the replay writes itself, or that a live playlist must not carry.
bool regenerated(std::string_view line) {
  for (std::string_view tag : {"#EXTM3U", "#EXT-X-VERSION", "#EXT-X-TARGETDURATION",
                               "#EXT-X-ENDLIST", "#EXT-X-PLAYLIST-TYPE", "#EXT-X-MEDIA-SEQUENCE",
                               "#EXT-X-DISCONTINUITY", "#EXT-X-PROGRAM-DATE-TIME"}) {
    if (line.starts_with(tag)) return true;
  }
  return false;
}

}  // namespace

// The part file name; ReadPartName reads it back.
std::string PartName(std::int64_t sequence, int index) {
  return fmt::format("part_{}_{}.m4s", sequence, index);
}

// "part_12_3.m4s" gives (12, 3): the 5-character prefix and 4-character suffix are cut off and the
// rest is split at the first '_'. A sign is refused by the non-negative checks.
std::optional<std::pair<std::int64_t, int>> ReadPartName(std::string_view name) {
  if (!name.starts_with("part_") || !name.ends_with(".m4s")) return std::nullopt;
  name = name.substr(5, name.size() - 9);
  const auto cut = name.find('_');
  if (cut == std::string_view::npos) return std::nullopt;
  auto sequence = number<std::int64_t>(name.substr(0, cut));
  auto index = number<int>(name.substr(cut + 1));
  if (!sequence || !index || *sequence < 0 || *index < 0) return std::nullopt;
  return std::pair{*sequence, *index};
}

// `partEnd` holds the cumulative end of each part in microseconds from the segment's start, so its
// back() is the segment's duration; `prefix` sums those durations, not the #EXTINF values.
struct LowLatency::Rendition {
  struct Segment {
    std::string uri;
    std::vector<CutPart> parts;
    std::vector<Micros> partEnd;  // from the segment's start
  };
  std::string path;   // request path of the playlist
  std::string group;  // the master playlist naming it
  std::vector<std::string> header;
  Micros target = 0;  // target duration
  std::vector<Segment> segments;
  std::vector<Micros> prefix{0};  // start of VOD segment i within a loop; back() is a loop

  // at and StartOf map a global segment number k ≥ 0 onto the loop.
  std::int64_t count() const { return static_cast<std::int64_t>(segments.size()); }
  const Segment& at(std::int64_t k) const {
    return segments[static_cast<std::size_t>(k % count())];
  }
  // E.g. three 2 s segments, prefix {0, 2, 4, 6} s: StartOf(7) = 2·6 + 2 = 14 s.
  Micros StartOf(std::int64_t k) const {
    return (k / count()) * prefix.back() + prefix[static_cast<std::size_t>(k % count())];
  }
};

/// Where a rendition stands at one instant: `segment` is being written and `parts` of its
/// parts are out; every segment before it is complete.
struct LowLatency::State {
  std::int64_t segment = 0;
  int parts = 0;
};

namespace {

// Fails on any playlist it cannot cut; Load then leaves that playlist to the classic replay.
core::Result<std::unique_ptr<LowLatency::Rendition>> loadRendition(const fs::path& root,
                                                                   const std::string& path,
                                                                   std::chrono::milliseconds part) {
  const fs::path file = root / fs::path(path).relative_path();
  auto text = readText(file);
  if (!text) return core::Fail("cannot read " + file.string());
  auto r = std::make_unique<LowLatency::Rendition>();
  r->path = path;
  std::optional<parse::TrackInfo> track;
  bool ended = false, inSegments = false;
  for (auto line : splitLines(*text)) {
    if (line.starts_with("#EXT-X-ENDLIST")) ended = true;
    if (line.starts_with("#EXT-X-TARGETDURATION:")) {
      // Whole seconds only ("#EXT-X-TARGETDURATION:" is 22 characters); a value that is not an
      // integer gives 0, which the final check refuses.
      r->target = number<Micros>(line.substr(22)).value_or(0) * 1'000'000;
    }
    if (line.starts_with("#EXT-X-MAP:")) {
      auto uri = quotedAttr(line, "URI");
      // The init section is resolved beside the playlist; a playlist with several maps keeps the
      // track of the last one read before each segment.
      auto init = uri ? readText(file.parent_path() / *uri) : std::nullopt;
      if (!init) return core::Fail(path + ": init section unreadable");
      auto info = parse::ParseInit(
          parse::Bytes(reinterpret_cast<const std::uint8_t*>(init->data()), init->size()));
      const parse::TrackInfo* t = info ? parse::TimingTrack(*info) : nullptr;
      if (!t || t->Timescale == 0) return core::Fail(path + ": init section without a track");
      track = *t;
    }
    if (line.starts_with("#EXTINF")) inSegments = true;
    if (regenerated(line)) continue;
    if (!inSegments) {
      r->header.emplace_back(line);
      continue;
    }
    // Segment tags are not kept: each #EXTINF is regenerated from the parts' summed durations.
    if (line.front() == '#') continue;  // EXTINF: durations come from the samples
    if (!track) return core::Fail(path + ": segments without an init section");
    auto bytes = readText(file.parent_path() / line);
    if (!bytes) return core::Fail(path + ": cannot read " + std::string(line));
    // The part target in track ticks: 500 ms at a 90000 timescale is 45000.
    const auto ticks = static_cast<std::uint64_t>(part.count()) * track->Timescale / 1000;
    // Fragment numbers run on across the segments of a rendition: the first part of a segment gets
    // 1 plus the parts of every segment before it.
    std::uint32_t sequence = 1;
    for (const auto& s : r->segments) sequence += static_cast<std::uint32_t>(s.parts.size());
    auto parts = CutSegment(*bytes, *track, ticks, sequence);
    if (!parts) return core::Fail(path + ": " + std::string(line) + ": " + parts.error().what());
    LowLatency::Rendition::Segment seg{std::string(line), std::move(*parts), {}};
    std::uint64_t sum = 0;
    for (const auto& p : seg.parts) {
      sum += p.durationTicks;
      // Microseconds truncated at each cumulative sum, so rounding does not build up over a
      // segment.
      seg.partEnd.push_back(static_cast<Micros>(sum * 1'000'000 / track->Timescale));
    }
    r->prefix.push_back(r->prefix.back() + seg.partEnd.back());
    r->segments.push_back(std::move(seg));
  }
  // Needs the end tag, at least one segment and a positive target duration.
  if (!ended || r->segments.empty() || r->target <= 0) {
    return core::Fail(path + ": not a VOD playlist with a target duration");
  }
  return r;
}

/// Media playlist paths a master playlist names, as request paths.
std::vector<std::string> mediaPathsOf(const std::string& masterPath, std::string_view text) {
  const fs::path dir = fs::path(masterPath).parent_path();
  std::vector<std::string> out;
  auto add = [&](std::string_view uri) {
    // Absolute URLs are skipped; only paths served from the root count.
    if (uri.find("://") != std::string_view::npos) return;
    // Resolved against the master's folder and normalised, e.g. "/master.m3u8" with
    // "240p/index.m3u8" gives "/240p/index.m3u8".
    out.push_back((dir / uri).lexically_normal().generic_string());
  };
  for (auto line : splitLines(text)) {
    // splitLines dropped empty lines, so front() is safe; a non-tag line is a variant URI,
    // #EXT-X-MEDIA carries alternative renditions.
    if (line.front() != '#') {
      add(line);
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      if (auto uri = quotedAttr(line, "URI")) add(*uri);
    }
  }
  return out;
}

}  // namespace

core::Result<std::unique_ptr<LowLatency>> LowLatency::Load(const fs::path& root,
                                                           const LowLatencyOptions& options,
                                                           int windowSegments) {
  std::unique_ptr<LowLatency> ll(new LowLatency());
  ll->options_ = options;
  ll->window_ = std::max(windowSegments, 1);
  // Only the root's own .m3u8 files, in sorted order; an unreadable root leaves the set empty and
  // Load fails below.
  std::set<fs::path> masters;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().extension() == ".m3u8") masters.insert(entry.path());
  }
  std::set<std::string> seen;
  std::string skipped;
  for (const auto& master : masters) {
    auto text = readText(master);
    if (!text || text->find("#EXT-X-STREAM-INF") == std::string::npos) continue;
    const std::string masterPath = "/" + master.filename().string();
    for (const auto& path : mediaPathsOf(masterPath, *text)) {
      // A media playlist named by two masters is loaded once and grouped with the first master in
      // path order.
      if (!seen.insert(path).second) continue;
      auto r = loadRendition(root, path, options.part);
      // Playlists that cannot be cut (MPEG-TS, byte ranges) stay classic.
      if (!r) continue;
      (*r)->group = masterPath;
      // The largest target across all renditions sets one start-up head start shared by all of
      // them, so their timelines line up.
      ll->targetMicros_ = std::max(ll->targetMicros_, (*r)->target);
      ll->renditions_.push_back(std::move(*r));
    }
  }
  if (ll->renditions_.empty()) {
    return core::Fail("no master playlist in " + root.string() +
                      " names an fMP4 media playlist to cut into parts");
  }
  // Start on a whole millisecond, so program date-times (written to the millisecond) are
  // exact for segments that start on one.
  const auto wall = std::chrono::system_clock::now();
  // steady_clock is moved back by the sub-millisecond remainder of the wall clock, so elapsed 0
  // falls exactly on wallStart_.
  ll->start_ = std::chrono::steady_clock::now();
  ll->wallStart_ = std::chrono::floor<std::chrono::milliseconds>(wall);
  ll->start_ -= wall - ll->wallStart_;
  return ll;
}

LowLatency::~LowLatency() = default;

std::vector<std::string> LowLatency::Paths() const {
  std::vector<std::string> out;
  for (const auto& r : renditions_) out.push_back(r->path);
  return out;
}

std::int64_t LowLatency::now() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// Example: window 10, target 2 s, ten 2 s segments (loop 20 s) each of four 0.5 s parts. At
// elapsed 1.2 s the edge is 21.2 s, within 1.2 s, idx 0, so segment 1·10 + 0 = 10; upper_bound
// over {0.5, 1.0, 1.5, 2.0} for 1.2 gives 2 parts out. Since within stays below the segment's end,
// `parts` is always below its part count.
LowLatency::State LowLatency::stateAt(const Rendition& r, Micros elapsed) const {
  // The first `window_` target durations of media were out at start-up; late parts trail.
  const Micros edge =
      std::max<Micros>(0, elapsed + window_ * targetMicros_ - options_.late.count() * 1000);
  const Micros loop = r.prefix.back();
  const Micros within = edge % loop;
  const auto idx =
      std::upper_bound(r.prefix.begin(), r.prefix.end(), within) - r.prefix.begin() - 1;
  State st;
  st.segment = (edge / loop) * r.count() + idx;
  const auto& ends = r.at(st.segment).partEnd;
  st.parts = static_cast<int>(
      std::upper_bound(ends.begin(), ends.end(), within - r.prefix[static_cast<std::size_t>(idx)]) -
      ends.begin());
  return st;
}

// The inverse of stateAt: continuing the example, part 1 of segment 10 is out at 20 s + 1.0 s - 20
// s = 1.0 s, the instant stateAt starts counting it.
Micros LowLatency::publishedAt(const Rendition& r, std::int64_t sequence, int index) const {
  return r.StartOf(sequence) + r.at(sequence).partEnd[static_cast<std::size_t>(index)] -
         window_ * targetMicros_ + options_.late.count() * 1000;
}

std::string LowLatency::render(const Rendition& r, Micros elapsed, std::string_view skip) const {
  const State st = stateAt(r, elapsed);
  const std::int64_t k = st.segment, n = r.count();
  // Up to `window_` complete segments before the one being written; clamped at 0.
  const std::int64_t first = std::max<std::int64_t>(0, k - window_);
  // Media time of the latest published part, or the start of segment k when none of its parts is
  // out.
  const Micros end =
      r.StartOf(k) + (st.parts > 0 ? r.at(k).partEnd[static_cast<std::size_t>(st.parts - 1)] : 0);
  const Micros partTarget = options_.part.count() * 1000;
  // Segments wholly older than the skip boundary may be left out of a delta update.
  std::int64_t skipped = 0;
  if (!skip.empty()) {
    while (first + skipped < k && end - r.StartOf(first + skipped + 1) >= 6 * r.target) ++skipped;
  }
  // Chosen so that media time window_·targetMicros_, the edge at start-up, is dated wallStart_.
  const auto mediaZero = wallStart_ - std::chrono::microseconds(window_ * targetMicros_);

  std::string out;
  auto emit = [&out](std::string_view line) {
    out.append(line);
    out.push_back('\n');
  };
  emit("#EXTM3U");
  // Version 10 only for _HLS_skip=v2.
  emit(fmt::format("#EXT-X-VERSION:{}", skip == "v2" ? 10 : 9));
  emit(fmt::format("#EXT-X-TARGETDURATION:{}", r.target / 1'000'000));
  emit(fmt::format("#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK={},CAN-SKIP-UNTIL={}",
                   seconds(3 * partTarget, 3), seconds(6 * r.target, 1)));
  emit(fmt::format("#EXT-X-PART-INF:PART-TARGET={}", seconds(partTarget, 3)));
  emit(fmt::format("#EXT-X-MEDIA-SEQUENCE:{}", first));
  // Counts the loop wraps at or before `first`.
  emit(fmt::format("#EXT-X-DISCONTINUITY-SEQUENCE:{}", first / n));
  for (const auto& line : r.header) emit(line);
  if (skipped > 0) emit(fmt::format("#EXT-X-SKIP:SKIPPED-SEGMENTS={}", skipped));

  // The opening of segment m: a discontinuity where the loop starts over, its date-time.
  auto open = [&](std::int64_t m) {
    if (m > first && m % n == 0) emit("#EXT-X-DISCONTINUITY");
    emit("#EXT-X-PROGRAM-DATE-TIME:" +
         formatDateTime(mediaZero + std::chrono::microseconds(r.StartOf(m))));
  };
  // Each part's duration is the difference of consecutive cumulative ends.
  auto parts = [&](std::int64_t m, int count) {
    const auto& seg = r.at(m);
    for (int j = 0; j < count; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const Micros d = seg.partEnd[u] - (j > 0 ? seg.partEnd[u - 1] : 0);
      emit(fmt::format("#EXT-X-PART:DURATION={},URI=\"{}\"{}", seconds(d, 5), PartName(m, j),
                       seg.parts[u].independent ? ",INDEPENDENT=YES" : ""));
    }
  };
  for (std::int64_t m = first + skipped; m < k; ++m) {
    open(m);
    const auto& seg = r.at(m);
    // Parts are listed for the segments within three target durations of the end.
    if (end - r.StartOf(m + 1) < 3 * r.target) parts(m, static_cast<int>(seg.parts.size()));
    emit(fmt::format("#EXTINF:{},", seconds(seg.partEnd.back(), 6)));
    emit(seg.uri);
  }
  // The segment being written appears only once one of its parts is out.
  if (st.parts > 0) {
    open(k);
    parts(k, st.parts);
  }
  // Always names a part that exists, since stateAt keeps st.parts below the segment's part count.
  emit(fmt::format("#EXT-X-PRELOAD-HINT:TYPE=PART,URI=\"{}\"", PartName(k, st.parts)));

  const fs::path dir = fs::path(r.path).parent_path();
  for (const auto& other : renditions_) {
    // Reports only the other renditions of the same master playlist.
    if (other.get() == &r || other->group != r.group) continue;
    const State o = stateAt(*other, elapsed);
    std::int64_t msn = o.segment;
    int part = o.parts - 1;
    // With no part out yet, the report names the previous segment's last part; at segment 0 there
    // is none, so no report.
    if (o.parts == 0) {
      if (msn == 0) continue;
      --msn;
      part = static_cast<int>(other->at(msn).parts.size()) - 1;
    }
    emit(fmt::format("#EXT-X-RENDITION-REPORT:URI=\"{}\",LAST-MSN={},LAST-PART={}",
                     fs::path(other->path).lexically_relative(dir).generic_string(), msn, part));
  }
  return out;
}

const LowLatency::Rendition* LowLatency::find(std::string_view path) const {
  for (const auto& r : renditions_) {
    if (r->path == path) return r.get();
  }
  return nullptr;
}

// The skip flag becomes "YES", so the returned text stays at version 9.
std::optional<std::string> LowLatency::PlaylistAt(std::string_view path,
                                                  std::chrono::microseconds elapsed,
                                                  bool skip) const {
  const Rendition* r = find(path);
  if (!r) return std::nullopt;
  return render(*r, elapsed.count(), skip ? "YES" : "");
}

namespace {

void refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(fmt::format("sample origin: {}\n", why), "text/plain");
}

}  // namespace

// Parses and checks _HLS_msn and _HLS_part, holds the request until the asked-for part is
// published, then renders at the instant of answering. Any other _HLS_skip value is treated as no
// skip.
void LowLatency::servePlaylist(
    const Rendition& r, const httplib::Request& req, httplib::Response& res,
    const std::function<bool(std::chrono::steady_clock::time_point)>& waitUntil) const {
  const Micros arrived = now();
  std::string skip = req.get_param_value("_HLS_skip");
  if (skip != "YES" && skip != "v2") skip.clear();
  const bool hasMsn = req.has_param("_HLS_msn"), hasPart = req.has_param("_HLS_part");
  if (hasPart && !hasMsn) return refuse(res, 400, "_HLS_part without _HLS_msn");
  if (hasMsn) {
    const auto msn = number<std::int64_t>(req.get_param_value("_HLS_msn"));
    // Part 0 is only a placeholder when _HLS_part is absent; below it becomes the segment's last
    // part.
    const auto part =
        hasPart ? number<int>(req.get_param_value("_HLS_part")) : std::optional<int>(0);
    if (!msn || *msn < 0 || !part || *part < 0) {
      return refuse(res, 400, "_HLS_msn and _HLS_part take non-negative integers");
    }
    const State st = stateAt(r, arrived);
    // The segment being written and the one after it may be waited for; anything further
    // is a client out of step.
    if (*msn > st.segment + 1) return refuse(res, 400, "_HLS_msn beyond the next two segments");
    std::int64_t k = *msn;
    int j = *part;
    // A part index at or past the count means the next segment's first part: with four parts,
    // _HLS_part=4 on msn 10 waits for part 0 of 11.
    const int count = static_cast<int>(r.at(k).parts.size());
    if (!hasPart) {
      j = count - 1;  // the segment is out with its last part
    } else if (j >= count) {
      ++k;  // past the segment's last part: the next segment's first
      j = 0;
    }
    Micros until = publishedAt(r, k, j);
    if (options_.ignoreBlock) until = arrived;
    // Holds at least three target durations plus kSlowHoldExtra from arrival, even when the part
    // is already out.
    if (options_.slowHold) {
      until = std::max(until, arrived + 3 * r.target + kSlowHoldExtra.count() * 1000);
    }
    // No wait when the part is already published; waitUntil returning false means the server is
    // stopping.
    if (until > arrived && !waitUntil(start_ + std::chrono::microseconds(until))) {
      return refuse(res, 503, "stopping");
    }
  }
  // Rendered at now(), not at arrival, so a held reply includes the part it waited for.
  std::string text = render(r, now(), skip);
  res.set_header("Cache-Control", "max-age=1");
  // Only blocking requests carry the held time, in microseconds.
  if (hasMsn) res.set_header(kHeldHeader, std::to_string(now() - arrived));
  res.set_content(std::move(text), "application/vnd.apple.mpegurl");
}

// Serves a part at once when it is already due; otherwise waits only for the part the preload hint
// names now, and refuses any other as not yet out.
void LowLatency::servePart(
    const Rendition& r, std::int64_t sequence, int index, httplib::Response& res,
    const std::function<bool(std::chrono::steady_clock::time_point)>& waitUntil) const {
  const auto& seg = r.at(sequence);
  // ReadPartName rules out a negative index, so only the upper bound is checked here.
  if (static_cast<std::size_t>(index) >= seg.parts.size()) return refuse(res, 404, "no such part");
  const Micros due = publishedAt(r, sequence, index);
  const Micros arrived = now();
  Micros released = due;
  if (arrived < due) {
    const State st = stateAt(r, arrived);
    // Only the part a preload hint names now is waited for.
    if (st.segment != sequence || st.parts != index) return refuse(res, 404, "part not yet out");
    if (options_.hint404) {
      res.set_header("X-Origin-Fault", "hint-404");
      return refuse(res, 404, "hinted part not yet out");
    }
    if (!waitUntil(start_ + std::chrono::microseconds(due))) return refuse(res, 503, "stopping");
    // A held request goes out when this thread wakes, a little after the due instant: that
    // is when the part really came out for it.
    released = std::max(due, now());
    res.set_header(kHeldHeader, std::to_string(released - arrived));
  }
  // The published header is the wall time of release, in milliseconds with three decimals.
  const auto published = wallStart_ + std::chrono::microseconds(released);
  res.set_header(kPublishedHeader,
                 fmt::format("{:.3f}", static_cast<double>(
                                           std::chrono::duration_cast<std::chrono::microseconds>(
                                               published.time_since_epoch())
                                               .count()) /
                                           1000.0));
  // The name carries the global segment number, so a given name always maps to the same bytes.
  res.set_header("Cache-Control", "public, max-age=86400");
  res.set_content(seg.parts[static_cast<std::size_t>(index)].bytes, "video/iso.segment");
}

// Returns false for requests it does not own, so the caller answers them as usual. A part request
// is served by the first rendition, in load order, whose playlist sits in the request's folder.
bool LowLatency::Handle(
    const httplib::Request& req, httplib::Response& res,
    const std::function<bool(std::chrono::steady_clock::time_point)>& waitUntil) const {
  if (const Rendition* r = find(req.path)) {
    servePlaylist(*r, req, res, waitUntil);
    return true;
  }
  const auto slash = req.path.rfind('/');
  if (slash == std::string::npos) return false;
  const auto name = ReadPartName(std::string_view(req.path).substr(slash + 1));
  if (!name) return false;
  const std::string_view dir = std::string_view(req.path).substr(0, slash);
  for (const auto& r : renditions_) {
    if (fs::path(r->path).parent_path().generic_string() == dir) {
      servePart(*r, name->first, name->second, res, waitUntil);
      return true;
    }
  }
  return false;
}

}  // namespace origin
