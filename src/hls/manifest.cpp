#include "hls/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/text.hpp"
#include "hls/cmcd_reporter.hpp"
#include "hls/lowlatency.hpp"
#include "hls/readers.hpp"
#include "hls/storage.hpp"
#include "hls/url.hpp"

namespace hls {

namespace {

// memmem's two-way search beats string_view::find on megabyte playlists.
bool contains(std::string_view text, std::string_view needle) {
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Whether the "STREAM-INF" at `pos` ends #EXT-X-STREAM-INF or #EXT-X-I-FRAME-STREAM-INF.
bool variantTagAt(std::string_view text, std::size_t pos) {
  if (text.compare(pos, 10, "STREAM-INF") != 0) return false;
  const std::string_view before = text.substr(0, pos);
  return before.ends_with("#EXT-X-") || before.ends_with("#EXT-X-I-FRAME-");
}

// What one pass over the text tells: whether it mentions #EXT-X-STREAM-INF or
// #EXT-X-I-FRAME-STREAM-INF anywhere, even inside a URI (a plain substring test, as
// players do), and otherwise how many line feeds it has, to size the segment list.
struct Survey {
  bool master = false;
  std::size_t lineFeeds = 0;
};

Survey survey(std::string_view text) {
  constexpr std::size_t kTag = 10;  // "STREAM-INF", the common end of both tags
  Survey out;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step. A tag candidate has an "S" and, nine bytes on, an "F"; playlist
  // text rarely has both, so the inner loop only leaves to check one. Line feeds are
  // counted in byte lanes, summed every 255 steps before a lane can overflow. The inner
  // loop makes no call, so its vectors stay in registers.
  const __m128i s = _mm_set1_epi8('S');
  const __m128i f = _mm_set1_epi8('F');
  const __m128i lf = _mm_set1_epi8('\n');
  __m128i sums = _mm_setzero_si128();
  while (i + 16 + kTag - 1 <= n) {
    const std::size_t steps = std::min<std::size_t>(255, (n - (kTag - 1) - i) / 16);
    __m128i lanes = _mm_setzero_si128();
    unsigned candidates = 0;
    std::size_t k = 0;
    for (; k < steps; ++k) {
      const char* q = p + i + k * 16;
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + kTag - 1));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(head, lf));
      candidates = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, s), _mm_cmpeq_epi8(tail, f))));
      if (candidates != 0) break;
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(lanes, _mm_setzero_si128()));
    if (candidates != 0) {
      const std::size_t block = i + k * 16;
      for (; candidates != 0; candidates &= candidates - 1) {
        if (variantTagAt(text, block + static_cast<std::size_t>(__builtin_ctz(candidates)))) {
          out.master = true;
          return out;
        }
      }
      i = block + 16;
    } else {
      i += steps * 16;
    }
  }
  out.lineFeeds = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                  static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') ++out.lineFeeds;
    if (p[i] == 'S' && i + kTag <= n && variantTagAt(text, i)) {
      out.master = true;
      return out;
    }
  }
  return out;
}

core::Error playlistTooLarge(std::int64_t maxBytes) {
  return core::Error(
      core::ErrorKind::kTooLarge,
      fmt::format("playlist larger than {} (--max-playlist-size)", core::FormatByteSize(maxBytes)));
}

// An upper bound on the segment count: each needs an #EXTINF line and a URI line. The
// untouched tail of the reservation is address space, never memory.
std::size_t maxSegments(std::size_t lineFeeds) { return lineFeeds / 2 + 1; }

Parsed<MediaPlaylist> readMedia(const std::string& url, std::string_view text,
                                std::size_t lineFeeds);
Parsed<MediaPlaylist> readMediaBody(const std::string& url, std::string body, std::size_t lineFeeds,
                                    std::size_t releaseStep);

}  // namespace

namespace {

/// The base for relative URIs is where the body came from, without the CMCD query that
/// was put on the request.
struct UnmarkedReader {
  PlaylistReader& reader;
  std::string_view sent;
  std::string_view asked;

  void operator()(net::BodyStart start) {
    start.finalUrl = cmcd::Reporter::Unmarked(start.finalUrl, sent, asked);
    reader(start);
  }
  void operator()(net::Chunk chunk) { reader(chunk); }
};

}  // namespace

Parser::Parser(std::chrono::nanoseconds timeout, std::map<std::string, std::string> headers,
               std::int64_t maxBytes, net::Habits habits)
    : timeout_(timeout),
      headers_(std::move(headers)),
      maxBytes_(maxBytes),
      client_(net::ClientOptions{.timeout = timeout,
                                 .verifyTls = true,
                                 .useEnvProxy = true,
                                 .habits = std::move(habits)}) {}

