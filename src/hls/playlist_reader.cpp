#include "hls/playlist_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/text.hpp"
#include "hls/media_reader.hpp"
#include "hls/readers.hpp"
#include "hls/survey.hpp"

namespace hls {

namespace {

// A segment takes at least "#EXTINF:" and a one-byte URI, each with its line feed.
constexpr std::size_t kMinSegmentBytes = 11;
// The most segments one chunk from the client can hold (its read size is 100 KiB).
constexpr std::size_t kChunkSegments = (std::size_t{100} << 10) / kMinSegmentBytes + 1;

// Gives the whole pages of [from, end) back; returns where the next release starts.
const char* releaseUpTo(const char* from, const char* end) {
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

core::Result<Playlists> playlistsOf(Parsed<MasterPlaylist> m) {
  if (m.error) return std::unexpected(*m.error);
  return Playlists{std::make_shared<MasterPlaylist>(std::move(m.playlist)), nullptr};
}

core::Result<Playlists> playlistsOf(Parsed<MediaPlaylist> m) {
  if (m.error) return std::unexpected(*m.error);
  return Playlists{nullptr, std::make_shared<MediaPlaylist>(std::move(m.playlist))};
}

}  // namespace

core::Error PlaylistTooLarge(std::int64_t maxBytes) {
  return core::Error(
      core::ErrorKind::kTooLarge,
      fmt::format("playlist larger than {} (--max-playlist-size)", core::FormatByteSize(maxBytes)));
}

// A body as it arrives goes to both readers: which one's records are kept is known only at
// the end, and on a media playlist the master rules cost a few compares a line. A text read
// whole is surveyed first, so only the reader it needs takes its lines.
struct PlaylistReader::State {
  State(std::string u, std::int64_t limit)
      : url(std::move(u)),
        base(url),
        maxBytes(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))),
        master(url, base) {}

  /// Relative URIs resolve against where the body came from: after a redirect, the edge
  /// the playlist was served by. Told before any line is read.
  void ServedFrom(std::string_view finalUrl) {
    if (finalUrl.empty() || finalUrl == base) return;
    base = std::string(finalUrl);
    master = MasterReader(url, base);
  }

  MediaReader& Media() {
    if (!mediaReader) Sized(0);
    return *mediaReader;
  }
  void Sized(std::int64_t announced) {
    const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(announced, 0));
    // The most segments the text could hold, and no more than the limit lets the records
    // take, so the list is never copied to grow: address space, touched only as used.
    std::size_t segments = announced > 0 ? bytes / kMinSegmentBytes + 1 : 0;
    if (maxBytes > 0) {
      // The limit is checked once a chunk, so a chunk's worth of segments may pass it.
      const std::size_t cap = maxBytes / sizeof(Segment) + kChunkSegments;
      segments = announced > 0 ? std::min(segments, cap) : cap;
    }
    mediaReader.emplace(url, base, std::make_shared<PlaylistStorage>(ArenaHint(bytes)), segments);
  }
  std::size_t MemoryUsed() const {
    return master.MemoryUsed() + (mediaReader ? mediaReader->MemoryUsed() : 0);
  }
  void Line(std::string_view raw) {
    ++lineNo;
    const std::string_view line = TrimSpace(raw);
    if (toMedia) Media().Line(line);
    if (toMaster) master.Line(line);
  }
  void TooLong() { error = LineTooLong(lineNo + 1); }
  void Feed(std::string_view data) {
    if (overLimit) return;
    facts.Scan(data);
    Read(data);
  }
  void Whole(std::string_view text, std::size_t releaseStep);
  void Read(std::string_view data);
  void Split(std::string_view data);
  /// The last line may have had no line feed.
  void Ended() {
    if (!error && !carry.empty()) Line(carry);
  }
  core::Result<Playlists> Finish() {
    if (overLimit) return std::unexpected(PlaylistTooLarge(static_cast<std::int64_t>(maxBytes)));
    if (!facts.Header()) return std::unexpected(MissingHeader());
    Ended();
    if (facts.Master()) return playlistsOf(std::move(master).Finish(error));
    return playlistsOf(std::move(Media()).Finish(error));
  }

  std::string url;
  std::string base;      // what relative URIs resolve against
  std::size_t maxBytes;  // 0: no limit
  /// The records passed maxBytes: nothing more is read.
  bool overLimit = false;
  TextFacts facts;
  bool toMaster = true;
  bool toMedia = true;
  MasterReader master;
  std::optional<MediaReader> mediaReader;
  std::string carry;  // the start of a line cut by the end of the last chunk
  std::size_t lineNo = 0;
  std::optional<core::Error> error;
  // Read text before this goes back to the system every releaseStep bytes; null: kept.
  const char* released = nullptr;
  std::size_t releaseStep = 0;
};

