#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyze/session.hpp"
#include "analyze/step.hpp"
#include "core/context.hpp"
#include "output/stats.hpp"
#include "play/player.hpp"

namespace play {

/// Playlists and segments over the network, every segment request measured exactly as
/// analyze measures it and appended to `stats` as a row with the player's mark.
class NetworkSource : public Source {
 public:
  /// `measured` is called after each appended row.
  NetworkSource(const analyze::SessionConfig& config, core::Context::Ptr ctx,
                output::HLSStats& stats, std::function<void()> measured);
  ~NetworkSource() override;

  core::Result<hls::Playlists> Open() override;
  core::Result<std::shared_ptr<const hls::MediaPlaylist>> Load(const std::string& url) override;
  Download Fetch(const hls::Segment& segment, const output::PlaybackMark& mark) override;

 private:
  void readInit(const hls::Segment& segment, bool audio);

  analyze::SessionConfig config_;
  core::Context::Ptr ctx_;
  output::HLSStats& stats_;
  std::function<void()> measured_;
  analyze::Transport transport_;
  analyze::Step step_;
  std::string audioUrl_;  // the audio rendition's playlist, once loaded
  /// The init section each track read last: a player fetches it again only when it changes.
  std::optional<hls::InitSegment> init_[2];
};

}  // namespace play
