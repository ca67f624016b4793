#include "cli/commands.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analyze/interactive.hpp"
#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "cli/flags.hpp"
#include "cli/help.hpp"
#include "cli/manifest.hpp"
#include "cli/play.hpp"
#include "cli/usage.hpp"
#include "core/text.hpp"
#include "hls/cmcd.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "output/console.hpp"
#include "output/metrics.hpp"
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

/// Every command's flag record, filled in by parsing.
struct Flags {
  AnalyzeFlags analyze = DefaultAnalyzeFlags();
  ManifestFlags manifest = DefaultManifestFlags();
  MonitorFlags monitor = DefaultMonitorFlags();
  CompareFlags compare = DefaultCompareFlags();
  PlayFlags play;
};

std::string joinLines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

core::Error argCountError(std::size_t want, std::size_t got) {
  return core::Error(fmt::format("accepts {} arg(s), received {}", want, got));
}

/// Runs play: thresholds apply on the batch path (json, jsonl or --quiet), as for analyze.
Outcome runPlayCommand(const std::vector<std::string>& args, const Flags& flags) {
  auto code = RunPlay(args[0], flags.play, kVersion);
  if (!code) return Outcome::Fail(code.error(), false);
  Outcome o;
  o.exitCode = *code;
  return o;
}

/// The CMCD session id: one per run, so compare's two streams share it too.
const std::string& runSessionID() {
  static const std::string id = hls::cmcd::NewSessionID();
  return id;
}

/// What --cmcd asks for; nothing without it.
std::optional<hls::cmcd::Settings> cmcdSettings(const AnalyzeFlags& f) {
  if (f.Cmcd.empty()) return std::nullopt;
  return hls::cmcd::Settings{
      .mode = f.Cmcd == "header" ? hls::cmcd::Mode::kHeader : hls::cmcd::Mode::kQuery,
      .sessionID = runSessionID(),
      .contentID = f.CmcdContentID,
  };
}

/// The CMCD flags make sense together: a content id alone would never be sent.
core::Status checkCmcd(const AnalyzeFlags& f) {
  if (!f.CmcdContentID.empty() && f.Cmcd.empty()) {
    return core::Fail("--cmcd-content-id needs --cmcd query or --cmcd header");
  }
  // The standard caps content ids at 64 characters.
  if (f.CmcdContentID.size() > 64) {
    return core::Fail("--cmcd-content-id is longer than 64 characters");
  }
  return {};
}

/// What the session measures, as the flags ask; `headers` are the flags' -H, checked.
analyze::SessionConfig sessionConfig(const std::string& url, const AnalyzeFlags& f,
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
      .Cmcd = cmcdSettings(f),
      .LowLatency = f.LowLatency,
      .HTTP2 = f.HTTP2,
      .CACert = f.CACert,
  };
}

/// The run settings a flag record asks for. Fails on a header that cannot be sent.
core::Result<analyze::RunnerConfig> runnerConfig(const std::string& url, const AnalyzeFlags& f) {
  if (auto st = checkCmcd(f); !st) return std::unexpected(st.error());
  if (auto st = CheckCACert(f.CACert); !st) return std::unexpected(st.error());
  auto headers = ParseHeaders(f.Headers);
  if (!headers) return std::unexpected(headers.error());
  if (auto labels = ParseLabels(f.Labels); !labels) return std::unexpected(labels.error());
  return analyze::RunnerConfig{
      .Session = sessionConfig(url, f, std::move(*headers)),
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
                 .Version = kVersion,
                 .Protocol = f.HTTP2},
  };
}

/// The JSON writers tell standard error of their own failures.
bool writesJson(const analyze::RunnerConfig& cfg) {
  return cfg.OutputFormat == "json" || cfg.OutputFormat == "jsonl";
}

/// A failure of a run. A report that could not be written needs no usage, and the JSON
/// writer has already told standard error why.
Outcome runFailure(const core::Error& e, bool reported = false) {
  if (e.kind() != core::ErrorKind::kOutput) return Outcome::Fail(e);
  if (!reported) return Outcome::Fail(e, false);
  Outcome o;
  o.exitCode = 1;
  return o;
}