namespace {

core::Result<Playlists> playlistsFromAnswer(const core::Result<net::Response>& answer,
                                            PlaylistReader& reader, std::int64_t maxBytes) {
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200) {
    return core::Fail(core::ErrorKind::kHttp,
                      fmt::format("HTTP {}: {}", answer->status, answer->statusText));
  }
  if (answer->bodyError) {
    if (answer->bodyError->kind() == core::ErrorKind::kTooLarge) {
      return std::unexpected(playlistTooLarge(maxBytes));
    }
    return std::unexpected(core::Error::Wrap("reading manifest", *answer->bodyError));
  }
  return reader.Finish();
}

/// Decoded bytes, counted on their way to the reader; the client counts the wire.
struct Counted {
  UnmarkedReader& next;
  std::int64_t bytes = 0;
  void operator()(net::BodyStart start) { next(start); }
  void operator()(net::Chunk chunk) {
    bytes += static_cast<std::int64_t>(chunk.size());
    next(chunk);
  }
};

}  // namespace

struct PlaylistLoad::Sinks {
  Sinks(const std::string& url, std::int64_t maxBytes, std::string_view sent)
      : reader(url, maxBytes), unmarked{reader, sent, url}, counted{unmarked} {}
  PlaylistReader reader;
  UnmarkedReader unmarked;
  Counted counted;
};

PlaylistLoad::PlaylistLoad(const Parser& parser, const std::string& url, bool blocking)
    : parser_(parser), url_(url), blocking_(blocking) {
  request_.url = url;
  request_.headers.assign(parser.headers_.begin(), parser.headers_.end());
  if (parser.cmcd_) parser.cmcd_->Playlist(request_);
  // Relative URIs resolve against where a redirect led, as players do (RFC 3986 5.1.3).
  sinks_ = std::make_unique<Sinks>(url_, parser.maxBytes_, request_.url);
  request_.keepBody = false;
  request_.onChunk = sinks_->counted;
  request_.maxBodyBytes = parser.maxBytes_;
}

PlaylistLoad::~PlaylistLoad() = default;

core::Result<Playlists> PlaylistLoad::Finish(const core::Result<net::Response>& answer) {
  auto parsed = playlistsFromAnswer(answer, sinks_->reader, parser_.maxBytes_);
  if (!parsed) return parsed;
  auto stamp = [&](auto& playlist) {
    playlist.WireBytes = answer->bytes;
    playlist.BodyBytes = sinks_->counted.bytes;
  };
  if (parsed->master) stamp(*parsed->master);
  if (parsed->media) stamp(*parsed->media);
  if (parser_.cmcd_ && !blocking_) parser_.cmcd_->Loaded(url_, *parsed);
  return parsed;
}

core::Result<Playlists> Parser::FetchAndParse(const core::Context& ctx, const std::string& url) {
  PlaylistLoad load(*this, url);
  return load.Finish(client_.Get(ctx, load.request()));
}

core::Result<std::shared_ptr<MediaPlaylist>> Parser::FetchMedia(const core::Context& ctx,
                                                                const std::string& url) {
  auto p = FetchAndParse(ctx, url);
  if (!p) return std::unexpected(p.error());
  if (!p->media) return core::Fail("URL is a master playlist, not a media playlist");
  return p->media;
}

namespace {

core::Result<Playlists> finish(Parsed<MasterPlaylist> m) {
  if (m.error) return std::unexpected(*m.error);
  return Playlists{std::make_shared<MasterPlaylist>(std::move(m.playlist)), nullptr};
}

core::Result<Playlists> finish(Parsed<MediaPlaylist> m) {
  if (m.error) return std::unexpected(*m.error);
  return Playlists{nullptr, std::make_shared<MediaPlaylist>(std::move(m.playlist))};
}

core::Status checkHeader(std::string_view text) {
  if (!contains(text, "#EXTM3U")) {
    return core::Fail(core::ErrorKind::kParse, "invalid M3U8: missing #EXTM3U header");
  }
  return {};
}

}  // namespace

core::Result<Playlists> Parser::Parse(const std::string& url, std::string_view text) const {
  if (auto ok = checkHeader(text); !ok) return std::unexpected(ok.error());
  const Survey s = survey(text);
  if (s.master) return finish(parseMaster(url, text));
  return finish(readMedia(url, text, s.lineFeeds));
}