void PlaylistReader::State::Whole(std::string_view text, std::size_t step) {
  const Survey s = SurveyText(text);
  facts.Know(HasHeader(text), s.master);
  if (toMaster && toMedia) {
    toMaster = s.master;
    toMedia = !s.master;
  }
  if (toMedia) {
    mediaReader.emplace(url, base, std::make_shared<PlaylistStorage>(ArenaHint(text.size())),
                        MaxSegments(s.lineFeeds));
  }
  if (step != 0) {
    released = text.data();
    releaseStep = step;
  }
  Read(text);
  released = nullptr;
}

void PlaylistReader::State::Read(std::string_view data) {
  // After an over-long line only the text facts are still looked for.
  if (error) return;
  Split(data);
  // Records can take several times the text they come from (a 26-byte segment is a
  // 96-byte record): they are held to the same limit, checked once a chunk.
  if (maxBytes > 0 && MemoryUsed() > maxBytes) overLimit = true;
}

void PlaylistReader::State::Split(std::string_view data) {
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    if (released != nullptr && static_cast<std::size_t>(p - released) >= releaseStep) {
      released = releaseUpTo(released, p);
    }
    const char* nl = FindLineFeed(p, end);
    const auto len = static_cast<std::size_t>(nl - p);
    if (carry.size() + len > kMaxLine) return TooLong();
    if (nl == end) {
      carry.append(p, len);
      return;
    }
    if (carry.empty()) {
      Line(std::string_view(p, len));
    } else {
      carry.append(p, len);
      Line(carry);
      carry.clear();
    }
    p = nl + 1;
  }
}

PlaylistReader::PlaylistReader(std::string url, std::int64_t maxBytes)
    : s_(std::make_unique<State>(std::move(url), maxBytes)) {}

PlaylistReader::~PlaylistReader() = default;

void PlaylistReader::operator()(net::BodyStart start) {
  s_->ServedFrom(start.finalUrl);
  if (!s_->mediaReader) s_->Sized(start.announcedBytes);
}

void PlaylistReader::operator()(net::Chunk chunk) {
  s_->Feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
}

core::Result<Playlists> PlaylistReader::Finish() { return s_->Finish(); }

namespace {

core::Result<Playlists> readWhole(const std::string& url, std::string_view text,
                                  std::size_t releaseStep) {
  PlaylistReader::State s(url, 0);
  s.Whole(text, releaseStep);
  return s.Finish();
}

}  // namespace

core::Result<Playlists> ReadText(const std::string& url, std::string_view text) {
  return readWhole(url, text, 0);
}

core::Result<Playlists> ReadBody(const std::string& url, std::string body) {
  return readWhole(url, body, kReleaseStep);
}

Parsed<MasterPlaylist> ParseMaster(const std::string& url, std::string_view text) {
  PlaylistReader::State s(url, 0);
  s.toMedia = false;
  s.Whole(text, 0);
  s.Ended();
  return std::move(s.master).Finish(s.error);
}

namespace {

Parsed<MediaPlaylist> readMedia(const std::string& url, std::string_view text,
                                std::size_t releaseStep) {
  PlaylistReader::State s(url, 0);
  s.toMaster = false;
  s.Whole(text, releaseStep);
  s.Ended();
  return std::move(s.Media()).Finish(s.error);
}

}  // namespace

Parsed<MediaPlaylist> ParseMediaPlaylist(const std::string& url, std::string_view text) {
  return readMedia(url, text, 0);
}

Parsed<MediaPlaylist> ParseMediaBody(const std::string& url, std::string body,
                                     std::size_t releaseStep) {
  return readMedia(url, body, releaseStep);
}

}  // namespace hls