/// Starts serving /metrics when the flags ask for it: before anything is measured, so an
/// address that cannot be bound fails the command at once. Tells the address on stderr.
core::Result<std::unique_ptr<output::MetricsServer>> startMetrics(const AnalyzeFlags& f) {
  if (f.MetricsListen.empty()) return nullptr;
  auto labels = ParseLabels(f.Labels);
  if (!labels) return std::unexpected(labels.error());
  auto server = output::MetricsServer::Listen(f.MetricsListen, std::move(*labels));
  if (!server) return server;
  std::fprintf(stderr, "Metrics: %s\n", (*server)->url().c_str());
  return server;
}

/// Gives Prometheus the chance to read the run's last figures before the process ends, then
/// lets the server go with the process: stopping its threads would wait out their poll
/// interval, two seconds added to the end of every run.
void lingerMetrics(std::unique_ptr<output::MetricsServer>& server, const AnalyzeFlags& f) {
  if (!server) return;
  if (f.MetricsLinger.count() > 0) server->AwaitScrape(f.MetricsLinger);
  (void)server.release();  // NOLINT(bugprone-unused-return-value): left to the process's end
}

/// The dashboard path: no threshold ever sets the exit status here.
Outcome runInteractive(const analyze::RunnerConfig& cfg) {
  analyze::InteractiveRunner runner(cfg);
  if (auto st = runner.Run(core::Context::Background()); !st) return runFailure(st.error());
  return {};
}

/// Runs analyze: the batch runner for any output but the interactive console.
Outcome runAnalyze(const std::vector<std::string>& args, const Flags& flags) {
  const AnalyzeFlags& f = flags.analyze;
  quorvel::log::SetLevel(f.LogLevel);
  quorvel::log::SetNoANSI(f.NoANSI);
  auto configured = runnerConfig(args[0], f);
  if (!configured) return Outcome::Fail(configured.error());
  auto metrics = startMetrics(f);
  if (!metrics) return Outcome::Fail(metrics.error(), false);
  analyze::RunnerConfig& cfg = *configured;
  cfg.Metrics = metrics->get();
  if (cfg.OutputFormat == "console" && !cfg.Quiet) {
    Outcome o = runInteractive(cfg);
    lingerMetrics(*metrics, f);
    return o;
  }
  analyze::Runner runner(cfg);
  auto st = runner.Run(core::Context::Background());
  lingerMetrics(*metrics, f);
  const auto& cond = runner.GetExitCondition();
  if (cond && cond->Code != 0) {
    if (cfg.OutputFormat == "console" && !cond->Message.empty()) {
      std::fprintf(stderr, "Exit condition: %s\n", cond->Message.c_str());
    }
    Outcome o;
    o.exitCode = cond->Code;
    return o;
  }
  if (!st) return runFailure(st.error(), writesJson(cfg));
  return {};
}

/// Runs monitor: live tracking until a signal or --duration; never a threshold status.
Outcome runMonitor(const std::vector<std::string>& args, const Flags& flags) {
  const AnalyzeFlags& f = flags.monitor.Analyze;
  quorvel::log::SetLevel(f.LogLevel);
  quorvel::log::SetNoANSI(f.NoANSI);
  // Monitor follows the stream until stopped: no segment count, no thresholds.
  auto configured = runnerConfig(args[0], f);
  if (!configured) return Outcome::Fail(configured.error());
  analyze::RunnerConfig& cfg = *configured;
  cfg.Session.SegmentCount = 0;
  cfg.Session.LiveMode = true;
  cfg.ErrorThreshold = cfg.LatencyThreshold = cfg.ThroughputThreshold = 0;
  cfg.Quiet = false;
  auto metrics = startMetrics(f);
  if (!metrics) return Outcome::Fail(metrics.error(), false);
  cfg.Metrics = metrics->get();
  if (cfg.OutputFormat == "console") {
    Outcome o = runInteractive(cfg);
    lingerMetrics(*metrics, f);
    return o;
  }
  analyze::Runner runner(cfg);
  auto st = runner.Run(core::Context::Background());
  lingerMetrics(*metrics, f);
  if (!st) return runFailure(st.error(), writesJson(cfg));
  return {};
}

