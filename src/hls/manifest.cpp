#include "hls/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "hls/readers.hpp"
#include "hls/url.hpp"

namespace hls {

namespace {

// memmem's two-way search beats string_view::find on megabyte playlists.
bool contains(std::string_view text, std::string_view needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Any mention of #EXT-X-STREAM-INF or #EXT-X-I-FRAME-STREAM-INF, even inside a URI. Both
// end in "STREAM-INF", so one search finds candidates for either.
bool isMaster(std::string_view text) {
  static constexpr std::string_view kNeedle = "STREAM-INF";
  // Horspool skips about a needle length per probe on text that rarely matches.
  static const std::boyer_moore_horspool_searcher searcher(kNeedle.begin(), kNeedle.end());
  auto it = text.begin();
  while (true) {
    it = std::search(it, text.end(), searcher);
    if (it == text.end()) return false;
    const std::string_view before = text.substr(0, static_cast<std::size_t>(it - text.begin()));
    if (before.ends_with("#EXT-X-") || before.ends_with("#EXT-X-I-FRAME-")) return true;
    ++it;
  }
}

// An upper bound on the segment count (each needs an #EXTINF line and a URI line) that
// costs one vectorised pass; the untouched tail of the reservation is never faulted in.
std::size_t maxSegments(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) / 2 + 1;
}

}  // namespace

Parser::Parser(std::chrono::nanoseconds timeout, std::map<std::string, std::string> headers)
    : timeout_(timeout),
      headers_(std::move(headers)),
      client_(net::ClientOptions{.timeout = timeout, .verifyTls = true, .useEnvProxy = true}) {}

core::Result<std::string> Parser::fetch(const core::Context& ctx, const std::string& url) {
  net::Request req;
  req.url = url;
  req.headers.assign(headers_.begin(), headers_.end());
  auto resp = client_.Get(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status != 200) {
    return core::Fail(core::ErrorKind::kHttp,
                      fmt::format("HTTP {}: {}", resp->status, resp->statusText));
  }
  if (resp->bodyError)
    return std::unexpected(core::Error::Wrap("reading manifest", *resp->bodyError));
  return std::move(resp->body);
}

core::Result<Playlists> Parser::FetchAndParse(const core::Context& ctx, const std::string& url) {
  auto body = fetch(ctx, url);
  if (!body) return std::unexpected(body.error());
  // Relative URIs resolve against the URL asked for, not where a redirect led.
  return Parse(url, *body);
}

core::Result<std::shared_ptr<MediaPlaylist>> Parser::FetchMedia(const core::Context& ctx,
                                                                const std::string& url) {
  auto p = FetchAndParse(ctx, url);
  if (!p) return std::unexpected(p.error());
  if (!p->media) return core::Fail("URL is a master playlist, not a media playlist");
  return p->media;
}

core::Result<Playlists> Parser::Parse(const std::string& url, std::string_view text) const {
  if (!contains(text, "#EXTM3U")) {
    return core::Fail(core::ErrorKind::kParse, "invalid M3U8: missing #EXTM3U header");
  }
  // A plain substring test, as players do: any mention makes it a master playlist.
  if (isMaster(text)) {
    auto m = parseMaster(url, text);
    if (m.error) return std::unexpected(*m.error);
    return Playlists{std::make_shared<MasterPlaylist>(std::move(m.playlist)), nullptr};
  }
  auto m = parseMediaPlaylist(url, text);
  if (m.error) return std::unexpected(*m.error);
  return Playlists{nullptr, std::make_shared<MediaPlaylist>(std::move(m.playlist))};
}

Variant parseStreamInf(std::string_view line) {
  constexpr std::string_view kTag = "#EXT-X-STREAM-INF:";
  if (line.starts_with(kTag)) line.remove_prefix(kTag.size());
  const Attributes a = parseAttributes(line);
  Variant v;
  if (auto x = a.Get("BANDWIDTH")) v.Bandwidth = parseInt(*x);
  if (auto x = a.Get("AVERAGE-BANDWIDTH")) v.AvgBandwidth = parseInt(*x);
  if (auto x = a.Get("RESOLUTION")) {
    v.Resolution = std::string(*x);
    const auto first = x->find('x');
    if (first != std::string_view::npos && x->find('x', first + 1) == std::string_view::npos) {
      v.Width = parseInt(x->substr(0, first));
      v.Height = parseInt(x->substr(first + 1));
    }
  }
  v.Codecs = a.GetString("CODECS");
  v.Audio = a.GetString("AUDIO");
  v.Subtitles = a.GetString("SUBTITLES");
  v.Name = a.GetString("NAME");
  if (auto x = a.Get("FRAME-RATE")) v.FrameRate = parseFloat(*x);
  return v;
}

Rendition parseMedia(std::string_view line) {
  constexpr std::string_view kTag = "#EXT-X-MEDIA:";
  if (line.starts_with(kTag)) line.remove_prefix(kTag.size());
  const Attributes a = parseAttributes(line);
  Rendition r;
  r.Type = a.GetString("TYPE");
  r.GroupID = a.GetString("GROUP-ID");
  r.Name = a.GetString("NAME");
  r.Language = a.GetString("LANGUAGE");
  r.URI = a.GetString("URI");
  r.Default = a.Get("DEFAULT") == "YES";
  r.Autoselect = a.Get("AUTOSELECT") == "YES";
  return r;
}

Parsed<MasterPlaylist> parseMaster(const std::string& url, std::string_view text) {
  Parsed<MasterPlaylist> out;
  MasterPlaylist& pl = out.playlist;
  pl.URL = url;
  const UrlResolver base(url);
  std::optional<Variant> pending;
  LineReader lines(text);
  while (auto next = lines.Next()) {
    const std::string_view line = *next;
    if (line.empty()) continue;
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      pending = parseStreamInf(line);
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      Rendition r = parseMedia(line);
      if (r.Type == "AUDIO" || r.Type == "SUBTITLES") {
        r.URI = base.Resolve(r.URI);
        (r.Type == "AUDIO" ? pl.Audio : pl.Subtitle).push_back(std::move(r));
      }
    } else if (line.front() == '#') {
      continue;
    } else if (pending) {
      pending->URL = base.Resolve(line);
      pl.Variants.push_back(std::move(*pending));
      pending.reset();
    }
  }
  out.error = lines.error();
  return out;
}

