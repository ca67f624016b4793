/*
 * Fetches a master or media playlist and reports it either as console text or as a JSON document
 * on standard output. RunManifest checks the headers and the CA file before it builds the parser,
 * so a bad value fails before any request is sent. It then loads the playlists and passes the
 * master and media pointers, either of which may be null, to one of two formatters. The console
 * formatter redacts passwords in URLs and filters playlist text for the terminal. The JSON
 * formatter builds its document through the small put, putIf and putObjects helpers and returns
 * the writer's error in place of the text when one occurred.
 */
#include "cli/manifest.hpp"

#include <fmt/printf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "analyze/step.hpp"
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

// A short fwrite count or a failed fflush becomes a kIo error that carries errno's text. Flushing
// here means a closed or full output is reported to the caller instead of being lost in buffered
// data at exit.
core::Status WriteStdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return core::Fail(core::ErrorKind::kIo,
                      fmt::format("write /dev/stdout: {}", std::strerror(errno)));
  }
  return {};
}

core::Status RunManifest(const std::string& url, const ManifestFlags& flags,
                         std::string_view version) {
  quorvel::log::SetNoANSI(flags.NoANSI);
  auto headers = ParseHeaders(flags.Headers);
  if (!headers) return std::unexpected(headers.error());
  // The header and CA checks both run before the parser exists, so nothing is fetched with a
  // malformed header or a trust store the user did not mean.
  if (auto st = CheckCACert(flags.CACert); !st) return st;
  hls::Parser parser(flags.Timeout, std::move(*headers), flags.MaxPlaylistSize,
                     net::Habits{.compressed = flags.Compressed,
                                 .cookies = nullptr,
                                 .http2 = flags.HTTP2,
                                 .caFile = flags.CACert});
  auto ctx = core::Context::Background();
  auto loaded = analyze::LoadPlaylists(*ctx, parser, url);
  if (!loaded)
    return std::unexpected(core::Error::Wrap("failed to fetch manifest", loaded.error()));
  // The process ends right after the report: parking the playlists for the rest of its
  // life spares freeing a large one entry by entry (a measurable share of the run).
  static auto* keepUntilExit = new hls::Playlists();  // never deleted, on purpose
  *keepUntilExit = *loaded;
  // Only the exact value "json" selects JSON; every other Output value, unknown ones included,
  // falls through to the console view.
  if (flags.Output == "json") {
    auto doc = FormatManifestJSON(url, loaded->master.get(), loaded->media.get(), version);
    if (!doc) return std::unexpected(doc.error());
    return WriteStdout(*doc);
  }
  return WriteStdout(
      FormatManifestConsole(url, loaded->master.get(), loaded->media.get(), flags, version));
}

namespace {

// Passwords are redacted before the terminal filter is applied, so the filtered text never
// contains the secret.
std::string shown(std::string_view url) { return SafeTerminal(hls::RedactPassword(url)); }

// Every hint type except kMap prints as "PART".
const char* hintType(hls::HintType t) { return t == hls::HintType::kMap ? "MAP" : "PART"; }

// Example: Index 3, Duration 0.333, Independent set and a range of 1000 at offset 0 gives "
// part 3: 0.33s [INDEPENDENT] [1000@0] - <url>".
std::string partLine(const hls::Part& p) {
  std::string flags;
  if (p.Independent) flags += " [INDEPENDENT]";
  if (p.Gap) flags += " [GAP]";
  if (p.ByteRange) flags += fmt::sprintf(" [%d@%d]", p.ByteRange->Length, p.ByteRange->Offset);
  return fmt::sprintf("    part %d: %.2fs%s - %s\n", p.Index, p.Duration, flags, shown(p.URL));
}

// Server control, part target, parts, hints and reports: only for a playlist with their tags.
void lowLatencyConsole(std::string& out, const hls::MediaPlaylist& m, const core::Style& st) {
  out += fmt::sprintf("\n%s\n", st.Bold("Low-Latency:"));
  if (const auto& sc = m.ServerControl) {
    out += fmt::sprintf("  Blocking Reload:  %s\n", sc->CanBlockReload ? "yes" : "no");
    // Delta updates read "no" unless CAN-SKIP-UNTIL is present; for example, 12 with date ranges
    // gives "skip until 12s, date ranges too".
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
  // The parts listed for NextSequence() belong to the segment still being produced. For example,
  // two parts there print "Being Written:    #101 with 2 parts", and a single part drops the "s".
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
    // A known length prints "[length@start]". A start alone prints "[from start]" only when it is
    // nonzero, so a hint with length 500 and start 0 prints "[500@0]", and one with no length and
    // start 0 prints no range.
    if (h.ByteRangeLength) {
      range = fmt::sprintf(" [%d@%d]", *h.ByteRangeLength, h.ByteRangeStart);
    } else if (h.ByteRangeStart != 0) {
      range = fmt::sprintf(" [from %d]", h.ByteRangeStart);
    }
    out += fmt::sprintf("  Preload Hint:     %s %s%s\n", hintType(h.Type), shown(h.URL), range);
  }
  if (!m.RenditionReports.empty()) {
    out += fmt::sprintf("\n%s %d\n", st.Bold("Rendition Reports:"), m.RenditionReports.size());
    for (const auto& r : m.RenditionReports) {
      std::string at = "no position";
      if (r.LastMsn) at = fmt::sprintf("last #%d", *r.LastMsn);
      // The part number is added only after a last sequence number, so a report with a part but no
      // sequence still reads "no position".
      if (r.LastMsn && r.LastPart) at += fmt::sprintf(" part %d", *r.LastPart);
      out += fmt::sprintf("  %s  %s\n", shown(r.URL), at);
    }
  }
}

}  // namespace