/// Measures two streams one after the other with the same settings and sets them side by
/// side. No thresholds: the exit status is 0, or 1 on a failed stream.
Outcome runCompare(const std::vector<std::string>& args, const Flags& flags) {
  const AnalyzeFlags& a = flags.compare.Analyze;
  quorvel::log::SetNoANSI(a.NoANSI);
  if (auto st = checkCmcd(a); !st) return Outcome::Fail(st.error());
  if (auto st = CheckCACert(a.CACert); !st) return Outcome::Fail(st.error());
  auto headers = ParseHeaders(a.Headers);
  if (!headers) return Outcome::Fail(headers.error());
  std::printf("Quorvel v%s\nComparing streams...\n\n", kVersion);
  std::vector<std::shared_ptr<output::HLSStats>> stats;
  for (std::size_t i = 0; i < 2; ++i) {
    std::printf("Analyzing stream %zu: %s\n", i + 1, hls::RedactPassword(args[i]).c_str());
    std::fflush(stdout);
    // Each stream gets its own session: its own parser, fetcher and connections.
    analyze::Session session(sessionConfig(args[i], a, *headers));
    auto result = session.Analyze(*core::Context::Background());
    if (!result) {
      return Outcome::Fail(
          core::Error::Wrap(fmt::format("stream {} analysis failed", i + 1), result.error()));
    }
    stats.push_back(*result);
  }
  if (auto st = output::Console(a.NoANSI).WriteCompare(*stats[0], *stats[1]); !st) {
    return runFailure(st.error());
  }
  return {};
}