Parsed<MediaPlaylist> parseMediaPlaylist(const std::string& url, std::string_view text) {
  Parsed<MediaPlaylist> out;
  MediaPlaylist& pl = out.playlist;
  pl.URL = url;
  pl.Segments.reserve(maxSegments(text));
  const UrlResolver base(url);

  std::shared_ptr<const SegmentKey> key;
  std::shared_ptr<const InitSegment> map;
  bool discontinuity = false;
  // The pending segment (after #EXTINF, before its URI) is built in place at the back
  // of the list and removed again if its URI never comes.
  bool pending = false;
  // A date-time seen before #EXTINF belongs to the segment that #EXTINF opens: packagers
  // commonly write it first, and HLS allows it anywhere before the URI.
  std::optional<TimePoint> nextDateTime;
  std::int64_t n = 0;

  auto tagValue = [](std::string_view line,
                     std::string_view tag) -> std::optional<std::string_view> {
    if (!line.starts_with(tag)) return std::nullopt;
    return line.substr(tag.size());
  };

  LineReader lines(text);
  while (auto next = lines.Next()) {
    const std::string_view line = *next;
    if (line.empty()) continue;
    if (line.front() != '#') {
      if (pending) {
        pl.Segments.back().URL = base.Resolve(line);
        pending = false;
        // Wraps like the counter it models instead of overflowing on absurd sequences.
        n = static_cast<std::int64_t>(static_cast<std::uint64_t>(n) + 1);
      }
      continue;
    }
    if (line.size() < 8 || !line.starts_with("#EXT")) continue;

    // Every tag below has its own prefix, so dispatching on a letter first keeps the
    // rules' meaning while sparing a dozen comparisons per line.
    if (line[4] == 'I') {
      auto value = tagValue(line, "#EXTINF:");
      if (!value) continue;
      if (pending) {
        pl.Segments.back() = Segment{};
      } else {
        pl.Segments.emplace_back();
        pending = true;
      }
      Segment& seg = pl.Segments.back();
      seg.Sequence = n;
      seg.Discontinuity = discontinuity;
      const auto comma = value->find(',');
      if (comma != std::string_view::npos) {
        seg.Duration = parseFloat(value->substr(0, comma));
        seg.Title = std::string(trimSpace(value->substr(comma + 1)));
      } else {
        seg.Duration = parseFloat(*value);
      }
      seg.Key = key;
      seg.Map = map;
      seg.ProgramDateTime = nextDateTime;
      nextDateTime.reset();
      discontinuity = false;
      continue;
    }
    if (!line.starts_with("#EXT-X-")) continue;
    switch (line[7]) {
      case 'B':
        if (auto v = tagValue(line, "#EXT-X-BYTERANGE:"); v && pending) {
          pl.Segments.back().ByteRange = parseByteRange(*v);
        }
        break;
      case 'P':
        if (auto v = tagValue(line, "#EXT-X-PROGRAM-DATE-TIME:")) {
          const auto t = parseDateTime(*v);
          if (pending) {
            pl.Segments.back().ProgramDateTime = t;
          } else {
            nextDateTime = t;
          }
        } else if (auto pt = tagValue(line, "#EXT-X-PLAYLIST-TYPE:")) {
          pl.PlaylistTypeRaw = std::string(*pt);
          if (*pt == "VOD") pl.Type = kVod;
          if (*pt == "EVENT") pl.Type = kEvent;
        }
        break;
      case 'T':
        if (auto v = tagValue(line, "#EXT-X-TARGETDURATION:")) pl.TargetDuration = parseFloat(*v);
        break;
      case 'M':
        if (auto v = tagValue(line, "#EXT-X-MEDIA-SEQUENCE:")) {
          n = parseInt(*v);
          pl.MediaSequence = n;
        } else if (line.starts_with("#EXT-X-MAP:")) {
          auto init = std::make_shared<const InitSegment>(parseMap(line, base));
          if (!pl.InitSegment) pl.InitSegment = init;
          map = std::move(init);
        }
        break;
      case 'D':
        if (auto v = tagValue(line, "#EXT-X-DISCONTINUITY-SEQUENCE:")) {
          pl.DiscontinuitySeq = parseInt(*v);
        } else if (line == "#EXT-X-DISCONTINUITY") {
          ++pl.Discontinuities;
          discontinuity = true;
        }
        break;
      case 'E':
        if (line == "#EXT-X-ENDLIST") {
          pl.EndList = true;
          if (pl.Type == kLive) pl.Type = kVod;
        }
        break;
      case 'I':
        if (line == "#EXT-X-I-FRAMES-ONLY") pl.IFramesOnly = true;
        break;
      case 'K':
        if (line.starts_with("#EXT-X-KEY:")) key = parseKey(line);
        break;
      default:
        break;
    }
  }
  if (pending) pl.Segments.pop_back();
  out.error = lines.error();
  return out;
}

}  // namespace hls
