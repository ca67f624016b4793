/*
 * Holds the table of manifest formats and the lookups over it: by name, by recognising a text, the
 * first row as default, and a run's format from its stream record.
 */
#include "formats/formats.hpp"

#include "hls/survey.hpp"

namespace formats {
namespace {

core::Result<Loaded> loadHLS(const core::Context& ctx, analyze::Transport& transport,
                             const std::string& url) {
  // Adapts the HLS loader to the Format::Load signature by passing it the transport's parser.
  return analyze::LoadPlaylists(ctx, transport.parser, url);
}

constexpr Format kFormats[] = {
    {.Name = hls::kFormatName,
     .Recognises = &hls::HasHeader,
     .Load = &loadHLS,
     .Follow = &analyze::Session::Follow},
};

}  // namespace

std::span<const Format> Formats() { return kFormats; }

const Format* Named(std::string_view name) {
  for (const Format& f : kFormats) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

const Format* Recognise(std::string_view text) {
  for (const Format& f : kFormats) {
    if (f.Recognises(text)) return &f;
  }
  return nullptr;
}

const Format& Default() { return kFormats[0]; }

const Format& Of(const model::Run& run) {
  const Format* f = run.Stream ? Named(run.Stream->Format) : nullptr;
  // A run without a stream record, or whose name matches no row, falls back to the first row.
  return f != nullptr ? *f : Default();
}

}  // namespace formats