Outcome runManifestCommand(const std::vector<std::string>& args, const Flags& flags) {
  if (auto st = runManifest(args[0], flags.manifest, kVersion); !st)
    return Outcome::Fail(st.error());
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

std::string analyzeLong() {
  return fmt::format(
      "Fetch and analyze an HLS stream, collecting segment timing, throughput,\n"
      "and infrastructure metrics.\n\nExamples:\n"
      "  # Basic analysis (10 segments from highest variant)\n  quorvel analyze {0}\n\n"
      "  # Analyze lowest variant with 20 segments\n"
      "  quorvel analyze {0} --variant 0 --segments 20\n\n"
      "  # JSON output for CI/CD\n  quorvel analyze {0} --output json\n\n"
      "  # Deep segment parsing\n  quorvel analyze {0} --parse-segments",
      kSampleMaster);
}

std::string manifestLong() {
  return fmt::format(
      "Parse and display HLS manifest information without fetching segments.\n"
      "Useful for quick inspection of stream variants and configuration.\n\n"
      "Examples:\n  quorvel manifest {0}\n  quorvel manifest {0} --output json",
      kSampleMaster);
}

std::string monitorLong() {
  return fmt::format(
      "Continuously monitor a live HLS stream, tracking playlist refreshes,\n"
      "new segments, and latency metrics.\n\nExamples:\n"
      "  # Monitor until Ctrl+C\n  quorvel monitor {0}\n\n"
      "  # Monitor for 5 minutes\n  quorvel monitor {0} --duration 5m",
      kSampleLive);
}

std::string compareLong() {
  return "Compare metrics between two HLS streams (e.g., origin vs CDN).\n\nExamples:\n"
         "  quorvel compare https://origin.example.com/live/master.m3u8 "
         "https://cdn.example.com/live/master.m3u8";
}

std::string versionLong() { return "Print version information"; }

Outcome runVersion(const std::vector<std::string>&, const Flags&) {
  std::fputs(versionText().c_str(), stdout);
  return {};
}

/// Positional arguments of a command that takes whatever follows it.
constexpr std::size_t kAnyArgs = static_cast<std::size_t>(-1);

struct Command {
  const char* name;
  const char* use;
  const char* summary;
  std::string (*longDesc)();
  std::size_t args;
  void (*addFlags)(CLI::App*, Flags&);
  Outcome (*run)(const std::vector<std::string>& args, const Flags& flags);
};

const Command kCommands[] = {
    {"analyze", "analyze <url>", "Analyze HLS stream and collect statistics", analyzeLong, 1,
     [](CLI::App* c, Flags& f) { BindFlags(c, f.analyze, AnalyzeUsage()); }, runAnalyze},
    {"manifest", "manifest <url>", "Display manifest information (no segment fetching)",
     manifestLong, 1, [](CLI::App* c, Flags& f) { BindFlags(c, f.manifest, ManifestUsage()); },
     runManifestCommand},
    {"monitor", "monitor <url>", "Continuously monitor live HLS stream", monitorLong, 1,
     [](CLI::App* c, Flags& f) { BindFlags(c, f.monitor.Analyze, MonitorUsage()); }, runMonitor},
    {"compare", "compare <url1> <url2>", "Compare two HLS streams", compareLong, 2,
     [](CLI::App* c, Flags& f) { BindFlags(c, f.compare.Analyze, CompareUsage()); }, runCompare},
    {"play", "play <url>", "Play a stream as a viewer's player would and report what they saw",
     PlayLong, 1, [](CLI::App* c, Flags& f) { BindFlags(c, f.play, PlayUsage()); }, runPlayCommand},
    // version prints whatever follows it.
    {"version", "version", "Print version information", versionLong, kAnyArgs,
     [](CLI::App* c, Flags&) {
       c->allow_extras();
       c->prefix_command();
     },
     runVersion},
};

std::string rootLong() {
  return fmt::format(
      "{}\n\nExample:\n  quorvel analyze {}\n  quorvel manifest {}\n"
      "  quorvel monitor {}",
      joinLines({"quorvel analyzes HLS (HTTP Live Streaming) streams at "
                 "the HTTP/segment level",
                 "without video decoding. Collects timing, throughput, "
                 "and infrastructure metrics."}),
      kSampleMaster, kSampleMaster, kSampleLive);
}

/// The command tree, built once per process: every command with its flags bound to `flags_`.
class CommandLine {
 public:
  CommandLine() : app_("HLS stream statistics collector", "quorvel") {
    app_.formatter(std::make_shared<HelpFormatter>(&texts_));
    app_.require_subcommand(0, 1);
    texts_[&app_] = {"quorvel", rootLong()};
    for (const Command& cmd : kCommands) add(cmd);
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  int Run(int argc, char** argv) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::fputs(parsedSub()->help().c_str(), stdout);
      return 0;
    } catch (const CLI::ParseError& e) {
      return PrintFailure(e.what(), parsedSub(), texts_, true);
    }
    if (app_.get_subcommands().empty()) {
      std::fputs(app_.help().c_str(), stdout);
      return 0;
    }
    if (outcome_.exitCode) return *outcome_.exitCode;
    if (outcome_.error) {
      return PrintFailure(outcome_.error->what(), parsedSub(), texts_, outcome_.showUsage);
    }
    return 0;
  }

  std::optional<std::string> Help(std::string_view command) const {
    if (command.empty()) return app_.help();
    for (const CLI::App* sub : subs_) {
      if (sub->get_name() == command) return sub->help();
    }
    return std::nullopt;
  }

 private:
  void add(const Command& cmd) {
    CLI::App* sub = app_.add_subcommand(cmd.name, cmd.summary);
    texts_[sub] = {cmd.use, cmd.longDesc()};
    cmd.addFlags(sub, flags_);
    // Positional URLs are counted by the callback, which owns the count message.
    if (cmd.args != kAnyArgs) sub->add_option("args", args_)->expected(0, -1)->group("");
    sub->callback([this, &cmd] {
      if (cmd.args != kAnyArgs && args_.size() != cmd.args) {
        outcome_.error = argCountError(cmd.args, args_.size());
        return;
      }
      outcome_ = cmd.run(args_, flags_);
    });
    subs_.push_back(sub);
  }

  const CLI::App* parsedSub() const {
    for (const CLI::App* sub : subs_) {
      if (sub->parsed()) return sub;
    }
    return &app_;
  }

  CommandTexts texts_;
  CLI::App app_;
  Flags flags_;
  Outcome outcome_;
  std::vector<std::string> args_;
  std::vector<CLI::App*> subs_;
};

}  // namespace

int Main(int argc, char** argv) {
  // A closed standard output must fail the write, not kill the process unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine commandLine;
  return commandLine.Run(argc, argv);
}

std::optional<std::string> HelpText(std::string_view command) {
  const CommandLine commandLine;
  return commandLine.Help(command);
}

}  // namespace cli
