#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hls/cmcd.hpp"
#include "hls/types.hpp"
#include "net/http_client.hpp"

namespace hls {
struct FetchResult;
struct Playlists;
}  // namespace hls

namespace hls::cmcd {

/// What the run's flags ask for: --cmcd and --cmcd-content-id.
struct Settings {
  Mode mode = Mode::kQuery;
  /// One per run: every request of the run carries it.
  std::string sessionID;
  std::string contentID;
};

/// Puts CMCD on a run's requests, as a player would: it learns the ladder and the media
/// playlists from the loader, and the throughput and the end of startup from the segment
/// fetches. The parser and the fetcher of one run share it; both are used from the run's
/// one thread.
class Reporter {
 public:
  /// `live`: the run follows a live stream (--live, monitor), so the stream type is known
  /// before the first media playlist tells it.
  Reporter(Settings settings, bool live);

  /// A playlist request: object type m.
  void Playlist(net::Request& request) const;
  /// What a playlist request at `url` brought: a ladder, or a media playlist whose
  /// segments the next requests will name.
  void Loaded(const std::string& url, const Playlists& loaded);
  /// A media segment request: object keys from its variant and duration, and the next
  /// segment of its playlist.
  void Segment(const hls::Segment& segment, net::Request& request) const;
  /// A media object request (segment, part, hint, key) at `url`, as Segment does it: the
  /// object is found by its sequence number and URL in the media playlists loaded so far.
  void Media(std::string_view url, std::int64_t sequence, double durationSec,
             net::Request& request) const;
  /// An initialisation section request: object type i.
  void Init(net::Request& request) const;
  /// A media segment's response: a whole body ends startup and enters the throughput.
  void Fetched(const FetchResult& result);

  /// The URL a response says it came from, without the query argument this reporter put
  /// on `sent` (the request for `asked`). After a redirect it is the new URL, unchanged.
  static std::string_view Unmarked(std::string_view servedFrom, std::string_view sent,
                                   std::string_view asked);

 private:
  /// What the master playlist says of one variant, and its media playlist as last loaded.
  struct Rendition {
    std::optional<std::int64_t> bitrateKbps;
    std::string objectType;
    std::shared_ptr<const MediaPlaylist> media;
  };

  Data common() const;
  void apply(Data data, net::Request& request) const;

  Settings settings_;
  std::string streamType_;
  std::optional<std::int64_t> topKbps_;
  std::map<std::string, Rendition, std::less<>> renditions_;  // by media playlist URL
  std::int64_t bytes_ = 0;
  std::int64_t downloadNs_ = 0;
  bool started_ = false;
};

/// The object type a variant's segments carry, from its CODECS (else its RESOLUTION):
/// "av" for video with audio, "v" for video alone (audio in a rendition of its own in
/// `master`), "a" for audio alone; empty when the variant does not tell.
std::string ObjectTypeOf(const MasterPlaylist& master, const Variant& variant);

/// Kbit/s rounded to the nearest 100, as throughput is reported.
std::int64_t RoundedThroughputKbps(std::int64_t bytes, std::int64_t nanoseconds);

}  // namespace hls::cmcd
