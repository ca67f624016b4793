#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/flags.hpp"
#include "cli/play.hpp"
#include "core/error.hpp"

namespace cli {

/// What a command's action reports back to the command line.
struct Outcome {
  static Outcome Fail(core::Error e, bool usage = true) { return Outcome{std::move(e), usage, {}}; }
  static Outcome Exit(int code) { return Outcome{std::nullopt, true, code}; }

  std::optional<core::Error> error;
  bool showUsage = true;
  /// Set when the command decided the exit status itself (threshold conditions).
  std::optional<int> exitCode;
};

/// Every command's flag record, filled in by parsing.
struct CommandFlags {
  AnalyzeFlags analyze = DefaultAnalyzeFlags();
  ManifestFlags manifest = DefaultManifestFlags();
  MonitorFlags monitor = DefaultMonitorFlags();
  CompareFlags compare = DefaultCompareFlags();
  PlayFlags play;
};

using Args = std::vector<std::string>;

// The commands' actions; `args` has the count the command takes.
Outcome AnalyzeCommand(const Args& args, const CommandFlags& flags);
Outcome MonitorCommand(const Args& args, const CommandFlags& flags);
Outcome CompareCommand(const Args& args, const CommandFlags& flags);
Outcome ManifestCommand(const Args& args, const CommandFlags& flags);
Outcome PlayCommand(const Args& args, const CommandFlags& flags);
Outcome VersionCommand(const Args& args, const CommandFlags& flags);

}  // namespace cli