core::Result<Playlists> Parser::ParseBody(const std::string& url, std::string body) const {
  if (auto ok = checkHeader(body); !ok) return std::unexpected(ok.error());
  const Survey s = survey(body);
  if (s.master) return finish(parseMaster(url, body));
  return finish(readMediaBody(url, std::move(body), s.lineFeeds, kReleaseStep));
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

namespace {

// The master playlist's rules, one line at a time.
class MasterReader {
 public:
  /// `url` is the playlist's own, as asked for; relative URIs resolve against `base`.
  MasterReader(const std::string& url, const std::string& base) : base_(base) {
    out_.playlist.URL = url;
    if (base != url) out_.playlist.FinalURL = base;
  }

  void Line(std::string_view line) {
    MasterPlaylist& pl = out_.playlist;
    if (line.empty()) return;
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      pending_ = parseStreamInf(line);
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      Rendition r = parseMedia(line);
      if (r.Type == "AUDIO" || r.Type == "SUBTITLES") {
        r.URI = base_.Resolve(r.URI);
        memory_ += sizeof(Rendition) + line.size() + r.URI.size();
        (r.Type == "AUDIO" ? pl.Audio : pl.Subtitle).push_back(std::move(r));
      }
    } else if (line.front() == '#') {
      return;
    } else if (pending_) {
      pending_->URL = base_.Resolve(line);
      // The variant's text is at most its tag line, and its URL.
      memory_ += sizeof(Variant) + kStreamInfMax + pending_->URL.size();
      pl.Variants.push_back(std::move(*pending_));
      pending_.reset();
    }
  }

  Parsed<MasterPlaylist> Finish(std::optional<core::Error> error) && {
    out_.error = std::move(error);
    return std::move(out_);
  }

  /// About what the records hold so far, in bytes.
  std::size_t MemoryUsed() const { return memory_; }

 private:
  // Room allowed for the text a variant keeps of its tag (codecs, names, resolution).
  static constexpr std::size_t kStreamInfMax = 256;

  std::size_t memory_ = 0;
  UrlResolver base_;
  Parsed<MasterPlaylist> out_;
  std::optional<Variant> pending_;
};

}  // namespace

Parsed<MasterPlaylist> parseMaster(const std::string& url, std::string_view text) {
  MasterReader reader(url, url);
  LineReader lines(text);
  while (auto next = lines.Next()) reader.Line(*next);
  return std::move(reader).Finish(lines.error());
}

namespace {

// Prefix tests against literal tags: the length is a constant, so the comparison compiles
// to a few word compares instead of a call.
template <std::size_t N>
bool hasPrefix(std::string_view line, const char (&tag)[N]) {
  return line.size() >= N - 1 && std::memcmp(line.data(), tag, N - 1) == 0;
}

// The value after `tag` when the line starts with it.
template <std::size_t N>
std::optional<std::string_view> tagValue(std::string_view line, const char (&tag)[N]) {
  if (!hasPrefix(line, tag)) return std::nullopt;
  return std::string_view(line.data() + (N - 1), line.size() - (N - 1));
}

// One forward pass over a media playlist. Records are built in place at the back of the
// list; the text they keep is copied into the storage's arena, so a segment costs no heap
// block of its own and the playlist does not hold on to its text.
class MediaReader {
 public:
  /// `reserve`: an upper bound on the segment count (a guess only costs growing later).
  /// `url` is the playlist's own, as asked for; relative URIs resolve against `base`.
  MediaReader(const std::string& url, const std::string& base,
              std::shared_ptr<PlaylistStorage> storage, std::size_t reserve)
      : base_(base), storage_(std::move(storage)) {
    out_.playlist.URL = url;
    if (base != url) out_.playlist.FinalURL = base;
    pl().Segments.reserve(reserve);
  }

  /// Reads all of `text`. With a `releaseStep`, the pages of text it has read go back to
  /// the system every `releaseStep` bytes: for text that nothing else will read again, so
  /// that the text and the records it becomes are not both in memory at the end.
  Parsed<MediaPlaylist> Run(std::string_view text, std::size_t releaseStep = 0) &&;

  /// One trimmed line; lines come in order, from text or as a body arrives.
  void Line(std::string_view line) {
    if (line.empty()) return;
    if (line.front() != '#') {
      if (pending_) uri(line);
      return;
    }
    if (line.size() < 8 || !hasPrefix(line, "#EXT")) return;
    if (line[4] == 'I') {
      if (auto value = tagValue(line, "#EXTINF:")) extinf(*value);
    } else if (hasPrefix(line, "#EXT-X-")) {
      tag(line);
    }
  }