std::string FormatManifestConsole(const std::string& url, const hls::MasterPlaylist* master,
                                  const hls::MediaPlaylist* media, const ManifestFlags& flags,
                                  std::string_view version) {
  const core::Style st{flags.NoANSI};
  std::string out;
  // Playlist text is outside input: everything taken from it goes through SafeTerminal
  // so a crafted name or URI cannot send control sequences to the user's terminal.
  out += fmt::sprintf("Quorvel v%s\n", version);
  out += fmt::sprintf("%s %s\n\n", st.Bold("URL:"), SafeTerminal(hls::RedactPassword(url)));

  // The audio and subtitle lists are printed inside this block, so renditions are shown only when
  // the master also lists variants.
  if (master != nullptr && !master->Variants.empty()) {
    out += fmt::sprintf("%s %d\n\n", st.Bold("Variants:"), master->Variants.size());
    for (const auto& v : master->Variants) {
      out += fmt::sprintf("  %s %6d kbps  %s\n", st.Cyan(core::PadLeft(v.ResolutionLabel(), 6)),
                          v.BitrateKbps(), SafeTerminal(v.Codecs));
    }
    auto renditions = [&](const char* label, const std::vector<hls::Rendition>& list) {
      if (list.empty()) return;
      out += fmt::sprintf("\n%s %d\n", st.Bold(label), list.size());
      for (const auto& r : list) {
        out += fmt::sprintf("  %s (%s) - %s\n", SafeTerminal(r.Name), SafeTerminal(r.Language),
                            SafeTerminal(r.GroupID));
      }
    };
    renditions("Audio Tracks:", master->Audio);
    renditions("Subtitle Tracks:", master->Subtitle);
  }

  if (media != nullptr) {
    out += fmt::sprintf("\n%s\n", st.Bold("Media Playlist:"));
    out += fmt::sprintf("  Type:             %s\n", SafeTerminal(media->Type));
    // The target duration is rounded to whole seconds here, while segment and total durations keep
    // two and one decimals.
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
    // The segment listing needs --verbose and at least one finished segment or a segment still
    // being written; otherwise the whole "Segments:" heading is skipped.
    const auto writing = media->PartsOf(media->NextSequence());
    if (flags.Verbose && (!media->Segments.empty() || !writing.empty())) {
      out += fmt::sprintf("\n%s\n", st.Bold("Segments:"));
      for (const auto& s : media->Segments) {
        out += fmt::sprintf("  #%d: %.2fs%s - %s\n", s.Sequence, s.Duration,
                            s.Discontinuity ? " [DISC]" : "",
                            SafeTerminal(hls::RedactPassword(s.URL)));
        // The Parts check skips the per-segment lookup for playlists that have no parts at all.
        if (!media->Parts.empty()) {
          for (const auto& p : media->PartsOf(s.Sequence)) out += partLine(p);
        }
      }
      if (!writing.empty()) {
        // The segment being written has no URI yet, so only its number and its parts are printed.
        out += fmt::sprintf("  #%d: being written\n", media->NextSequence());
        for (const auto& p : writing) out += partLine(p);
      }
    }
    if (!media->Warnings.empty()) {
      out += fmt::sprintf("\n%s\n", st.Bold("Warnings:"));
      for (const auto& w : media->Warnings) {
        out += fmt::sprintf("  %s %s\n", st.Yellow("!"), SafeTerminal(w));
      }
    }
  }
  return out;
}

