#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace cli {

using Duration = std::chrono::nanoseconds;
using namespace std::chrono_literals;

/// --max-playlist-size when none is given.
inline constexpr std::int64_t kDefaultMaxPlaylistSize = std::int64_t{64} << 20;

struct ManifestFlags {
  std::string Output = "console";
  bool NoANSI = false;
  Duration Timeout = 10s;
  bool Insecure = false;  // accepted; playlists are always verified
  std::vector<std::string> Headers;
  bool Verbose = false;
  std::int64_t MaxPlaylistSize = kDefaultMaxPlaylistSize;
  bool Compressed = false;
  bool HTTP2 = false;
  std::string CACert;  // empty: the system's CA certificates
};

struct AnalyzeFlags {
  cli::Duration Duration = 30s;
  std::string Output = "console";
  bool NoANSI = false;
  cli::Duration Timeout = 10s;
  std::int64_t Variant = -1;
  bool AllVariants = false;
  std::int64_t Segments = 10;
  bool ParseSegments = false;
  bool Live = false;
  bool DetectCDN = true;
  bool TraceIPs = false;
  bool Insecure = false;
  std::vector<std::string> Headers;
  std::int64_t MaxPlaylistSize = kDefaultMaxPlaylistSize;
  bool Compressed = false;
  bool Cookies = false;
  std::string Cmcd;  // "query", "header"; empty: none
  std::string CmcdContentID;
  bool LowLatency = false;
  bool HTTP2 = false;
  std::string CACert;  // empty: the system's CA certificates
  double ErrorThreshold = 0;
  double LatencyThreshold = 0;
  double ThroughputThreshold = 0;
  bool Quiet = false;
  bool Verbose = false;
  std::string LogLevel = "info";
  bool Detail = false;
  std::string MetricsListen;        // HOST:PORT; empty: no /metrics
  std::vector<std::string> Labels;  // key=value
  cli::Duration MetricsLinger = 0s;
};

struct MonitorFlags {
  AnalyzeFlags Analyze;
};

struct CompareFlags {
  AnalyzeFlags Analyze;
};

ManifestFlags DefaultManifestFlags();
AnalyzeFlags DefaultAnalyzeFlags();
MonitorFlags DefaultMonitorFlags();
CompareFlags DefaultCompareFlags();

/// "Name: value" strings to a header map. The first colon splits; one space after it
/// is dropped; strings without a colon are skipped; later names replace earlier ones.
/// Errors, before anything is sent: a name that is empty or not an HTTP token, and a
/// name or value holding CR, LF or NUL (which would end the header line early and let
/// the rest pass as headers of its own). The error names the header, never its value.
core::Result<std::map<std::string, std::string>> ParseHeaders(
    const std::vector<std::string>& headers);

/// "key=value" strings to the labels a probe adds to its series; a later key replaces an
/// earlier one. Errors name the label: a string without "=", a name Prometheus would refuse
/// or one of the labels every series already has.
core::Result<std::map<std::string, std::string>> ParseLabels(
    const std::vector<std::string>& labels);

/// Fails when --cacert names a file that cannot be read, so that no request is made with a
/// trust store the user did not mean.
core::Status CheckCACert(const std::string& path);

/// A byte count: "1000", "1000B", "512KiB", "64MiB", "1GiB". At least one byte.
core::Result<std::int64_t> ParseByteSize(std::string_view text);

/// "300ms", "1.5s", "1h30m", "-2m", "0". Units: ns, us, µs, ms, s, m, h.
core::Result<Duration> ParseDuration(std::string_view text);

/// Shortest text for a duration, as the help shows defaults: "10s", "333ms", "1h30m0s", "0s".
std::string FormatDuration(Duration d);

}  // namespace cli