  /// The records, and `error` (an over-long line) that ended the reading.
  Parsed<MediaPlaylist> Finish(std::optional<core::Error> error) &&;

  /// What the records hold so far, in bytes.
  std::size_t MemoryUsed() const {
    const MediaPlaylist& p = out_.playlist;
    return p.Segments.size() * sizeof(Segment) + storage_->ArenaUsed() +
           p.Parts.size() * sizeof(Part) + p.PreloadHints.size() * sizeof(PreloadHint) +
           p.RenditionReports.size() * sizeof(RenditionReport) + warningBytes_;
  }

 private:
  // Problems past this many are counted, not listed: a playlist of nothing but bad tags
  // must not grow the list without bound.
  static constexpr std::size_t kMaxWarnings = 20;

  Text keep(std::string_view s) { return Text::Borrow(storage_->Copy(s)); }
  // An absolute URL for a URI of the playlist, kept in the storage.
  Text resolve(std::string_view uri) {
    const std::string_view url =
        base_.ResolveInto(uri, [this](std::size_t n) { return storage_->Allocate(n); });
    return url.data() == uri.data() ? keep(url) : Text::Borrow(url);
  }
  void warn(std::string message);
  void serverControl(std::string_view attrs);
  void partInf(std::string_view attrs);
  void part(std::string_view attrs);
  void preloadHint(std::string_view attrs);
  void renditionReport(std::string_view attrs);
  void skip(std::string_view attrs);
  void checkParts();
  void extinf(std::string_view value);
  void uri(std::string_view line);
  void tag(std::string_view line);
  void key(std::string_view line);
  void map(std::string_view line);
  const char* releaseUpTo(const char* from, const char* end);

  MediaPlaylist& pl() { return out_.playlist; }
  Segment& current() { return out_.playlist.Segments.back(); }

  UrlResolver base_;
  std::shared_ptr<PlaylistStorage> storage_;
  Parsed<MediaPlaylist> out_;

  const SegmentKey* key_ = nullptr;
  const InitSegment* map_ = nullptr;
  // The tags that made key_ and map_, copied: a repeat reuses the record.
  std::string_view keyLine_;
  std::string_view mapLine_;
  // The last URI line (copied: the text it came from may be gone) and its URL: byte-range
  // playlists name one file many times in a row.
  std::string lastUri_;
  Text lastUrl_;
  bool discontinuity_ = false;
  // The pending segment (after #EXTINF, before its URI) is the back of the list, removed
  // again if its URI never comes.
  bool pending_ = false;
  // A date-time seen before #EXTINF belongs to the segment that #EXTINF opens: packagers
  // commonly write it first, and HLS allows it anywhere before the URI.
  Optional<TimePoint> nextDateTime_;
  std::int64_t n_ = 0;
  // Parts listed so far for segment n_ (the next URI's).
  std::int32_t partsOfNext_ = 0;
  bool partBeforeInfWarned_ = false;
  std::size_t warningBytes_ = 0;
  std::size_t warningsDropped_ = 0;
};

Parsed<MediaPlaylist> MediaReader::Run(std::string_view text, std::size_t releaseStep) && {
  const char* released = text.data();  // text before this is no longer read
  LineReader lines(text);
  while (auto next = lines.Next()) {
    const std::string_view line = *next;
    if (releaseStep != 0 && static_cast<std::size_t>(line.data() - released) >= releaseStep) {
      released = releaseUpTo(released, line.data());
    }
    Line(line);
  }
  return std::move(*this).Finish(lines.error());
}

Parsed<MediaPlaylist> MediaReader::Finish(std::optional<core::Error> error) && {
  if (pending_) pl().Segments.pop_back();
  checkParts();
  if (warningsDropped_ > 0) {
    pl().Warnings.push_back(fmt::format("{} more problems not listed", warningsDropped_));
  }
  out_.error = std::move(error);
  pl().Storage = std::move(storage_);
  return std::move(out_);
}

// Gives the whole pages of [from, end) back; returns where the next release starts.
const char* MediaReader::releaseUpTo(const char* from, const char* end) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Whole pages inside the text only: the bytes around it belong to the allocator.
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(end) & ~(kPage - 1);
  if (hi > lo) {
    // Read text becomes zero pages; nothing reads it again. A refusal only costs memory.
    (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
    return reinterpret_cast<const char*>(hi);
  }
#else
  (void)end;
#endif
  return from;
}

void MediaReader::extinf(std::string_view value) {
  if (pending_) {
    current() = Segment{};
  } else {
    pl().Segments.emplace_back();
    pending_ = true;
  }
  Segment& seg = current();
  seg.Sequence = n_;
  seg.Discontinuity = discontinuity_;
  // A duration is a few characters: a plain loop finds its comma sooner than memchr.
  std::size_t comma = 0;
  while (comma < value.size() && value[comma] != ',') ++comma;
  if (comma < value.size()) {
    seg.Duration = parseFloat(value.substr(0, comma));
    const std::string_view title = trimSpace(value.substr(comma + 1));
    if (!title.empty()) seg.Title = keep(title);
  } else {
    seg.Duration = parseFloat(value);
  }
  seg.Key = SharedRef<const SegmentKey>(key_);
  seg.Map = SharedRef<const InitSegment>(map_);
  seg.ProgramDateTime = nextDateTime_;
  nextDateTime_.reset();
  discontinuity_ = false;
}

// Whether a URI line repeats the last one. Names that differ mostly differ near their end
// (part-00041.ts, part-00042.ts), so the last eight bytes are compared first.
bool sameLine(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    if (x != y) return false;
  }
  return a == b;
}

