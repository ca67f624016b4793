#include "cli/commands.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/interactive.hpp"
#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "cli/flags.hpp"
#include "cli/manifest.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "output/console.hpp"
#include "output/version.hpp"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "1.0.0"
#endif
#ifndef QUORVEL_GIT_COMMIT
#define QUORVEL_GIT_COMMIT "unknown"
#endif
#ifndef QUORVEL_BUILD_DATE
#define QUORVEL_BUILD_DATE "unknown"
#endif

namespace cli {

namespace {

constexpr const char* kVersion = QUORVEL_VERSION;
constexpr const char* kGitCommit = QUORVEL_GIT_COMMIT;
constexpr const char* kBuildDate = QUORVEL_BUILD_DATE;

constexpr const char* kSampleMaster = "https://example.com/live/master.m3u8";
constexpr const char* kSampleLive = "https://example.com/live/stream.m3u8";

/// What a command's action reports back to Main.
struct Outcome {
  static Outcome Fail(core::Error e, bool usage = true) { return Outcome{std::move(e), usage, {}}; }

  std::optional<core::Error> error;
  bool showUsage = true;
  /// Set when the command decided the exit status itself (threshold conditions).
  std::optional<int> exitCode;
};

/// Use lines and long descriptions per command, for the help formatter.
struct CommandText {
  std::string use;
  std::string longDesc;
};

class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(const std::map<const CLI::App*, CommandText>* texts) : texts_(texts) {}

  /// Errors show the usage without the long description.
  bool usageOnly = false;

  std::string make_description(const CLI::App* app) const override {
    if (usageOnly) return "";
    auto it = texts_->find(app);
    if (it == texts_->end()) return CLI::Formatter::make_description(app);
    return it->second.longDesc + "\n\n";
  }

  std::string make_usage(const CLI::App* app, std::string) const override {
    auto it = texts_->find(app);
    if (it == texts_->end()) return CLI::Formatter::make_usage(app, app->get_name());
    std::string out = "Usage:\n";
    if (app->get_parent() == nullptr) {
      out += "  " + it->second.use + " [command]\n";
    } else {
      out += "  quorvel " + it->second.use + " [flags]\n";
    }
    return out;
  }

