#include "cli/manifest.hpp"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/context.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "hls/manifest.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "output/version.hpp"

namespace cli {

using core::SafeTerminal;

core::Status writeStdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return core::Fail(core::ErrorKind::kIo,
                      fmt::format("write /dev/stdout: {}", std::strerror(errno)));
  }
  return {};
}

core::Status runManifest(const std::string& url, const ManifestFlags& flags,
                         std::string_view version) {
  quorvel::log::SetNoANSI(flags.NoANSI);
  auto headers = ParseHeaders(flags.Headers);
  if (!headers) return std::unexpected(headers.error());
  hls::Parser parser(flags.Timeout, std::move(*headers), flags.MaxPlaylistSize,
                     net::Habits{.compressed = flags.Compressed});
  auto ctx = core::Context::Background();
  auto loaded = parser.FetchAndParse(*ctx, url);
  if (!loaded)
    return std::unexpected(core::Error::Wrap("failed to fetch manifest", loaded.error()));
  // The process ends right after the report: parking the playlists for the rest of its
  // life spares freeing a large one entry by entry (a measurable share of the run).
  static auto* keepUntilExit = new hls::Playlists();  // never deleted, on purpose
  *keepUntilExit = *loaded;
  if (flags.Output == "json") {
    auto doc = formatManifestJSON(url, loaded->master.get(), loaded->media.get(), version);
    if (!doc) return std::unexpected(doc.error());
    return writeStdout(*doc);
  }
  return writeStdout(
      formatManifestConsole(url, loaded->master.get(), loaded->media.get(), flags, version));
}

std::string formatManifestConsole(const std::string& url, const hls::MasterPlaylist* master,
                                  const hls::MediaPlaylist* media, const ManifestFlags& flags,
                                  std::string_view version) {
  const core::Style st{flags.NoANSI};
  std::string out;
  // Playlist text is outside input: everything taken from it goes through SafeTerminal
  // so a crafted name or URI cannot send control sequences to the user's terminal.
  out += fmt::sprintf("Quorvel v%s\n", version);
  out += fmt::sprintf("%s %s\n\n", st.bold("URL:"), SafeTerminal(hls::RedactPassword(url)));

  if (master != nullptr && !master->Variants.empty()) {
    out += fmt::sprintf("%s %d\n\n", st.bold("Variants:"), master->Variants.size());
    for (const auto& v : master->Variants) {
      out += fmt::sprintf("  %s %6d kbps  %s\n", st.cyan(core::PadLeft(v.ResolutionLabel(), 6)),
                          v.BitrateKbps(), SafeTerminal(v.Codecs));
    }
    auto renditions = [&](const char* label, const std::vector<hls::Rendition>& list) {
      if (list.empty()) return;
      out += fmt::sprintf("\n%s %d\n", st.bold(label), list.size());
      for (const auto& r : list) {
        out += fmt::sprintf("  %s (%s) - %s\n", SafeTerminal(r.Name), SafeTerminal(r.Language),
                            SafeTerminal(r.GroupID));
      }
    };
    renditions("Audio Tracks:", master->Audio);
    renditions("Subtitle Tracks:", master->Subtitle);
  }

  if (media != nullptr) {
    out += fmt::sprintf("\n%s\n", st.bold("Media Playlist:"));
    out += fmt::sprintf("  Type:             %s\n", SafeTerminal(media->Type));
    out += fmt::sprintf("  Target Duration:  %.0fs\n", media->TargetDuration);
    out += fmt::sprintf("  Media Sequence:   %d\n", media->MediaSequence);
    out += fmt::sprintf("  Segments:         %d\n", media->Segments.size());
    out += fmt::sprintf("  Discontinuities:  %d\n", media->Discontinuities);
    out += fmt::sprintf("  Total Duration:   %.1fs\n", media->TotalDuration());
    if (media->InitSegment && !media->InitSegment->URI.empty()) {
      out += fmt::sprintf("  Init Segment:     %s\n",
                          SafeTerminal(hls::RedactPassword(media->InitSegment->URI)));
    }
    if (flags.Verbose && !media->Segments.empty()) {
      out += fmt::sprintf("\n%s\n", st.bold("Segments:"));
      for (const auto& s : media->Segments) {
        out += fmt::sprintf("  #%d: %.2fs%s - %s\n", s.Sequence, s.Duration,
                            s.Discontinuity ? " [DISC]" : "",
                            SafeTerminal(hls::RedactPassword(s.URL)));
      }
    }
  }
  return out;
}

core::Result<std::string> formatManifestJSON(const std::string& url,
                                             const hls::MasterPlaylist* master,
                                             const hls::MediaPlaylist* media,
                                             std::string_view version) {
  core::JsonWriter w;
  w.BeginObject();
  w.Key("tool");
  w.String("quorvel");
  w.Key("version");
  w.String(version);
  w.Key("url");
  w.String(hls::RedactPassword(url));
  if (media != nullptr) {
    if (!media->Type.empty()) {
      w.Key("type");
      w.String(media->Type);
    }
    if (media->TargetDuration != 0) {
      w.Key("target_duration_s");
      w.Double(media->TargetDuration);
    }
    if (media->MediaSequence != 0) {
      w.Key("media_sequence");
      w.Int(media->MediaSequence);
    }
    const double total = media->TotalDuration();
    if (!media->Segments.empty()) {
      w.Key("segment_count");
      w.Int(static_cast<std::int64_t>(media->Segments.size()));
    }
    if (total != 0) {
      w.Key("total_duration_s");
      w.Double(total);
    }
  }
  if (master != nullptr && !master->Variants.empty()) {
    w.Key("variants");
    w.BeginArray();
    for (const auto& v : master->Variants) {
      w.BeginObject();
      w.Key("resolution");
      w.String(v.Resolution);
      w.Key("bandwidth_kbps");
      w.Int(v.BitrateKbps());
      w.Key("codecs");
      w.String(v.Codecs);
      w.Key("url");
      w.String(hls::RedactPassword(v.URL));
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  if (w.error()) return std::unexpected(*w.error());
  return w.str();
}

}  // namespace cli