void MediaReader::uri(std::string_view line) {
  Segment& seg = current();
  if (sameLine(line, lastUri_)) {
    seg.URL = lastUrl_;
  } else {
    const std::string_view url =
        base_.ResolveInto(line, [this](std::size_t n) { return storage_->Allocate(n); });
    seg.URL = url.data() == line.data() ? keep(line) : Text::Borrow(url);
    lastUri_.assign(line);
    lastUrl_ = seg.URL;
  }
  pending_ = false;
  // Wraps like the counter it models instead of overflowing on absurd sequences.
  n_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(n_) + 1);
  partsOfNext_ = 0;
}

// Every tag below has its own prefix, so dispatching on a letter first keeps the rules'
// meaning while sparing a dozen comparisons per line.
void MediaReader::tag(std::string_view line) {
  switch (line[7]) {
    case 'B':
      if (auto v = tagValue(line, "#EXT-X-BYTERANGE:"); v && pending_) {
        current().ByteRange = parseByteRange(*v);
      }
      break;
    case 'P':
      if (auto v = tagValue(line, "#EXT-X-PROGRAM-DATE-TIME:")) {
        const Optional<TimePoint> t = parseDateTime(*v);
        if (pending_) {
          current().ProgramDateTime = t;
        } else {
          nextDateTime_ = t;
        }
      } else if (auto pt = tagValue(line, "#EXT-X-PLAYLIST-TYPE:")) {
        pl().PlaylistTypeRaw = std::string(*pt);
        if (*pt == "VOD") pl().Type = kVod;
        if (*pt == "EVENT") pl().Type = kEvent;
      } else if (auto pa = tagValue(line, "#EXT-X-PART:")) {
        part(*pa);
      } else if (auto inf = tagValue(line, "#EXT-X-PART-INF:")) {
        partInf(*inf);
      } else if (auto hint = tagValue(line, "#EXT-X-PRELOAD-HINT:")) {
        preloadHint(*hint);
      }
      break;
    case 'S':
      if (auto a = tagValue(line, "#EXT-X-SERVER-CONTROL:")) {
        serverControl(*a);
      } else if (auto sk = tagValue(line, "#EXT-X-SKIP:")) {
        skip(*sk);
      }
      break;
    case 'R':
      if (auto a = tagValue(line, "#EXT-X-RENDITION-REPORT:")) renditionReport(*a);
      break;
    case 'T':
      if (auto v = tagValue(line, "#EXT-X-TARGETDURATION:")) pl().TargetDuration = parseFloat(*v);
      break;
    case 'M':
      if (auto v = tagValue(line, "#EXT-X-MEDIA-SEQUENCE:")) {
        n_ = parseInt(*v);
        pl().MediaSequence = n_;
      } else if (hasPrefix(line, "#EXT-X-MAP:")) {
        map(line);
      }
      break;
    case 'D':
      if (auto v = tagValue(line, "#EXT-X-DISCONTINUITY-SEQUENCE:")) {
        pl().DiscontinuitySeq = parseInt(*v);
      } else if (line == "#EXT-X-DISCONTINUITY") {
        ++pl().Discontinuities;
        discontinuity_ = true;
      }
      break;
    case 'E':
      if (line == "#EXT-X-ENDLIST") {
        pl().EndList = true;
        if (pl().Type == kLive) pl().Type = kVod;
      }
      break;
    case 'I':
      if (line == "#EXT-X-I-FRAMES-ONLY") pl().IFramesOnly = true;
      break;
    case 'K':
      if (hasPrefix(line, "#EXT-X-KEY:")) key(line);
      break;
    default:
      break;
  }
}