 private:
  const std::map<const CLI::App*, CommandText>* texts_;
};

std::string joinLines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

/// Binds a duration flag, shown with its default in Go-like form ("10s").
void addDuration(CLI::App* cmd, const std::string& name, Duration* target,
                 const std::string& help) {
  const std::string flagName = name;
  cmd->add_option_function<std::string>(
         name,
         [target, flagName](const std::string& text) {
           auto d = ParseDuration(text);
           if (!d) {
             throw CLI::ValidationError(fmt::format("invalid argument \"{}\" for \"{}\" flag: {}",
                                                    text, flagName, d.error().what()));
           }
           *target = *d;
         },
         help)
      ->type_name("duration")
      ->default_str(FormatDuration(*target));
}

/// Positional URLs, counted by the action (the count check owns its message).
void addArgs(CLI::App* cmd, std::vector<std::string>* args) {
  cmd->add_option("args", *args)->expected(0, -1)->group("");
}

core::Error argCountError(std::size_t want, std::size_t got) {
  return core::Error(fmt::format("accepts {} arg(s), received {}", want, got));
}

void addAnalyzeFlags(CLI::App* cmd, AnalyzeFlags* f) {
  addDuration(cmd, "--duration", &f->Duration, "Analysis duration");
  cmd->add_option("--output", f->Output, "Output format: console or json")->capture_default_str();
  cmd->add_flag("--no-ansi", f->NoANSI, "Disable ANSI colors");
  addDuration(cmd, "--timeout", &f->Timeout, "HTTP timeout per request");
  cmd->add_option("--variant", f->Variant, "Variant to test (0=lowest, -1=highest)")
      ->capture_default_str();
  cmd->add_flag("--all-variants", f->AllVariants, "Test all variants sequentially");
  cmd->add_option("--segments", f->Segments, "Number of segments to fetch")->capture_default_str();
  cmd->add_flag("--parse-segments", f->ParseSegments, "Deep parse TS/fMP4 for PTS/keyframes");
  cmd->add_flag("--live", f->Live, "Enable live stream mode");
  cmd->add_flag("--detect-cdn", f->DetectCDN, "Analyze response headers for CDN detection")
      ->default_str("true");
  cmd->add_flag("--trace-ips", f->TraceIPs, "Track all IPs contacted");
  cmd->add_flag("--insecure", f->Insecure, "Skip TLS verification");
  cmd->add_option("-H,--header", f->Headers, "Custom HTTP header (can be repeated)")
      ->allow_extra_args(false)
      ->delimiter('\0');
  cmd->add_option("--error-threshold", f->ErrorThreshold, "Exit code 2 if error rate > n%")
      ->capture_default_str();
  cmd->add_option("--latency-threshold", f->LatencyThreshold,
                  "Exit code 3 if TTFB > threshold (ms)")
      ->capture_default_str();
  cmd->add_option("--throughput-threshold", f->ThroughputThreshold,
                  "Exit code 4 if throughput < threshold (kbps)")
      ->capture_default_str();
  cmd->add_flag("--quiet", f->Quiet, "Only output final summary");
  cmd->add_flag("--verbose", f->Verbose, "Include all HTTP headers");
  cmd->add_option("--log-level", f->LogLevel, "Log level: debug, info, warn, error")
      ->capture_default_str();
}

void addMonitorFlags(CLI::App* cmd, AnalyzeFlags* f) {
  addDuration(cmd, "--duration", &f->Duration, "Monitor duration (0 = until SIGINT)");
  cmd->add_option("--output", f->Output, "Output format: console or json")->capture_default_str();
  cmd->add_flag("--no-ansi", f->NoANSI, "Disable ANSI colors");
  addDuration(cmd, "--timeout", &f->Timeout, "HTTP timeout per request");
  cmd->add_option("--variant", f->Variant, "Variant to test")->capture_default_str();
  cmd->add_flag("--parse-segments", f->ParseSegments, "Deep parse segments");
  cmd->add_flag("--detect-cdn", f->DetectCDN, "Detect CDN")->default_str("true");
  cmd->add_flag("--trace-ips", f->TraceIPs, "Track IPs");
  cmd->add_flag("--insecure", f->Insecure, "Skip TLS verification");
  cmd->add_option("-H,--header", f->Headers, "Custom HTTP header")
      ->allow_extra_args(false)
      ->delimiter('\0');
  cmd->add_option("--log-level", f->LogLevel, "Log level")->capture_default_str();
}

void addCompareFlags(CLI::App* cmd, AnalyzeFlags* f) {
  addDuration(cmd, "--duration", &f->Duration, "Analysis duration");
  cmd->add_option("--segments", f->Segments, "Segments to fetch")->capture_default_str();
  cmd->add_flag("--no-ansi", f->NoANSI, "Disable ANSI colors");
  addDuration(cmd, "--timeout", &f->Timeout, "HTTP timeout");
  cmd->add_option("--variant", f->Variant, "Variant to test")->capture_default_str();
}

void addManifestFlags(CLI::App* cmd, ManifestFlags* f) {
  cmd->add_option("--output", f->Output, "Output format: console or json")->capture_default_str();
  cmd->add_flag("--no-ansi", f->NoANSI, "Disable ANSI colors");
  addDuration(cmd, "--timeout", &f->Timeout, "HTTP timeout");
  cmd->add_flag("--insecure", f->Insecure, "Skip TLS verification");
  cmd->add_option("-H,--header", f->Headers, "Custom HTTP header")
      ->allow_extra_args(false)
      ->delimiter('\0');
  cmd->add_flag("--verbose", f->Verbose, "Show full segment list");
}

/// Runs analyze: the batch runner for any output but the interactive console.
/// The run settings a flag record asks for.
analyze::RunnerConfig runnerConfig(const std::string& url, const AnalyzeFlags& f) {
  return analyze::RunnerConfig{
      .URL = url,
      .Timeout = f.Timeout,
      .Duration = f.Duration,
      .Interval = f.Interval,
      .OutputFormat = f.Output,
      .NoANSI = f.NoANSI,
      .VariantIndex = f.Variant,
      .SegmentCount = f.Segments,
      .ParseSegments = f.ParseSegments,
      .LiveMode = f.Live,
      .DetectCDN = f.DetectCDN,
      .TraceIPs = f.TraceIPs,
      .Insecure = f.Insecure,
      .Headers = ParseHeaders(f.Headers),
      .ErrorThreshold = f.ErrorThreshold,
      .LatencyThreshold = f.LatencyThreshold,
      .ThroughputThreshold = f.ThroughputThreshold,
      .Quiet = f.Quiet,
  };
}

Outcome runAnalyze(const std::string& url, const AnalyzeFlags& f) {
  quorvel::log::SetLevel(f.LogLevel);
  quorvel::log::SetNoANSI(f.NoANSI);
  const analyze::RunnerConfig cfg = runnerConfig(url, f);
  if (cfg.OutputFormat == "console" && !cfg.Quiet) {
    // The dashboard path: no threshold ever sets the exit status here.
    analyze::InteractiveRunner runner(cfg);
    if (auto st = runner.Run(core::Context::Background()); !st) return Outcome::Fail(st.error());
    return {};
  }
  analyze::Runner runner(cfg);
  auto st = runner.Run(core::Context::Background());
  const auto& cond = runner.GetExitCondition();
  if (cond && cond->Code != 0) {
    if (cfg.OutputFormat == "console" && !cond->Message.empty()) {
      std::fprintf(stderr, "Exit condition: %s\n", cond->Message.c_str());
    }
    Outcome o;
    o.exitCode = cond->Code;
    return o;
  }
  if (!st) return Outcome::Fail(st.error());
  return {};
}

/// Runs monitor: live tracking until a signal or --duration; never a threshold status.
Outcome runMonitor(const std::string& url, const MonitorFlags& m) {
  const AnalyzeFlags& f = m.Analyze;
  quorvel::log::SetLevel(f.LogLevel);
  quorvel::log::SetNoANSI(f.NoANSI);
  // Monitor follows the stream until stopped: no segment count, no thresholds.
  analyze::RunnerConfig cfg = runnerConfig(url, f);
  cfg.SegmentCount = 0;
  cfg.LiveMode = true;
  cfg.ErrorThreshold = cfg.LatencyThreshold = cfg.ThroughputThreshold = 0;
  cfg.Quiet = false;
  if (cfg.OutputFormat == "console") {
    analyze::InteractiveRunner runner(cfg);
    if (auto st = runner.Run(core::Context::Background()); !st) return Outcome::Fail(st.error());
    return {};
  }
  analyze::Runner runner(cfg);
  if (auto st = runner.Run(core::Context::Background()); !st) return Outcome::Fail(st.error());
  return {};
}

/// Measures two streams one after the other with the same settings and sets them side by
/// side. No thresholds: the exit status is 0, or 1 on a failed stream.
core::Status runCompare(const std::string& url1, const std::string& url2, const CompareFlags& f) {
  const AnalyzeFlags& a = f.Analyze;
  quorvel::log::SetNoANSI(a.NoANSI);
  std::printf("Quorvel v%s\nComparing streams...\n\n", output::Version.c_str());
  std::vector<std::shared_ptr<output::HLSStats>> stats;
  for (const auto& [index, url] : {std::pair{1, url1}, std::pair{2, url2}}) {
    std::printf("Analyzing stream %d: %s\n", index, url.c_str());
    std::fflush(stdout);
    // Each stream gets its own session: its own parser, fetcher and connections.
    analyze::Session session(analyze::SessionConfig{
        .URL = url,
        .Timeout = a.Timeout,
        .VariantIndex = a.Variant,
        .SegmentCount = a.Segments,
        .ParseSegments = false,
        .LiveMode = false,
        .DetectCDN = true,
        .TraceIPs = false,
        .Insecure = false,
        .Headers = {},
    });
    auto result = session.Analyze(*core::Context::Background());
    if (!result) {
      return std::unexpected(
          core::Error::Wrap(fmt::format("stream {} analysis failed", index), result.error()));
    }
    stats.push_back(*result);
  }
  output::Console(a.NoANSI).WriteCompare(*stats[0], *stats[1]);
  return {};
}

std::string versionText() {
#if defined(__x86_64__)
  constexpr const char* arch = "amd64";
#elif defined(__aarch64__)
  constexpr const char* arch = "arm64";
#else
  constexpr const char* arch = "unknown";
#endif
  return fmt::format(
      "quorvel {}\n  Git Commit: {}\n  Build Date: {}\n  Compiler:   g++ {}.{}.{}\n"
      "  OS/Arch:    linux/{}\n",
      kVersion, kGitCommit, kBuildDate, __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, arch);
}

}  // namespace

