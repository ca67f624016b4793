#pragma once

#include <map>
#include <optional>
#include <string>

#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "cli/flags.hpp"
#include "core/error.hpp"
#include "hls/cmcd.hpp"

namespace cli {

/// How long a measuring command follows its stream.
enum class Follow {
  kAsAsked,       // analyze: --segments, --live and the thresholds as given
  kUntilStopped,  // monitor: live, no segment count, no thresholds, until a signal or --duration
};

/// The CMCD session id: one per process, so compare's two streams share it too.
const std::string& RunSessionID();

/// What --cmcd asks for; nothing without it.
std::optional<hls::cmcd::Settings> CmcdSettingsFor(const AnalyzeFlags& f);

/// The CMCD flags make sense together: a content id alone would never be sent.
core::Status CheckCmcd(const AnalyzeFlags& f);

/// What the session measures, as the flags ask; `headers` are the flags' -H, checked.
analyze::SessionConfig SessionConfigFor(const std::string& url, const AnalyzeFlags& f,
                                        std::map<std::string, std::string> headers);

/// The run settings a flag record asks for. Fails, before anything is sent, on CMCD flags
/// that do not go together, a --cacert that cannot be read, a header that cannot be sent
/// and a label Prometheus would refuse.
core::Result<analyze::RunnerConfig> RunnerConfigFor(const std::string& url, const AnalyzeFlags& f,
                                                    Follow follow = Follow::kAsAsked);

}  // namespace cli
