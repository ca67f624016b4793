#pragma once

#include <string>

#include "cli/flags.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"

namespace cli {

/// Fetches one playlist and describes it; never fetches a segment.
core::Status runManifest(const std::string& url, const ManifestFlags& flags);

/// The console view and the JSON document as text, so they can be checked whole.
std::string formatManifestConsole(const std::string& url, const hls::MasterPlaylist* master,
                                  const hls::MediaPlaylist* media, const ManifestFlags& flags);
core::Result<std::string> formatManifestJSON(const std::string& url,
                                             const hls::MasterPlaylist* master,
                                             const hls::MediaPlaylist* media);

/// Writes all of `text` to standard output and flushes; a failed write is an error.
core::Status writeStdout(const std::string& text);

}  // namespace cli
