#include "play/network.hpp"

#include "formats/formats.hpp"
#include "hls/url.hpp"

namespace play {

NetworkSource::NetworkSource(const analyze::SessionConfig& config, core::Context::Ptr ctx,
                             model::Run& stats, std::function<void()> measured)
    : config_(config),
      ctx_(std::move(ctx)),
      stats_(stats),
      measured_(std::move(measured)),
      transport_(config_),
      step_(config_, transport_.fetcher) {}

NetworkSource::~NetworkSource() = default;

core::Result<hls::Playlists> NetworkSource::Open() {
  auto loaded = formats::Default().Load(*ctx_, transport_, config_.URL);
  if (!loaded) return loaded;
  stats_.Stream = loaded->master;
  if (loaded->media) stats_.Media = loaded->media;
  return loaded;
}

core::Result<std::shared_ptr<const hls::MediaPlaylist>> NetworkSource::Load(
    const std::string& url) {
  auto media = analyze::LoadMedia(*ctx_, transport_.parser, url);
  if (!media) return std::unexpected(media.error());
  // The report's playlist is the video's: the audio rendition's is named by its rows.
  if (stats_.Stream) {
    bool audio = false;
    for (const auto& r : stats_.Stream->Audio) audio = audio || r.URI == url;
    if (!audio) stats_.Media = *media;
    // The variant being fetched: JSON lines name it on each row, the report the last one.
    for (const auto& v : stats_.Stream->Variants) {
      if (!audio && v.URL == url) stats_.TestedVariant = &v;
    }
  }
  return std::shared_ptr<const hls::MediaPlaylist>(*media);
}

void NetworkSource::readInit(const hls::Segment& segment, bool audio) {
  if (!segment.Map) return;
  auto& last = init_[audio ? 1 : 0];
  const hls::InitSegment& map = *segment.Map;
  if (last && hls::SameInit(*last, map)) return;
  last = map;
  // Needed before the media can play, like the segment; it takes time but is no row.
  (void)step_.Init(*ctx_, &map);
}

Download NetworkSource::Fetch(const hls::Segment& segment, const model::PlaybackMark& mark) {
  readInit(segment, mark.Audio);
  analyze::Measured m =
      step_.Run(*ctx_, hls::RequestFor(segment),
                analyze::Reading{.classify = true, .cacheAge = true, .dropCancelled = true},
                *stats_.Infrastructure);
  const hls::FetchResult& r = m.result;
  Download d;
  // A transfer cut short by the end of the run is neither the origin's failure nor a row.
  if (!m.row) {
    d.cancelled = true;
    return d;
  }
  model::SegmentStats& row = *m.row;
  d.ok = row.IsSuccess();
  d.seconds = std::chrono::duration<double>(r.DownloadTime).count();
  d.kbps = r.Throughput;
  model::PlaybackMark played = mark;
  played.Skipped = mark.Skipped && !d.ok;
  stats_.AppendPlayRow(std::move(row), played);
  if (measured_) measured_();
  return d;
}

}  // namespace play