// A tag written again word for word (some packagers repeat the key before every segment)
// names the same key: the record is shared instead of made again.
void MediaReader::key(std::string_view line) {
  if (key_ != nullptr && line == keyLine_) return;
  SegmentKey& k = storage_->AddKey();
  forEachAttribute(line.substr(std::string_view("#EXT-X-KEY:").size()),
                   [&](std::string_view name, std::string_view value) {
                     if (name == "METHOD") k.Method = keep(value);
                     if (name == "URI") {
                       const std::string_view url = base_.ResolveInto(
                           value, [this](std::size_t n) { return storage_->Allocate(n); });
                       k.URI = url.data() == value.data() ? keep(url) : Text::Borrow(url);
                     }
                     if (name == "IV") k.IV = keep(value);
                   });
  key_ = &k;
  keyLine_ = storage_->Copy(line);
}

void MediaReader::map(std::string_view line) {
  if (map_ == nullptr || line != mapLine_) {
    std::optional<std::string_view> uri;
    std::optional<std::string_view> range;
    forEachAttribute(line.substr(std::string_view("#EXT-X-MAP:").size()),
                     [&](std::string_view name, std::string_view value) {
                       if (name == "URI") uri = value;
                       if (name == "BYTERANGE") range = value;
                     });
    InitSegment& m = storage_->AddMap();
    if (uri) m.URI = resolve(*uri);
    if (range) m.ByteRange = parseByteRange(*range);
    map_ = &m;
    mapLine_ = storage_->Copy(line);
  }
  // The playlist's first map shares the storage's ownership, like every record.
  if (!pl().InitSegment) pl().InitSegment = std::shared_ptr<const InitSegment>(storage_, map_);
}

void MediaReader::warn(std::string message) {
  if (pl().Warnings.size() >= kMaxWarnings) {
    ++warningsDropped_;
    return;
  }
  warningBytes_ += sizeof(std::string) + message.size();
  pl().Warnings.push_back(std::move(message));
}

void MediaReader::serverControl(std::string_view attrs) {
  pl().ServerControl = readServerControl(attrs);
}

void MediaReader::partInf(std::string_view attrs) { pl().PartTarget = readPartTarget(attrs); }

// A part belongs to the segment whose URI comes next: segment n_, even when that URI never
// comes (the segment being written).
void MediaReader::part(std::string_view attrs) {
  PartTag t = readPart(attrs);
  if (!t.uri) {
    warn(
        fmt::format("#EXT-X-PART without URI (part {} of segment {}): left out", partsOfNext_, n_));
    return;
  }
  if (!pl().PartTarget && !partBeforeInfWarned_) {
    // Once: a playlist that lists its parts before the tag lists all of them so.
    warn(fmt::format("#EXT-X-PART before #EXT-X-PART-INF (part {} of segment {})", partsOfNext_,
                     n_));
    partBeforeInfWarned_ = true;
  }
  Part& p = pl().Parts.emplace_back(t.part);
  p.Sequence = n_;
  p.Index = partsOfNext_++;
  p.URL = resolve(*t.uri);
  if (p.ByteRange && !t.rangeHasOffset && pl().Parts.size() > 1) {
    const Part& before = pl().Parts[pl().Parts.size() - 2];
    // An absurd range that would overflow is left at offset 0, as if no offset followed.
    if (before.ByteRange && before.URL == p.URL &&
        __builtin_add_overflow(before.ByteRange->Offset, before.ByteRange->Length,
                               &p.ByteRange->Offset)) {
      p.ByteRange->Offset = 0;
    }
  }
}

void MediaReader::preloadHint(std::string_view attrs) {
  HintTag t = readPreloadHint(attrs);
  if (!t.known) return;  // a type of a later protocol version: clients pass over it
  if (!t.uri) {
    warn(fmt::format("#EXT-X-PRELOAD-HINT without URI (TYPE={}): left out", t.type));
    return;
  }
  PreloadHint& h = pl().PreloadHints.emplace_back(t.hint);
  h.URL = resolve(*t.uri);
  h.Sequence = n_;
  h.Index = partsOfNext_;
}

void MediaReader::renditionReport(std::string_view attrs) {
  ReportTag t = readRenditionReport(attrs);
  if (!t.uri) {
    warn("#EXT-X-RENDITION-REPORT without URI: left out");
    return;
  }
  if (partWithoutSequence(t)) {
    warn(
        fmt::format("rendition report \"{}\" names a part without its segment (_HLS_part without "
                    "_HLS_msn): its LAST-PART is left out",
                    *t.uri));
    t.report.LastPart.reset();
  }
  RenditionReport& r = pl().RenditionReports.emplace_back(t.report);
  r.URL = resolve(*t.uri);
}

