#include "cli/manifest.hpp"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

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
  if (auto st = CheckCACert(flags.CACert); !st) return st;
  hls::Parser parser(flags.Timeout, std::move(*headers), flags.MaxPlaylistSize,
                     net::Habits{.compressed = flags.Compressed,
                                 .cookies = nullptr,
                                 .http2 = flags.HTTP2,
                                 .caFile = flags.CACert});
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

namespace {

std::string shown(std::string_view url) { return SafeTerminal(hls::RedactPassword(url)); }

const char* hintType(hls::HintType t) { return t == hls::HintType::kMap ? "MAP" : "PART"; }

std::string partLine(const hls::Part& p) {
  std::string flags;
  if (p.Independent) flags += " [INDEPENDENT]";
  if (p.Gap) flags += " [GAP]";
  if (p.ByteRange) flags += fmt::sprintf(" [%d@%d]", p.ByteRange->Length, p.ByteRange->Offset);
  return fmt::sprintf("    part %d: %.2fs%s - %s\n", p.Index, p.Duration, flags, shown(p.URL));
}

// Server control, part target, parts, hints and reports: only for a playlist with their tags.
void lowLatencyConsole(std::string& out, const hls::MediaPlaylist& m, const core::Style& st) {
  out += fmt::sprintf("\n%s\n", st.bold("Low-Latency:"));
  if (const auto& sc = m.ServerControl) {
    out += fmt::sprintf("  Blocking Reload:  %s\n", sc->CanBlockReload ? "yes" : "no");
    std::string delta = "no";
    if (sc->CanSkipUntil) {
      delta = fmt::sprintf("skip until %gs%s", *sc->CanSkipUntil,
                           sc->CanSkipDateRanges ? ", date ranges too" : "");
    }
    out += fmt::sprintf("  Delta Updates:    %s\n", delta);
    if (sc->HoldBack) out += fmt::sprintf("  Hold Back:        %gs\n", *sc->HoldBack);
    if (sc->PartHoldBack) out += fmt::sprintf("  Part Hold Back:   %gs\n", *sc->PartHoldBack);
  }
  if (m.PartTarget) out += fmt::sprintf("  Part Target:      %gs\n", *m.PartTarget);
  if (!m.Parts.empty()) out += fmt::sprintf("  Parts:            %d\n", m.Parts.size());
  if (const auto writing = m.PartsOf(m.NextSequence()); !writing.empty()) {
    out += fmt::sprintf("  Being Written:    #%d with %d part%s\n", m.NextSequence(),
                        writing.size(), writing.size() == 1 ? "" : "s");
  }
  if (m.Skip) {
    out +=
        fmt::sprintf("  Skipped:          %d segments (delta update)\n", m.Skip->SkippedSegments);
  }
  for (const auto& h : m.PreloadHints) {
    std::string range;
    if (h.ByteRangeLength) {
      range = fmt::sprintf(" [%d@%d]", *h.ByteRangeLength, h.ByteRangeStart);
    } else if (h.ByteRangeStart != 0) {
      range = fmt::sprintf(" [from %d]", h.ByteRangeStart);
    }
    out += fmt::sprintf("  Preload Hint:     %s %s%s\n", hintType(h.Type), shown(h.URL), range);
  }
  if (!m.RenditionReports.empty()) {
    out += fmt::sprintf("\n%s %d\n", st.bold("Rendition Reports:"), m.RenditionReports.size());
    for (const auto& r : m.RenditionReports) {
      std::string at = "no position";
      if (r.LastMsn) at = fmt::sprintf("last #%d", *r.LastMsn);
      if (r.LastMsn && r.LastPart) at += fmt::sprintf(" part %d", *r.LastPart);
      out += fmt::sprintf("  %s  %s\n", shown(r.URL), at);
    }
  }
}

}  // namespace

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
    if (media->HasLowLatency()) lowLatencyConsole(out, *media, st);
    const auto writing = media->PartsOf(media->NextSequence());
    if (flags.Verbose && (!media->Segments.empty() || !writing.empty())) {
      out += fmt::sprintf("\n%s\n", st.bold("Segments:"));
      for (const auto& s : media->Segments) {
        out += fmt::sprintf("  #%d: %.2fs%s - %s\n", s.Sequence, s.Duration,
                            s.Discontinuity ? " [DISC]" : "",
                            SafeTerminal(hls::RedactPassword(s.URL)));
        if (!media->Parts.empty()) {
          for (const auto& p : media->PartsOf(s.Sequence)) out += partLine(p);
        }
      }
      if (!writing.empty()) {
        out += fmt::sprintf("  #%d: being written\n", media->NextSequence());
        for (const auto& p : writing) out += partLine(p);
      }
    }
    if (!media->Warnings.empty()) {
      out += fmt::sprintf("\n%s\n", st.bold("Warnings:"));
      for (const auto& w : media->Warnings) {
        out += fmt::sprintf("  %s %s\n", st.yellow("!"), SafeTerminal(w));
      }
    }
  }
  return out;
}