namespace {

/// One key and its value, the JSON type following the C++ one.
template <class T>
void put(core::JsonWriter& w, std::string_view key, const T& v) {
  w.Key(key);
  // bool is tested before the integral branch because bool is itself integral and would otherwise
  // be written as a number. Strings and anything else go to String, which must accept the type for
  // this to compile.
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else {
    w.String(v);
  }
}

/// A key only when the playlist gave the value.
template <class T>
void putIf(core::JsonWriter& w, std::string_view key, const std::optional<T>& v) {
  // An absent optional omits the key entirely instead of writing null.
  if (v) put(w, key, *v);
}

/// An array under `key` with one object per item, written by `each`.
template <class Items, class Each>
void putObjects(core::JsonWriter& w, std::string_view key, const Items& items, Each each) {
  w.Key(key);
  w.BeginArray();
  for (const auto& item : items) {
    w.BeginObject();
    each(item);
    w.EndObject();
  }
  w.EndArray();
}

void partsJSON(core::JsonWriter& w, std::span<const hls::Part> parts) {
  // "independent" is always written, while "gap" appears only when true and the byte range only
  // when present.
  putObjects(w, "parts", parts, [&](const hls::Part& p) {
    put(w, "index", p.Index);
    put(w, "duration_s", p.Duration);
    put(w, "uri", hls::RedactPassword(p.URL));
    put(w, "independent", p.Independent);
    if (p.Gap) put(w, "gap", true);
    if (p.ByteRange) {
      put(w, "byterange_length", p.ByteRange->Length);
      put(w, "byterange_offset", p.ByteRange->Offset);
    }
  });
}

// Each segment with the parts listed for it, then the segment being written, which has
// parts and a number but no URI yet.
void segmentsJSON(core::JsonWriter& w, const hls::MediaPlaylist& m) {
  // In the JSON path this array is written only from lowLatencyJSON and only when the playlist has
  // parts, so ordinary playlists carry segment_count without a segments list.
  w.Key("segments");
  w.BeginArray();
  for (const auto& s : m.Segments) {
    w.BeginObject();
    put(w, "sequence", s.Sequence);
    put(w, "duration_s", s.Duration);
    put(w, "uri", hls::RedactPassword(s.URL));
    if (const auto parts = m.PartsOf(s.Sequence); !parts.empty()) partsJSON(w, parts);
    w.EndObject();
  }
  // The segment still being written goes last, with a sequence and parts but no duration_s or uri
  // key.
  if (const auto writing = m.PartsOf(m.NextSequence()); !writing.empty()) {
    w.BeginObject();
    put(w, "sequence", m.NextSequence());
    partsJSON(w, writing);
    w.EndObject();
  }
  w.EndArray();
}

void serverControlJSON(core::JsonWriter& w, const hls::ServerControl& sc) {
  w.Key("server_control");
  w.BeginObject();
  put(w, "can_block_reload", sc.CanBlockReload);
  putIf(w, "can_skip_until_s", sc.CanSkipUntil);
  put(w, "can_skip_dateranges", sc.CanSkipDateRanges);
  putIf(w, "hold_back_s", sc.HoldBack);
  putIf(w, "part_hold_back_s", sc.PartHoldBack);
  w.EndObject();
}

// Each key appears only when its tag was present, so a playlist with only a part target yields
// just "part_target_s".
void lowLatencyJSON(core::JsonWriter& w, const hls::MediaPlaylist& m) {
  if (m.ServerControl) serverControlJSON(w, *m.ServerControl);
  putIf(w, "part_target_s", m.PartTarget);
  if (m.Skip) put(w, "skipped_segments", m.Skip->SkippedSegments);
  if (!m.Parts.empty()) segmentsJSON(w, m);
  if (!m.PreloadHints.empty()) {
    putObjects(w, "preload_hints", m.PreloadHints, [&](const hls::PreloadHint& h) {
      put(w, "type", hintType(h.Type));
      put(w, "uri", hls::RedactPassword(h.URL));
      put(w, "byterange_start", h.ByteRangeStart);
      putIf(w, "byterange_length", h.ByteRangeLength);
    });
  }
  if (!m.RenditionReports.empty()) {
    putObjects(w, "rendition_reports", m.RenditionReports, [&](const hls::RenditionReport& r) {
      put(w, "uri", hls::RedactPassword(r.URL));
      putIf(w, "last_msn", r.LastMsn);
      putIf(w, "last_part", r.LastPart);
    });
  }
}

}  // namespace

// Media fields come before variants, and each is omitted when it is zero or empty. For example,
// MEDIA-SEQUENCE 0 yields no "media_sequence" key, and a playlist without segments has no
// segment_count. Unlike the console view, these JSON strings are not filtered for the terminal,
// only redacted.
core::Result<std::string> FormatManifestJSON(const std::string& url,
                                             const hls::MasterPlaylist* master,
                                             const hls::MediaPlaylist* media,
                                             std::string_view version) {
  core::JsonWriter w;
  w.BeginObject();
  put(w, "tool", "quorvel");
  put(w, "version", version);
  put(w, "url", hls::RedactPassword(url));
  if (media != nullptr) {
    if (!media->Type.empty()) put(w, "type", media->Type);
    if (media->TargetDuration != 0) put(w, "target_duration_s", media->TargetDuration);
    if (media->MediaSequence != 0) put(w, "media_sequence", media->MediaSequence);
    // The size_t count takes the integral branch of put and is written as a 64-bit integer.
    if (!media->Segments.empty()) put(w, "segment_count", media->Segments.size());
    if (const double total = media->TotalDuration(); total != 0) {
      put(w, "total_duration_s", total);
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
    putObjects(w, "variants", master->Variants, [&](const hls::Variant& v) {
      put(w, "resolution", v.Resolution);
      put(w, "bandwidth_kbps", v.BitrateKbps());
      put(w, "codecs", v.Codecs);
      put(w, "url", hls::RedactPassword(v.URL));
    });
  }
  w.EndObject();
  // The writer's error is checked once at the end, and any error discards the partial document.
  if (w.error()) return std::unexpected(*w.error());
  return w.str();
}

}  // namespace cli