// The skipped segments come before every listed one: the numbering resumes after them.
void MediaReader::skip(std::string_view attrs) {
  const SkipTag t = readSkip(attrs);
  if (!t.skipped) {
    warn("#EXT-X-SKIP without a valid SKIPPED-SEGMENTS: left out");
    return;
  }
  if (pl().Skip || !pl().Segments.empty() || !pl().Parts.empty()) {
    warn("#EXT-X-SKIP after the first segment or a second one: left out");
    return;
  }
  pl().Skip = DeltaSkip{*t.skipped, keep(t.removedDateRanges)};
  n_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(n_) +
                                 static_cast<std::uint64_t>(*t.skipped));
}

// Durations are checked once the whole text is read: #EXT-X-PART-INF may come late.
void MediaReader::checkParts() {
  const double target = pl().PartTarget.value_or(0);
  if (target <= 0) return;
  for (const Part& p : pl().Parts) {
    if (p.Duration > target) {
      warn(
          fmt::format("part {} of segment {} lasts {:.3f}s, longer than the part target of {:.3f}s",
                      p.Index, p.Sequence, p.Duration, target));
    }
  }
}

// Arena room for the text the records build or copy: resolved URLs are at most a base
// directory longer than their line, and only the touched part of it is ever memory.
std::size_t arenaHint(std::size_t textBytes) { return textBytes + 4096; }

Parsed<MediaPlaylist> readMedia(const std::string& url, std::string_view text,
                                std::size_t lineFeeds) {
  return MediaReader(url, url, std::make_shared<PlaylistStorage>(arenaHint(text.size())),
                     maxSegments(lineFeeds))
      .Run(text);
}

Parsed<MediaPlaylist> readMediaBody(const std::string& url, std::string body, std::size_t lineFeeds,
                                    std::size_t releaseStep) {
  return MediaReader(url, url, std::make_shared<PlaylistStorage>(arenaHint(body.size())),
                     maxSegments(lineFeeds))
      .Run(body, releaseStep);
}

// What the body has shown so far of the two facts that need the whole text: whether
// "#EXTM3U" appears anywhere, and whether a variant tag does (then it is a master
// playlist). Each chunk is searched, and so is a window over each seam between chunks,
// since a match may straddle one.
class TextFacts {
 public:
  void Scan(std::string_view chunk) {
    if (header_ && master_) return;
    // A match that straddles the seam has at most kSeam bytes on either side.
    char window[2 * kSeam];
    const std::size_t head = std::min(chunk.size(), kSeam);
    std::memcpy(window, tail_, tailSize_);
    std::memcpy(window + tailSize_, chunk.data(), head);
    look(std::string_view(window, tailSize_ + head));
    look(chunk);
    keepTail(chunk);
  }
  bool header() const { return header_; }
  bool master() const { return master_; }

 private:
  // "#EXT-X-I-FRAME-STREAM-INF" is the longest text looked for, 25 bytes.
  static constexpr std::size_t kSeam = 24;

  void look(std::string_view text) {
    if (!header_ && contains(text, "#EXTM3U")) header_ = true;
    if (!master_ && survey(text).master) master_ = true;
  }
  void keepTail(std::string_view chunk) {
    if (chunk.size() >= kSeam) {
      std::memcpy(tail_, chunk.data() + chunk.size() - kSeam, kSeam);
      tailSize_ = kSeam;
      return;
    }
    const std::size_t keep = std::min(tailSize_, kSeam - chunk.size());
    std::memmove(tail_, tail_ + tailSize_ - keep, keep);
    std::memcpy(tail_ + keep, chunk.data(), chunk.size());
    tailSize_ = keep + chunk.size();
  }

  bool header_ = false;
  bool master_ = false;
  char tail_[kSeam] = {};
  std::size_t tailSize_ = 0;
};

// A segment takes at least "#EXTINF:" and a one-byte URI, each with its line feed.
constexpr std::size_t kMinSegmentBytes = 11;
// The most segments one chunk from the client can hold (its read size is 100 KiB).
constexpr std::size_t kChunkSegments = (std::size_t{100} << 10) / kMinSegmentBytes + 1;

}  // namespace