namespace {

void partsJSON(core::JsonWriter& w, std::span<const hls::Part> parts) {
  w.Key("parts");
  w.BeginArray();
  for (const auto& p : parts) {
    w.BeginObject();
    w.Key("index");
    w.Int(p.Index);
    w.Key("duration_s");
    w.Double(p.Duration);
    w.Key("uri");
    w.String(hls::RedactPassword(p.URL));
    w.Key("independent");
    w.Bool(p.Independent);
    if (p.Gap) {
      w.Key("gap");
      w.Bool(true);
    }
    if (p.ByteRange) {
      w.Key("byterange_length");
      w.Int(p.ByteRange->Length);
      w.Key("byterange_offset");
      w.Int(p.ByteRange->Offset);
    }
    w.EndObject();
  }
  w.EndArray();
}

// Each segment with the parts listed for it, then the segment being written, which has
// parts and a number but no URI yet.
void segmentsJSON(core::JsonWriter& w, const hls::MediaPlaylist& m) {
  w.Key("segments");
  w.BeginArray();
  for (const auto& s : m.Segments) {
    w.BeginObject();
    w.Key("sequence");
    w.Int(s.Sequence);
    w.Key("duration_s");
    w.Double(s.Duration);
    w.Key("uri");
    w.String(hls::RedactPassword(s.URL));
    if (const auto parts = m.PartsOf(s.Sequence); !parts.empty()) partsJSON(w, parts);
    w.EndObject();
  }
  if (const auto writing = m.PartsOf(m.NextSequence()); !writing.empty()) {
    w.BeginObject();
    w.Key("sequence");
    w.Int(m.NextSequence());
    partsJSON(w, writing);
    w.EndObject();
  }
  w.EndArray();
}

void serverControlJSON(core::JsonWriter& w, const hls::ServerControl& sc) {
  w.Key("server_control");
  w.BeginObject();
  w.Key("can_block_reload");
  w.Bool(sc.CanBlockReload);
  if (sc.CanSkipUntil) {
    w.Key("can_skip_until_s");
    w.Double(*sc.CanSkipUntil);
  }
  w.Key("can_skip_dateranges");
  w.Bool(sc.CanSkipDateRanges);
  if (sc.HoldBack) {
    w.Key("hold_back_s");
    w.Double(*sc.HoldBack);
  }
  if (sc.PartHoldBack) {
    w.Key("part_hold_back_s");
    w.Double(*sc.PartHoldBack);
  }
  w.EndObject();
}

void lowLatencyJSON(core::JsonWriter& w, const hls::MediaPlaylist& m) {
  if (m.ServerControl) serverControlJSON(w, *m.ServerControl);
  if (m.PartTarget) {
    w.Key("part_target_s");
    w.Double(*m.PartTarget);
  }
  if (m.Skip) {
    w.Key("skipped_segments");
    w.Int(m.Skip->SkippedSegments);
  }
  if (!m.Parts.empty()) segmentsJSON(w, m);
  if (!m.PreloadHints.empty()) {
    w.Key("preload_hints");
    w.BeginArray();
    for (const auto& h : m.PreloadHints) {
      w.BeginObject();
      w.Key("type");
      w.String(hintType(h.Type));
      w.Key("uri");
      w.String(hls::RedactPassword(h.URL));
      w.Key("byterange_start");
      w.Int(h.ByteRangeStart);
      if (h.ByteRangeLength) {
        w.Key("byterange_length");
        w.Int(*h.ByteRangeLength);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  if (!m.RenditionReports.empty()) {
    w.Key("rendition_reports");
    w.BeginArray();
    for (const auto& r : m.RenditionReports) {
      w.BeginObject();
      w.Key("uri");
      w.String(hls::RedactPassword(r.URL));
      if (r.LastMsn) {
        w.Key("last_msn");
        w.Int(*r.LastMsn);
      }
      if (r.LastPart) {
        w.Key("last_part");
        w.Int(*r.LastPart);
      }
      w.EndObject();
    }
    w.EndArray();
  }
}

}  // namespace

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
    if (media->HasLowLatency()) lowLatencyJSON(w, *media);
    if (!media->Warnings.empty()) {
      w.Key("warnings");
      w.BeginArray();
      for (const auto& warning : media->Warnings) w.String(warning);
      w.EndArray();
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
