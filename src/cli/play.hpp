#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.hpp"
#include "core/error.hpp"

namespace cli {

struct PlayFlags {
  cli::Duration Duration = 60s;  // wall time
  cli::Duration Timeout = 10s;
  std::vector<std::string> Headers;
  bool Insecure = false;
  std::string CACert;  // empty: the system's CA certificates
  bool DetectCDN = true;
  bool NoANSI = false;
  std::string Output = "console";
  bool Quiet = false;
  std::string Abr = "throughput";
  double BufferTargetS = 30;
  double StartupBufferS = 2;
  std::optional<double> RebufferResumeS;  // none: the startup buffer
  bool Fast = false;
  double ErrorThreshold = 0;
  double LatencyThreshold = 0;
  double ThroughputThreshold = 0;
  double StallThreshold = 0;    // rebuffering ratio, percent
  double StartupThreshold = 0;  // ms
};

/// Seconds as a buffer flag takes them: "30", "2.5" or a duration ("1500ms", "1m").
core::Result<double> ParseSeconds(std::string_view text);

/// Plays `url` as a viewer's player would and writes the report. The exit status: 0, or
/// a threshold's (batch path only); an error when the run could not start.
core::Result<int> RunPlay(const std::string& url, const PlayFlags& flags, std::string_view version);

/// The command's long help.
std::string PlayLong();

}  // namespace cli
