/*
 * Builds the final machine-readable report as one JSON document from an HLSStats snapshot, and
 * writes it to standard output. BuildReport drives a single JsonWriter from top to bottom: run
 * identity keys, the manifest, the tested variant and optional error strings, one object per
 * segment row, then the summary, playback, infrastructure, live and sweep blocks, and a closing
 * units table. SegmentMembers, RunSummary and LiveBlock are shared with the JSON lines output, so
 * both documents use the same keys. The fact tables decide which keys appear. The writer keeps any
 * encoding error, and it is checked once, after the whole document is built.
 */
#include "output/json_report.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/timefmt.hpp"
#include "hls/url.hpp"
#include "output/fields.hpp"
#include "output/playback.hpp"
#include "output/record_facts.hpp"
#include "output/row_facts.hpp"
#include "output/version.hpp"

namespace output {

namespace {

using core::JsonWriter;

// Members that are left out when they hold their zero value.
void optString(JsonWriter& w, const char* key, const std::string& v) {
  // An empty string writes neither the key nor a value, so the key never appears holding "".
  if (v.empty()) return;
  w.Key(key);
  w.String(v);
}
// Written even when zero. A non-finite value becomes the writer's error, which only surfaces at
// the end of BuildReport.
void num(JsonWriter& w, const char* key, double v) {
  w.Key(key);
  w.Double(v);
}
void integer(JsonWriter& w, const char* key, std::int64_t v) {
  w.Key(key);
  w.Int(v);
}

// With `full` the codecs and the password-redacted URL are added. The tested variant passes false,
// so it carries only bandwidth and resolution.
void variant(JsonWriter& w, const model::Variant& v, bool full) {
  w.BeginObject();
  integer(w, "bandwidth_kbps", v.BitrateKbps());
  optString(w, "resolution", v.Resolution);
  if (full) {
    optString(w, "codecs", v.Codecs);
    optString(w, "url", hls::RedactPassword(v.URL));
  }
  w.EndObject();
}

/// A value a report field gives: nothing leaves its key out.
using Value = FactValue;

void put(JsonWriter& w, const char* key, const Value& v) { PutFact(w, key, v); }

// Fields that are left out when they hold their zero value.
Value nonZero(std::int64_t v) { return v == 0 ? Value() : Value(v); }
Value nonEmpty(std::string_view v) { return v.empty() ? Value() : Value(v); }
Value whenTrue(bool v) { return v ? Value(true) : Value(); }

using Row = SegmentStats;

/// What the player knew at the request: `play` rows only, after the row's own keys.
const std::array<RecordFact<PlaybackMark>, 4> kPlayFields = {{
    {"variant_kbps", [](const PlaybackMark& m) { return Value(m.VariantKbps); }},
    {"buffer_s", [](const PlaybackMark& m) { return Value(m.BufferS); }},
    {"audio", [](const PlaybackMark& m) { return Value(m.Audio); }},
    {"skipped", [](const PlaybackMark& m) { return whenTrue(m.Skipped); }},
}};

// Wraps the row members in braces. The JSON lines output calls SegmentMembers inside its own
// object, so it can put "time" and "variant" first.
void segment(JsonWriter& w, const SegmentStats& s, const PlaybackMark* play,
             ReportOptions options) {
  w.BeginObject();
  SegmentMembers(w, s, play, options);
  w.EndObject();
}

/// A low-latency part's place in its segment; whole segments have none of these keys.
const std::array<RecordFact<Row>, 3> kPartFields = {{
    {"part", [](const Row& s) { return Value(std::int64_t{s.Part}); }},
    {"independent", [](const Row& s) { return Value((s.PartFlags & Row::kPartIndependent) != 0); }},
    {"hinted", [](const Row& s) { return Value((s.PartFlags & Row::kPartHinted) != 0); }},
}};

// Members only: the run's summary adds its own after these.
void summaryMembers(JsonWriter& w, const Summary& s) {
  // Facts with an empty key are skipped. Each remaining fact goes out in one of three ways: as
  // text, as its double value cast to an integer (which truncates toward zero, e.g. 3.9 writes 3),
  // or as the double itself.
  for (const auto& f : kSummaryFacts) {
    if (f.key.empty()) continue;
    if (f.text != nullptr) {
      put(w, f.key.data(), f.text(s));
    } else if (f.integer) {
      put(w, f.key.data(), static_cast<std::int64_t>(f.value(s)));
    } else {
      put(w, f.key.data(), f.value(s));
    }
  }
  const auto& eb = s.ErrorBreakdown;
  // The breakdown object appears only when some outcome counted. Inside it, only outcomes with a
  // count function are considered, and zero counts are dropped through nonZero.
  if (eb.Any()) {
    w.Key("error_breakdown");
    w.BeginObject();
    for (const auto& o : model::kOutcomeTable) {
      if (o.count != nullptr) put(w, o.breakdownKey.data(), nonZero(eb.Count(o.outcome)));
    }
    w.EndObject();
  }
}

// Each sweep row repeats the summary members for its own variant. An error takes precedence over
// "not_measured", and a measured row without an error carries neither key.
void sweep(JsonWriter& w, const VariantSweep& table) {
  w.BeginArray();
  for (const auto& row : table.Rows) {
    w.BeginObject();
    // The row's Variant pointer is dereferenced, so every sweep row must point at a variant.
    integer(w, "bandwidth_kbps", row.Variant->BitrateKbps());
    optString(w, "resolution", row.Variant->Resolution);
    w.Key("summary");
    w.BeginObject();
    summaryMembers(w, row.Summary);
    w.EndObject();
    if (row.Error) {
      w.Key("error");
      w.String(*row.Error);
    } else if (!row.Measured) {
      // The run ended before this variant.
      w.Key("not_measured");
      w.Bool(true);
    }
    w.EndObject();
  }
  w.EndArray();
}

void infrastructure(JsonWriter& w, const infra::InfraStats& in) {
  w.BeginObject();
  PutFacts(w, in, kInfraFacts, false);
  w.EndObject();
}

// `detail` is passed through, so facts flagged as detail-only appear only when detail is on.
void live(JsonWriter& w, const LiveStats& l, bool detail) {
  w.BeginObject();
  PutFacts(w, l, kLiveFacts, detail);
  w.EndObject();
}

using LL = LowLatencyStats;

void lowLatency(JsonWriter& w, const LL& l) {
  w.BeginObject();
  PutFacts(w, l, kLowLatencyFacts, false);
  // The "rendition_reports" array is always written, even when empty. "last_msn" and "last_part"
  // are written only when they hold a value.
  w.Key("rendition_reports");
  w.BeginArray();
  for (const auto& r : l.RenditionReports) {
    w.BeginObject();
    w.Key("uri");
    w.String(r.URI);
    if (r.LastMsn) integer(w, "last_msn", *r.LastMsn);
    if (r.LastPart) integer(w, "last_part", *r.LastPart);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// "uri", "http_status" and "ttfb_ms" are written for every key fetch. "error" is written only when
// the error text is non-empty.
const std::array<RecordFact<KeyFetch>, 4> kKeyFields = {{
    {"uri", [](const KeyFetch& k) { return Value(std::string_view(k.URI)); }},
    {"http_status", [](const KeyFetch& k) { return Value(std::int64_t{k.HTTPStatus}); }},
    {"ttfb_ms", [](const KeyFetch& k) { return Value(k.TTFBMs); }},
    {"error", [](const KeyFetch& k) { return nonEmpty(k.Error); }},
}};

}  // namespace

void SegmentMembers(JsonWriter& w, const SegmentStats& s, const PlaybackMark* play,
                    ReportOptions options) {
  // Row facts flagged as detail are written only when options.Detail is set. All others are always
  // written, in table order.
  for (const auto& f : kRowFacts) {
    if (!f.detail || options.Detail) put(w, f.key.data(), f.value(s));
  }
  if (play) PutFacts(w, *play, kPlayFields, false);
  // A negative Part marks a whole segment, so part keys are written only for parts numbered 0 and
  // up.
  if (s.Part >= 0) PutFacts(w, s, kPartFields, false);
  // This separate "protocol" key is written only without Detail. An empty protocol text leaves it
  // out.
  if (options.Protocol && !options.Detail) put(w, "protocol", nonEmpty(ProtocolText(s.Protocol)));
}

void RunSummary(JsonWriter& w, const HLSStats& st, ReportOptions options) {
  w.BeginObject();
  summaryMembers(w, st.Summary);
  // "connections" needs both Detail and a segment list. "codecs_found" additionally needs
  // ParseSegments.
  if (options.Detail && st.Segments) {
    w.Key("connections");
    w.BeginObject();
    PutFacts(w, SummarizeConnections(*st.Segments), kConnectionFacts, false);
    w.EndObject();
    if (options.ParseSegments) {
      w.Key("codecs_found");
      w.BeginArray();
      for (const auto& c : CodecsFound(*st.Segments)) w.String(c);
      w.EndArray();
    }
  }
  if (options.Detail && !st.Keys.empty()) {
    w.Key("keys");
    w.BeginArray();
    for (const auto& k : st.Keys) {
      w.BeginObject();
      PutFacts(w, k, kKeyFields, false);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

void LiveBlock(JsonWriter& w, const HLSStats& st, ReportOptions options) {
  // With --detail a run that never got a reload through still says so.
  if (st.Live &&
      (st.Live->PlaylistRefreshCount > 0 || (options.Detail && st.Live->ReloadFailures > 0))) {
    w.Key("live");
    live(w, *st.Live, options.Detail);
  }
  // Written independently of the "live" condition above, so "low_latency" can appear without
  // "live".
  if (st.LowLatency) {
    w.Key("low_latency");
    lowLatency(w, *st.LowLatency);
  }
}

namespace {

// Wire and decoded sizes of the playlists as last fetched: they differ when compressed.
void playlistSizes(JsonWriter& w, const HLSStats& st) {
  auto sizes = [&w](const char* decodedKey, const char* wireKey, const auto& playlist) {
    // A body size of zero or less drops both the decoded and the wire key together.
    if (playlist.BodyBytes <= 0) return;
    put(w, decodedKey, Value(playlist.BodyBytes));
    put(w, wireKey, Value(playlist.WireBytes));
  };
  // Stream is dereferenced here. manifest is only called when st.Stream is set.
  sizes("master_playlist_bytes", "master_playlist_wire_bytes", *st.Stream);
  if (st.Media) sizes("media_playlist_bytes", "media_playlist_wire_bytes", *st.Media);
}

void manifest(JsonWriter& w, const HLSStats& st, bool detail) {
  w.Key("manifest");
  w.BeginObject();
  w.Key("master_url");
  w.String(hls::RedactPassword(st.Stream->URL));
  if (detail && !st.Stream->FinalURL.empty()) {
    w.Key("final_url");
    w.String(hls::RedactPassword(st.Stream->FinalURL));
  }
  if (detail) playlistSizes(w, st);
  // Without a media playlist these keys still appear, holding 0 and "", rather than being left
  // out.
  num(w, "target_duration_s", st.Media ? st.Media->TargetDuration : 0);
  w.Key("playlist_type");
  w.String(st.Media ? st.Media->Type : "");
  w.Key("variants");
  w.BeginArray();
  for (const auto& v : st.Stream->Variants) variant(w, v, true);
  w.EndArray();
  w.EndObject();
}

}  // namespace

// Keys come out in this fixed order. "segments" is always an array, and is empty when there is no
// segment list.
core::Result<std::string> JSON::BuildReport(const HLSStats& st, ReportOptions options) {
  JsonWriter w;
  w.BeginObject();
  w.Key("tool");
  w.String("quorvel");
  w.Key("version");
  w.String(options.Version);
  w.Key("schema_version");
  w.String("1.0");
  w.Key("url");
  w.String(st.URL);
  w.Key("type");
  w.String(st.Media ? st.Media->Type : "");
  num(w, "duration_s", st.DurationSec);
  w.Key("timestamp");
  w.String(core::FormatUTCSeconds(st.StartTime));

  if (st.Stream) manifest(w, st, options.Detail);
  if (st.TestedVariant != nullptr) {
    w.Key("tested_variant");
    variant(w, *st.TestedVariant, false);
  }
  if (st.InitSegmentError) {
    w.Key("init_segment_error");
    w.String(*st.InitSegmentError);
  }
  if (st.KeyError) {
    w.Key("key_error");
    w.String(*st.KeyError);
  }
  if (st.EncryptionNote) {
    w.Key("encryption_note");
    w.String(*st.EncryptionNote);
  }
  w.Key("segments");
  w.BeginArray();
  if (st.Segments) {
    for (std::size_t i = 0; i < st.Segments->size(); ++i) {
      // The play mark is looked up by the row's index in the full list; it is null for rows that
      // are not play rows.
      segment(w, (*st.Segments)[i], st.PlayMarkOf(i), options);
    }
  }
  w.EndArray();
  w.Key("summary");
  RunSummary(w, st, options);
  PlaybackBlock(w, st);
  if (st.Infrastructure) {
    w.Key("infrastructure");
    infrastructure(w, *st.Infrastructure);
  }
  LiveBlock(w, st, options);
  if (st.Sweep) {
    w.Key("variant_sweep");
    sweep(w, *st.Sweep);
  }
  // A fixed table naming the unit of each suffixed key family used in the document.
  w.Key("_units");
  w.BeginObject();
  for (const auto& [k, v] : {std::pair{"duration_s", "seconds"},
                             {"bandwidth_kbps", "kilobits per second"},
                             {"throughput_kbps", "kilobits per second"},
                             {"ttfb_ms", "milliseconds"},
                             {"download_ms", "milliseconds"},
                             {"latency_s", "seconds"}}) {
    w.Key(k);
    w.String(v);
  }
  w.EndObject();
  w.EndObject();
  // The writer's error is checked only here, after everything is written. On error the partial
  // text is discarded and the error is returned instead.
  if (w.error()) return std::unexpected(*w.error());
  return w.str();
}

// An encoding failure is printed on standard error and also returned as an output-kind failure.
core::Status JSON::WriteFinal(const HLSStats& stats) {
  auto doc = BuildReport(stats, options_);
  if (!doc) {
    std::fprintf(stderr, "JSON encoding error: %s\n", doc.error().what().c_str());
    return core::Fail(core::ErrorKind::kOutput, "encoding report: " + doc.error().what());
  }
  // A write failure is printed with its cause, and that status is returned unchanged.
  if (auto st = WriteReport(stdout, *doc); !st) {
    std::fprintf(stderr, "JSON encoding error: write /dev/stdout: %s\n",
                 st.error().Cause()->Message().c_str());
    return st;
  }
  return {};
}

}  // namespace output
