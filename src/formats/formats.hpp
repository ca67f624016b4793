#pragma once

#include <span>
#include <string>
#include <string_view>

#include "analyze/session.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/manifest.hpp"
#include "model/run.hpp"

namespace formats {

/// What a format's loader read at a run's URL: the stream (HLS: its master playlist), the
/// media playlist, or both.
using Loaded = hls::Playlists;

/// One manifest format the program reads. A new format is one more row: the test of its
/// text, a loader that fills the model's records, and the schedule a run follows it by.
struct Format {
  std::string_view Name;  // as the stream records it fills carry it
  /// Whether a manifest's text is of this format: the same rule the format's reader holds
  /// a text to before it reads it.
  bool (*Recognises)(std::string_view text);
  /// Fetches and reads the manifest at `url` over the run's transport.
  core::Result<Loaded> (*Load)(const core::Context& ctx, analyze::Transport& transport,
                               const std::string& url);
  /// How a run follows a live stream of this format.
  void (analyze::Session::*Follow)(const core::Context& ctx, analyze::Observer* observer);
};

/// Every format, in the order a text is tried against them.
std::span<const Format> Formats();
/// The row of that name; null when there is none.
const Format* Named(std::string_view name);
/// The first row that recognises `text`; null when none does.
const Format* Recognise(std::string_view text);
/// The format a URL is loaded as before anything of it has been read: the first row.
const Format& Default();
/// The format a loaded run reads: the one its stream names, else the default (a run given
/// a media playlist has no stream record).
const Format& Of(const model::Run& run);

}  // namespace formats
