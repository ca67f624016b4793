#pragma once

#include <string>
#include <string_view>

#include "cli/flags.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"

namespace cli {

/// Fetches one playlist and describes it; never fetches a segment.
/// `version` is the program's, as the views show it.
core::Status RunManifest(const std::string& url, const ManifestFlags& flags,
                         std::string_view version);

/// The console view and the JSON document as text, so they can be checked whole.
std::string FormatManifestConsole(const std::string& url, const hls::MasterPlaylist* master,
                                  const hls::MediaPlaylist* media, const ManifestFlags& flags,
                                  std::string_view version);
core::Result<std::string> FormatManifestJSON(const std::string& url,
                                             const hls::MasterPlaylist* master,
                                             const hls::MediaPlaylist* media,
                                             std::string_view version);

/// Writes all of `text` to standard output and flushes; a failed write is an error.
core::Status WriteStdout(const std::string& text);

}  // namespace cli
