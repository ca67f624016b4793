/*
 * Turns an analyze-family flag record into the settings a run uses. RunnerConfigFor checks the
 * flags in a fixed order. It then builds the session part through SessionConfigFor, which takes
 * CMCD settings from CmcdSettingsFor and the process-wide id from RunSessionID. For
 * Follow::kUntilStopped it then overrides the fields monitor does not take as asked. Every check
 * runs before any config is built, so a bad flag returns an error and nothing else.
 */
#include "cli/run_config.hpp"

#include "cli/version.hpp"

namespace cli {

const std::string& RunSessionID() {
  // A function-local static, made on the first call under the language's thread-safe
  // initialisation; every later call returns the same string.
  static const std::string id = hls::cmcd::NewSessionID();
  return id;
}

std::optional<hls::cmcd::Settings> CmcdSettingsFor(const AnalyzeFlags& f) {
  if (f.Cmcd.empty()) return std::nullopt;
  // Any non-empty value other than "header" selects query mode.
  return hls::cmcd::Settings{
      .mode = f.Cmcd == "header" ? hls::cmcd::Mode::kHeader : hls::cmcd::Mode::kQuery,
      .sessionID = RunSessionID(),
      .contentID = f.CmcdContentID,
  };
}

core::Status CheckCmcd(const AnalyzeFlags& f) {
  // A content id counts only when --cmcd is set; the first failing check is returned.
  if (!f.CmcdContentID.empty() && f.Cmcd.empty()) {
    return core::Fail("--cmcd-content-id needs --cmcd query or --cmcd header");
  }
  // The standard caps content ids at 64 characters.
  if (f.CmcdContentID.size() > 64) {
    return core::Fail("--cmcd-content-id is longer than 64 characters");
  }
  return {};
}

analyze::SessionConfig SessionConfigFor(const std::string& url, const AnalyzeFlags& f,
                                        std::map<std::string, std::string> headers) {
  return analyze::SessionConfig{
      .URL = url,
      .Timeout = f.Timeout,
      .VariantIndex = f.Variant,
      .SegmentCount = f.Segments,
      .ParseSegments = f.ParseSegments,
      .LiveMode = f.Live,
      .DetectCDN = f.DetectCDN,
      .TraceIPs = f.TraceIPs,
      .Insecure = f.Insecure,
      .Headers = std::move(headers),
      .MaxPlaylistBytes = f.MaxPlaylistSize,
      .Compressed = f.Compressed,
      .Cookies = f.Cookies,
      .Cmcd = CmcdSettingsFor(f),
      .LowLatency = f.LowLatency,
      .HTTP2 = f.HTTP2,
      .CACert = f.CACert,
  };
}

core::Result<analyze::RunnerConfig> RunnerConfigFor(const std::string& url, const AnalyzeFlags& f,
                                                    Follow follow) {
  // The first failure wins: CMCD, then --cacert, then headers, then labels. Labels are parsed only
  // to reject bad ones here, and the parsed value is dropped.
  if (auto st = CheckCmcd(f); !st) return std::unexpected(st.error());
  if (auto st = CheckCACert(f.CACert); !st) return std::unexpected(st.error());
  auto headers = ParseHeaders(f.Headers);
  if (!headers) return std::unexpected(headers.error());
  if (auto labels = ParseLabels(f.Labels); !labels) return std::unexpected(labels.error());
  analyze::RunnerConfig cfg{
      .Session = SessionConfigFor(url, f, std::move(*headers)),
      .Duration = f.Duration,
      .OutputFormat = f.Output,
      .NoANSI = f.NoANSI,
      .ErrorThreshold = f.ErrorThreshold,
      .LatencyThreshold = f.LatencyThreshold,
      .ThroughputThreshold = f.ThroughputThreshold,
      .Quiet = f.Quiet,
      .AllVariants = f.AllVariants,
      .Report = {.Detail = f.Detail,
                 .ParseSegments = f.ParseSegments,
                 .Version = ProgramVersion(),
                 .Protocol = f.HTTP2},
  };
  // Monitor follows the stream: SegmentCount 0 and LiveMode true replace what was asked, and every
  // threshold is zeroed.
  if (follow == Follow::kUntilStopped) {
    cfg.Session.SegmentCount = 0;
    cfg.Session.LiveMode = true;
    cfg.ErrorThreshold = cfg.LatencyThreshold = cfg.ThroughputThreshold = 0;
    // The dashboard is monitor's console view whatever was asked.
    cfg.Quiet = false;
  }
  return cfg;
}

}  // namespace cli
