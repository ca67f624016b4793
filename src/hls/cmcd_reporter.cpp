/*
 * Builds per-request CMCD data as a player would. Loaded records each variant's bitrate and object
 * type and the last media playlist per URL; Media finds an object in those playlists by sequence
 * and URL to add its bitrate, type and next object. Fetched accumulates bytes and download time,
 * from which common derives measured throughput and ends startup. apply puts the data on the
 * request as query or headers.
 */
#include "hls/cmcd_reporter.hpp"

#include <cmath>

#include "hls/manifest.hpp"
#include "hls/segment.hpp"
#include "parse/codecs.hpp"

namespace hls::cmcd {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Rounds to the nearest kbit/s: 3199500 bit/s becomes 3200.
std::int64_t kbps(std::int64_t bitsPerSecond) { return (bitsPerSecond + 500) / 1000; }

/// Whether the variant's audio comes from a rendition of its own: then its segments carry
/// no audio, even though its CODECS names the audio codec.
bool audioApart(const MasterPlaylist& master, const Variant& v) {
  if (v.Audio.empty()) return false;
  for (const Rendition& r : master.Audio) {
    if (r.GroupID == v.Audio && !r.URI.empty()) return true;
  }
  return false;
}

}  // namespace

std::string ObjectTypeOf(const MasterPlaylist& master, const Variant& variant) {
  bool video = false;
  bool audio = false;
  std::string_view codecs = variant.Codecs;
  while (!codecs.empty()) {
    const auto comma = codecs.find(',');
    const std::string_view one = trimmed(codecs.substr(0, comma));
    codecs = comma == std::string_view::npos ? std::string_view() : codecs.substr(comma + 1);
    // Entries the codec table does not know are ignored.
    if (const parse::Codec* c = parse::CodecByCodecsEntry(one)) {
      video = video || c->track == parse::Track::kVideo;
      audio = audio || c->track == parse::Track::kAudio;
    }
  }
  // A variant whose CODECS names nothing known but has a RESOLUTION is taken to carry both video
  // and audio.
  if (!video && !audio && !variant.Resolution.empty()) video = audio = true;
  if (audioApart(master, variant)) audio = false;
  if (video) return audio ? "av" : "v";
  return audio ? "a" : "";
}

std::int64_t RoundedThroughputKbps(std::int64_t bytes, std::int64_t nanoseconds) {
  if (bytes <= 0 || nanoseconds <= 0) return 0;
  // bytes * 8 bits over nanoseconds / 1e9 seconds, divided by 1000, gives kbit/s. Example: 1234567
  // bytes in 1e9 ns is 9876.5 kbit/s, and llround(98.77) * 100 reports 9900.
  const double kbit = static_cast<double>(bytes) * 8e6 / static_cast<double>(nanoseconds);
  return static_cast<std::int64_t>(std::llround(kbit / 100)) * 100;
}

Reporter::Reporter(Settings settings, bool live)
    : settings_(std::move(settings)), streamType_(live ? "l" : "") {}

Data Reporter::common() const {
  Data d;
  d.cid = settings_.contentID;
  d.sf = "h";
  d.sid = settings_.sessionID;
  // Empty until the stream type is known, so st is left out for a non-live run before its first
  // media playlist.
  d.st = streamType_;
  // su stays on until Fetched sees the first successful fetch.
  d.su = !started_;
  d.v = 1;
  // mtp is sent only once some download time has been counted, avoiding a division by zero.
  if (downloadNs_ > 0) d.mtp = RoundedThroughputKbps(bytes_, downloadNs_);
  return d;
}

void Reporter::apply(Data data, net::Request& request) const {
  if (settings_.mode == Mode::kQuery) {
    request.url = WithQuery(request.url, data);
    return;
  }
  for (auto& field : HeaderFields(data)) request.headers.push_back(std::move(field));
}

void Reporter::Playlist(net::Request& request) const {
  Data d = common();
  d.ot = "m";
  apply(std::move(d), request);
}

void Reporter::Init(net::Request& request) const {
  Data d = common();
  d.ot = "i";
  apply(std::move(d), request);
}

void Reporter::Loaded(const std::string& url, const Playlists& loaded) {
  if (loaded.master) {
    for (const Variant& v : loaded.master->Variants) {
      // The entry is created, and its object type set, even for a variant without a positive
      // bandwidth; only its bitrate is then left unset.
      Rendition& r = renditions_[v.URL];
      r.objectType = ObjectTypeOf(*loaded.master, v);
      if (v.Bandwidth <= 0) continue;
      r.bitrateKbps = kbps(v.Bandwidth);
      // topKbps_ keeps the highest bitrate seen across every master playlist loaded.
      if (!topKbps_ || *topKbps_ < *r.bitrateKbps) topKbps_ = r.bitrateKbps;
    }
  }
  if (loaded.media) {
    renditions_[url].media = loaded.media;
    // The latest media playlist decides the stream type: an end tag means VOD.
    streamType_ = loaded.media->HasEndList() ? "v" : "l";
  }
}

void Reporter::Segment(const hls::Segment& segment, net::Request& request) const {
  Media(segment.URL.view(), segment.Sequence, segment.Duration, request);
}

void Reporter::Media(std::string_view url, std::int64_t sequence, double durationSec,
                     net::Request& request) const {
  Data d = common();
  d.d = std::llround(durationSec * 1000);
  d.tb = topKbps_;
  // The playlist that lists this segment names its variant and the segment after it.
  for (const auto& [playlistURL, r] : renditions_) {
    if (!r.media) continue;
    const auto& all = r.media->Segments;
    // Offset of the object in this playlist, from its first sequence number; out of range means
    // the playlist does not hold it.
    const std::int64_t i = sequence - r.media->MediaSequence;
    if (i < 0 || i >= static_cast<std::int64_t>(all.size())) continue;
    const auto at = static_cast<std::size_t>(i);
    // Each rendition numbers segments independently, so the URL must also match before this
    // playlist is taken as the object's.
    if (all[at].URL.view() != url) continue;
    d.br = r.bitrateKbps;
    d.ot = r.objectType;
    // The last segment of a playlist has no next object, so nor is left out.
    if (at + 1 < all.size()) d.nor = RelativePath(url, all[at + 1].URL.view());
    break;
  }
  apply(std::move(d), request);
}

void Reporter::Fetched(const FetchResult& result) {
  // Failed or non-2xx responses neither end startup nor enter the throughput.
  if (result.Error || result.Response.status < 200 || result.Response.status > 299) return;
  started_ = true;
  bytes_ += result.Size;
  downloadNs_ += result.DownloadTime.count();
}

std::string_view Reporter::Unmarked(std::string_view servedFrom, std::string_view sent,
                                    std::string_view asked) {
  if (!sent.starts_with(asked)) return servedFrom;
  const std::string_view added = sent.substr(asked.size());
  if (added.empty() || !servedFrom.ends_with(added)) return servedFrom;
  return servedFrom.substr(0, servedFrom.size() - added.size());
}

}  // namespace hls::cmcd