int Main(int argc, char** argv) {
  output::Version = kVersion;

  std::map<const CLI::App*, CommandText> texts;
  CLI::App app("HLS stream statistics collector", "quorvel");
  auto formatter = std::make_shared<Formatter>(&texts);
  app.formatter(formatter);
  app.require_subcommand(0, 1);
  texts[&app] = {"quorvel",
                 fmt::format("{}\n\nExample:\n  quorvel analyze {}\n  quorvel manifest {}\n"
                             "  quorvel monitor {}",
                             joinLines({"quorvel analyzes HLS (HTTP Live Streaming) streams at "
                                        "the HTTP/segment level",
                                        "without video decoding. Collects timing, throughput, "
                                        "and infrastructure metrics."}),
                             kSampleMaster, kSampleMaster, kSampleLive)};

  Outcome outcome;
  std::vector<std::string> args;

  // analyze
  AnalyzeFlags analyzeFlags = DefaultAnalyzeFlags();
  CLI::App* analyze = app.add_subcommand("analyze", "Analyze HLS stream and collect statistics");
  texts[analyze] = {
      "analyze <url>",
      fmt::format("Fetch and analyze an HLS stream, collecting segment timing, throughput,\n"
                  "and infrastructure metrics.\n\nExamples:\n"
                  "  # Basic analysis (10 segments from highest variant)\n  quorvel analyze {0}\n\n"
                  "  # Analyze lowest variant with 20 segments\n"
                  "  quorvel analyze {0} --variant 0 --segments 20\n\n"
                  "  # JSON output for CI/CD\n  quorvel analyze {0} --output json\n\n"
                  "  # Deep segment parsing\n  quorvel analyze {0} --parse-segments",
                  kSampleMaster)};
  addAnalyzeFlags(analyze, &analyzeFlags);
  addArgs(analyze, &args);
  analyze->callback([&] {
    if (args.size() != 1) {
      outcome.error = argCountError(1, args.size());
      return;
    }
    outcome = runAnalyze(args[0], analyzeFlags);
  });

  // manifest
  ManifestFlags manifestFlags = DefaultManifestFlags();
  CLI::App* manifest =
      app.add_subcommand("manifest", "Display manifest information (no segment fetching)");
  texts[manifest] = {
      "manifest <url>",
      fmt::format("Parse and display HLS manifest information without fetching segments.\n"
                  "Useful for quick inspection of stream variants and configuration.\n\n"
                  "Examples:\n  quorvel manifest {0}\n  quorvel manifest {0} --output json",
                  kSampleMaster)};
  addManifestFlags(manifest, &manifestFlags);
  addArgs(manifest, &args);
  manifest->callback([&] {
    if (args.size() != 1) {
      outcome.error = argCountError(1, args.size());
      return;
    }
    auto st = runManifest(args[0], manifestFlags);
    if (!st) outcome.error = st.error();
  });

  // monitor
  MonitorFlags monitorFlags = DefaultMonitorFlags();
  CLI::App* monitor = app.add_subcommand("monitor", "Continuously monitor live HLS stream");
  texts[monitor] = {
      "monitor <url>",
      fmt::format("Continuously monitor a live HLS stream, tracking playlist refreshes,\n"
                  "new segments, and latency metrics.\n\nExamples:\n"
                  "  # Monitor until Ctrl+C\n  quorvel monitor {0}\n\n"
                  "  # Monitor for 5 minutes\n  quorvel monitor {0} --duration 5m",
                  kSampleLive)};
  addMonitorFlags(monitor, &monitorFlags.Analyze);
  addArgs(monitor, &args);
  monitor->callback([&] {
    if (args.size() != 1) {
      outcome.error = argCountError(1, args.size());
      return;
    }
    outcome = runMonitor(args[0], monitorFlags);
  });

  // compare
  CompareFlags compareFlags = DefaultCompareFlags();
  CLI::App* compare = app.add_subcommand("compare", "Compare two HLS streams");
  texts[compare] = {"compare <url1> <url2>",
                    "Compare metrics between two HLS streams (e.g., origin vs CDN).\n\nExamples:\n"
                    "  quorvel compare https://origin.example.com/live/master.m3u8 "
                    "https://cdn.example.com/live/master.m3u8"};
  addCompareFlags(compare, &compareFlags.Analyze);
  addArgs(compare, &args);
  compare->callback([&] {
    if (args.size() != 2) {
      outcome.error = argCountError(2, args.size());
      return;
    }
    if (auto st = runCompare(args[0], args[1], compareFlags); !st) {
      outcome = Outcome::Fail(st.error());
    }
  });

  // version: prints whatever follows it
  CLI::App* version = app.add_subcommand("version", "Print version information");
  texts[version] = {"version", "Print version information"};
  version->allow_extras();
  version->prefix_command();
  version->callback([&] { std::fputs(versionText().c_str(), stdout); });

  CLI::App* failedIn = &app;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const CLI::App* target = &app;
    for (auto* sub : {analyze, manifest, monitor, compare, version}) {
      if (sub->parsed()) target = sub;
    }
    std::fputs(target->help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    for (auto* sub : {analyze, manifest, monitor, compare, version}) {
      if (sub->parsed()) failedIn = sub;
    }
    std::string msg = e.what();
    std::fprintf(stderr, "Error: %s\n", msg.c_str());
    formatter->usageOnly = true;
    std::fputs(failedIn->help().c_str(), stderr);
    return 1;
  }

  if (app.get_subcommands().empty()) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  }
  if (outcome.exitCode) return *outcome.exitCode;
  if (outcome.error) {
    for (auto* sub : {analyze, manifest, monitor, compare}) {
      if (sub->parsed()) failedIn = sub;
    }
    std::fprintf(stderr, "Error: %s\n", outcome.error->what().c_str());
    if (outcome.showUsage) {
      formatter->usageOnly = true;
      std::fputs(failedIn->help().c_str(), stderr);
    }
    return 1;
  }
  return 0;
}

}  // namespace cli
