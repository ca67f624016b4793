#include "output/json_report.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/json.hpp"
#include "core/timefmt.hpp"
#include "output/version.hpp"

namespace output {

namespace {

using core::JsonWriter;

// Members that are left out when they hold their zero value.
void optString(JsonWriter& w, const char* key, const std::string& v) {
  if (v.empty()) return;
  w.Key(key);
  w.String(v);
}
void optInt(JsonWriter& w, const char* key, std::int64_t v) {
  if (v == 0) return;
  w.Key(key);
  w.Int(v);
}
void optDouble(JsonWriter& w, const char* key, double v) {
  if (v == 0) return;
  w.Key(key);
  w.Double(v);
}
void num(JsonWriter& w, const char* key, double v) {
  w.Key(key);
  w.Double(v);
}
void integer(JsonWriter& w, const char* key, std::int64_t v) {
  w.Key(key);
  w.Int(v);
}

void variant(JsonWriter& w, const hls::Variant& v, bool full) {
  w.BeginObject();
  integer(w, "bandwidth_kbps", v.BitrateKbps());
  optString(w, "resolution", v.Resolution);
  if (full) {
    optString(w, "codecs", v.Codecs);
    optString(w, "url", v.URL);
  }
  w.EndObject();
}

void segment(JsonWriter& w, const SegmentStats& s) {
  w.BeginObject();
  integer(w, "sequence", s.Sequence);
  w.Key("url");
  w.String(s.URL);
  num(w, "declared_duration_s", s.DeclaredDuration);
  optDouble(w, "actual_duration_s", s.ActualDuration());
  optDouble(w, "duration_drift_s", s.DurationDrift);
  integer(w, "size_bytes", s.Size);
  num(w, "ttfb_ms", s.TTFBMs);
  num(w, "download_ms", s.DownloadMs);
  num(w, "throughput_kbps", s.ThroughputKbps);
  integer(w, "http_status", s.HTTPStatus);
  optString(w, "cache_status", s.CacheStatus);
  optInt(w, "cache_age", s.CacheAge);
  optString(w, "remote_addr", s.RemoteAddr);
  optString(w, "error_type", s.ErrorType);
  if (const auto& a = s.Inspection) {
    optInt(w, "pts_start", a->FirstPTS);
    optInt(w, "pts_end", a->LastPTS);
    optInt(w, "keyframes", a->Keyframes);
    if (a->StartsWithKeyframe) {
      w.Key("starts_with_keyframe");
      w.Bool(true);
    }
    optInt(w, "cc_errors", a->CCErrors);
  }
  w.EndObject();
}

void summary(JsonWriter& w, const Summary& s) {
  w.BeginObject();
  integer(w, "segments_fetched", s.SegmentsFetched);
  integer(w, "segments_failed", s.SegmentsFailed);
  num(w, "error_rate_pct", s.ErrorRate);
  num(w, "avg_ttfb_ms", s.AvgTTFBMs);
  num(w, "avg_download_ms", s.AvgDownloadMs);
  num(w, "avg_throughput_kbps", s.AvgThroughputKbps);
  num(w, "p50_throughput_kbps", s.P50ThroughputKbps);
  num(w, "p95_throughput_kbps", s.P95ThroughputKbps);
  num(w, "min_throughput_kbps", s.MinThroughputKbps);
  num(w, "max_throughput_kbps", s.MaxThroughputKbps);
  num(w, "cache_hit_rate_pct", s.CacheHitRate);
  w.Key("pts_continuity");
  w.String(s.PTSContinuityOK ? "OK" : "ISSUES");
  integer(w, "discontinuities", s.Discontinuities);
  const auto& eb = s.ErrorBreakdown;
  if (eb.HTTP4xxErrors > 0 || eb.HTTP5xxErrors > 0 || eb.TimeoutErrors > 0 || eb.ShortReads > 0 ||
      eb.ParseErrors > 0) {
    w.Key("error_breakdown");
    w.BeginObject();
    optInt(w, "http_4xx_errors", eb.HTTP4xxErrors);
    optInt(w, "http_5xx_errors", eb.HTTP5xxErrors);
    optInt(w, "timeout_errors", eb.TimeoutErrors);
    optInt(w, "short_reads", eb.ShortReads);
    optInt(w, "parse_errors", eb.ParseErrors);
    w.EndObject();
  }
  w.EndObject();
}

void sweep(JsonWriter& w, const VariantSweep& table) {
  w.BeginArray();
  for (const auto& row : table.Rows) {
    w.BeginObject();
    integer(w, "bandwidth_kbps", row.Variant->BitrateKbps());
    optString(w, "resolution", row.Variant->Resolution);
    w.Key("summary");
    summary(w, row.Summary);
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

void stringList(JsonWriter& w, const char* key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

void infrastructure(JsonWriter& w, const infra::InfraStats& in) {
  w.BeginObject();
  if (in.CDN) {
    optString(w, "cdn_detected", in.CDN->Name);
    if (!in.CDN->Headers.empty()) {
      w.Key("cdn_headers");
      w.BeginObject();
      // std::map keeps the keys in ascending byte order.
      for (const auto& [k, v] : in.CDN->Headers) {
        w.Key(k);
        w.String(v);
      }
      w.EndObject();
    }
    optString(w, "edge_location", in.CDN->EdgeLocation);
  }
  w.Key("load_balancer_detected");
  w.Bool(in.LoadBalancer);
  stringList(w, "unique_ips", in.UniqueIPs);
  optInt(w, "ip_flips", in.IPFlips);
  stringList(w, "cache_warnings", in.CacheWarnings);
  w.EndObject();
}

void live(JsonWriter& w, const LiveStats& l) {
  w.BeginObject();
  num(w, "playlist_refresh_avg_ms", l.PlaylistRefreshAvgMs);
  integer(w, "segments_behind_live", l.SegmentsBehindLive);
  num(w, "latency_estimate_s", l.LatencyEstimateSec);
  if (l.ProgramDateTime) {
    w.Key("program_date_time");
    w.String(core::FormatUTCMillis(*l.ProgramDateTime));
  }
  w.EndObject();
}

void manifest(JsonWriter& w, const HLSStats& st) {
  w.Key("manifest");
  w.BeginObject();
  w.Key("master_url");
  w.String(st.Manifest->URL);
  num(w, "target_duration_s", st.MediaPlaylist ? st.MediaPlaylist->TargetDuration : 0);
  w.Key("playlist_type");
  w.String(st.MediaPlaylist ? st.MediaPlaylist->Type : "");
  w.Key("variants");
  w.BeginArray();
  for (const auto& v : st.Manifest->Variants) variant(w, v, true);
  w.EndArray();
  w.EndObject();
}

}  // namespace

core::Result<std::string> JSON::buildReport(const HLSStats& st) {
  JsonWriter w;
  w.BeginObject();
  w.Key("tool");
  w.String("quorvel");
  w.Key("version");
  w.String(Version);
  w.Key("schema_version");
  w.String("1.0");
  w.Key("url");
  w.String(st.URL);
  w.Key("type");
  w.String(st.MediaPlaylist ? st.MediaPlaylist->Type : "");
  num(w, "duration_s", st.DurationSec);
  w.Key("timestamp");
  w.String(core::FormatUTCSeconds(st.StartTime));

  if (st.Manifest) manifest(w, st);
  if (st.TestedVariant != nullptr) {
    w.Key("tested_variant");
    variant(w, *st.TestedVariant, false);
  }
  w.Key("segments");
  w.BeginArray();
  if (st.Segments) {
    for (const auto& s : *st.Segments) segment(w, s);
  }
  w.EndArray();
  w.Key("summary");
  summary(w, st.Summary);
  if (st.Infrastructure) {
    w.Key("infrastructure");
    infrastructure(w, *st.Infrastructure);
  }
  if (st.Live && st.Live->PlaylistRefreshCount > 0) {
    w.Key("live");
    live(w, *st.Live);
  }
  if (st.Sweep) {
    w.Key("variant_sweep");
    sweep(w, *st.Sweep);
  }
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
  if (w.error()) return std::unexpected(*w.error());
  return w.str();
}

core::Status JSON::WriteFinal(const HLSStats& stats) {
  auto doc = buildReport(stats);
  if (!doc) {
    std::fprintf(stderr, "JSON encoding error: %s\n", doc.error().what().c_str());
    return core::Fail(core::ErrorKind::kOutput, "encoding report: " + doc.error().what());
  }
  if (auto st = writeReport(stdout, *doc); !st) {
    std::fprintf(stderr, "JSON encoding error: write /dev/stdout: %s\n",
                 st.error().cause()->message().c_str());
    return st;
  }
  return {};
}

}  // namespace output
