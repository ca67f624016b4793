/*
 * Simulates an HLS server for the player on a simulated clock. Open returns a master playlist with
 * one variant per configured bandwidth and an optional audio group. Load builds the requested
 * media playlist as it reads at the current time. Fetch logs each segment request, asks the timing
 * function how long it takes and whether it succeeds, and spends that time on the clock. Segment
 * URLs encode the variant and sequence, so a request can be mapped back to them.
 */
#include "play/simulation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace play {

namespace {

// The rate assumed for audio segments when throughput is computed, since only video has bandwidths
// of its own.
constexpr std::int64_t kAudioBandwidth = 128'000;

/// "v<variant>/<sequence>.ts" or "a/<sequence>.aac" back to its parts.
bool parseSegmentUrl(std::string_view url, std::size_t* variant, std::int64_t* sequence,
                     bool* audio) {
  *audio = url.starts_with("a/");
  // The sequence lies between the slash and the first dot after it.
  const std::size_t slash = url.find('/');
  const std::size_t dot = url.find('.', slash);
  if (slash == std::string_view::npos || dot == std::string_view::npos) return false;
  // The variant digits sit between the leading 'v' and the slash; a failed parse leaves the value
  // unchanged.
  if (!*audio) std::from_chars(url.data() + 1, url.data() + slash, *variant);
  std::from_chars(url.data() + slash + 1, url.data() + dot, *sequence);
  return true;
}

}  // namespace

SimSource::SimSource(SimStream stream, core::SimClock& clock, Timing timing)
    : stream_(std::move(stream)), clock_(clock), timing_(std::move(timing)) {}

core::Result<hls::Playlists> SimSource::Open() {
  // Each load is logged with the time it was requested, before the playlist time is spent.
  loads_.emplace_back("master.m3u8", now());
  spend(stream_.playlistSeconds);
  auto master = std::make_shared<hls::MasterPlaylist>();
  master->URL = "master.m3u8";
  for (std::size_t i = 0; i < stream_.bandwidths.size(); ++i) {
    hls::Variant v;
    v.Bandwidth = stream_.bandwidths[i];
    // Resolution carries a label that names the variant index.
    v.Resolution = fmt::format("v{}", i);
    v.URL = fmt::format("v{}.m3u8", i);
    if (stream_.audio) v.Audio = "aud";
    master->Variants.push_back(v);
  }
  if (stream_.audio) {
    master->Audio.push_back(hls::Rendition{.Type = "AUDIO",
                                           .GroupID = "aud",
                                           .Name = "main",
                                           .Language = "en",
                                           .Default = true,
                                           .Autoselect = true,
                                           .URI = "a.m3u8"});
  }
  return hls::Playlists{master, nullptr};
}

std::shared_ptr<hls::MediaPlaylist> SimSource::media(std::size_t variant, bool audio) const {
  auto m = std::make_shared<hls::MediaPlaylist>();
  const std::string dir = audio ? "a" : fmt::format("v{}", variant);
  const std::string ext = audio ? "aac" : "ts";
  // VOD lists the whole title, with a target duration of the longest segment rounded up: 5.5 s and
  // 6 s segments give 6.
  if (!stream_.live) {
    m->Type = hls::kVod;
    m->EndList = true;
    std::int64_t seq = 0;
    for (const Seconds d : stream_.durations) {
      hls::Segment s;
      s.Sequence = seq;
      s.Duration = d;
      s.URL = fmt::format("{}/{}.{}", dir, seq++, ext);
      m->Segments.push_back(s);
      m->TargetDuration = std::max(m->TargetDuration, std::ceil(d));
    }
    return m;
  }
  // A window that gains a segment every duration: at time 0 segments 0..window-1 exist.
  const Seconds d = stream_.durations.front();
  m->TargetDuration = std::ceil(d);
  const Seconds every = stream_.publishEvery > 0 ? stream_.publishEvery : d;
  // With a window of 3 and a segment every 4 s, at time 9 floor(2.25) = 2 gives a newest of 4 and
  // an oldest of 2. The 1e-9 keeps an exact multiple from rounding down to the previous segment.
  const auto newest = static_cast<std::int64_t>(std::floor(now() / every + 1e-9)) +
                      static_cast<std::int64_t>(stream_.window) - 1;
  const std::int64_t oldest =
      std::max<std::int64_t>(0, newest - static_cast<std::int64_t>(stream_.window) + 1);
  m->MediaSequence = oldest;
  for (std::int64_t seq = oldest; seq <= newest; ++seq) {
    hls::Segment s;
    s.Sequence = seq;
    s.Duration = d;
    s.URL = fmt::format("{}/{}.{}", dir, seq, ext);
    // A fixed base plus sequence times duration, so consecutive segments are exactly one duration
    // apart in every variant and reload.
    if (stream_.programDateTime) {
      s.ProgramDateTime = hls::TimePoint(
          std::chrono::nanoseconds(std::int64_t{1'700'000'000} * 1'000'000'000 +
                                   static_cast<std::int64_t>(static_cast<double>(seq) * d * 1e9)));
    }
    m->Segments.push_back(s);
  }
  return m;
}

core::Result<std::shared_ptr<const hls::MediaPlaylist>> SimSource::Load(const std::string& url) {
  loads_.emplace_back(url, now());
  std::size_t variant = 0;
  const bool audio = url == "a.m3u8";
  // "v2.m3u8" parses 2 after the 'v' and stops at the dot. Audio keeps variant 0, so the range
  // check passes.
  if (!audio) std::from_chars(url.data() + 1, url.data() + url.size(), variant);
  if (variant >= stream_.bandwidths.size()) return core::Fail("HTTP 404: Not Found");
  // The playlist as the server wrote it when the request arrived.
  auto m = media(variant, audio);
  m->URL = url;
  spend(stream_.playlistSeconds);
  return m;
}

Download SimSource::Fetch(const hls::Segment& segment, const output::PlaybackMark& mark) {
  SimRequest r;
  r.at = now();
  r.mark = mark;
  parseSegmentUrl(segment.URL.view(), &r.variant, &r.sequence, &r.audio);
  requests_.push_back(r);
  // The timing function sees the logged request and decides the duration and outcome.
  const SimFetch f = timing_(r);
  const Seconds before = now();
  spend(f.seconds);
  Download d;
  d.seconds = now() - before;
  // Cut short by the end of the run, as a real transfer would be.
  if (clock_.Ended() && d.seconds + 1e-9 < f.seconds) {
    d.cancelled = true;
    return d;
  }
  d.ok = f.ok;
  const std::int64_t bandwidth = r.audio ? kAudioBandwidth : stream_.bandwidths[r.variant];
  // Throughput from the bits the segment holds at its declared rate: a 4 s segment at 2,000,000
  // bit/s fetched in 2 s gives 4000 kbps. Zero download time leaves kbps at 0.
  if (d.seconds > 0) d.kbps = static_cast<double>(bandwidth) * segment.Duration / d.seconds / 1000;
  return d;
}

}  // namespace play