// Both readers take every line: which one's records are kept is known only at the end,
// and on a media playlist the master rules cost a few compares a line.
struct PlaylistReader::State {
  State(std::string u, std::int64_t limit)
      : url(std::move(u)),
        base(url),
        maxBytes(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))),
        master(url, base) {}

  /// Relative URIs resolve against where the body came from: after a redirect, the edge
  /// the playlist was served by. Told before any line is read.
  void servedFrom(std::string_view finalUrl) {
    if (finalUrl.empty() || finalUrl == base) return;
    base = std::string(finalUrl);
    master = MasterReader(url, base);
  }

  MediaReader& media() {
    if (!mediaReader) sized(0);
    return *mediaReader;
  }
  void sized(std::int64_t announced) {
    const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(announced, 0));
    // The most segments the text could hold, and no more than the limit lets the records
    // take, so the list is never copied to grow: address space, touched only as used.
    std::size_t segments = announced > 0 ? bytes / kMinSegmentBytes + 1 : 0;
    if (maxBytes > 0) {
      // The limit is checked once a chunk, so a chunk's worth of segments may pass it.
      const std::size_t cap = maxBytes / sizeof(Segment) + kChunkSegments;
      segments = announced > 0 ? std::min(segments, cap) : cap;
    }
    mediaReader.emplace(url, base, std::make_shared<PlaylistStorage>(arenaHint(bytes)), segments);
  }
  std::size_t memoryUsed() const {
    return master.MemoryUsed() + (mediaReader ? mediaReader->MemoryUsed() : 0);
  }
  void line(std::string_view raw) {
    ++lineNo;
    const std::string_view line = trimSpace(raw);
    media().Line(line);
    master.Line(line);
  }
  void tooLong() { error = lineTooLong(lineNo + 1); }
  void feed(std::string_view data);
  void split(std::string_view data);

  std::string url;
  std::string base;      // what relative URIs resolve against
  std::size_t maxBytes;  // 0: no limit
  /// The records passed maxBytes: nothing more is read.
  bool overLimit = false;
  TextFacts facts;
  MasterReader master;
  std::optional<MediaReader> mediaReader;
  std::string carry;  // the start of a line cut by the end of the last chunk
  std::size_t lineNo = 0;
  std::optional<core::Error> error;
};

void PlaylistReader::State::feed(std::string_view data) {
  if (overLimit) return;
  facts.Scan(data);
  // After an over-long line only the text facts are still looked for, as Parse does.
  if (error) return;
  split(data);
  // Records can take several times the text they come from (a 26-byte segment is a
  // 96-byte record): they are held to the same limit, checked once a chunk.
  if (maxBytes > 0 && memoryUsed() > maxBytes) overLimit = true;
}

void PlaylistReader::State::split(std::string_view data) {
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    const char* nl = findLineFeed(p, end);
    const auto len = static_cast<std::size_t>(nl - p);
    if (carry.size() + len > kMaxLine) return tooLong();
    if (nl == end) {
      carry.append(p, len);
      return;
    }
    if (carry.empty()) {
      line(std::string_view(p, len));
    } else {
      carry.append(p, len);
      line(carry);
      carry.clear();
    }
    p = nl + 1;
  }
}

PlaylistReader::PlaylistReader(std::string url, std::int64_t maxBytes)
    : s_(std::make_unique<State>(std::move(url), maxBytes)) {}

PlaylistReader::~PlaylistReader() = default;

void PlaylistReader::operator()(net::BodyStart start) {
  s_->servedFrom(start.finalUrl);
  if (!s_->mediaReader) s_->sized(start.announcedBytes);
}

void PlaylistReader::operator()(net::Chunk chunk) {
  s_->feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
}

core::Result<Playlists> PlaylistReader::Finish() {
  State& s = *s_;
  if (s.overLimit) return std::unexpected(playlistTooLarge(static_cast<std::int64_t>(s.maxBytes)));
  if (!s.facts.header()) {
    return core::Fail(core::ErrorKind::kParse, "invalid M3U8: missing #EXTM3U header");
  }
  // The last line may have had no line feed.
  if (!s.error && !s.carry.empty()) s.line(s.carry);
  if (s.facts.master()) return finish(std::move(s.master).Finish(s.error));
  return finish(std::move(s.media()).Finish(s.error));
}

Parsed<MediaPlaylist> parseMediaPlaylist(const std::string& url, std::string_view text) {
  return readMedia(url, text, survey(text).lineFeeds);
}

Parsed<MediaPlaylist> parseMediaBody(const std::string& url, std::string body,
                                     std::size_t releaseStep) {
  const std::size_t lineFeeds = survey(body).lineFeeds;
  return readMediaBody(url, std::move(body), lineFeeds, releaseStep);
}

}  // namespace hls
