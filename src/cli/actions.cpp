#include "cli/actions.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "analyze/interactive.hpp"
#include "analyze/runner.hpp"
#include "analyze/session.hpp"
#include "cli/manifest.hpp"
#include "cli/run_config.hpp"
#include "cli/version.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"
#include "output/console.hpp"
#include "output/metrics.hpp"

namespace cli {

namespace {

/// The JSON writers tell standard error of their own failures.
bool writesJson(const analyze::RunnerConfig& cfg) {
  return cfg.OutputFormat == "json" || cfg.OutputFormat == "jsonl";
}

/// A failure of a run. A report that could not be written needs no usage, and the JSON
/// writer has already told standard error why.
Outcome runFailure(const core::Error& e, bool reported = false) {
  if (e.Kind() != core::ErrorKind::kOutput) return Outcome::Fail(e);
  if (!reported) return Outcome::Fail(e, false);
  return Outcome::Exit(1);
}

/// Starts serving /metrics when the flags ask for it: before anything is measured, so an
/// address that cannot be bound fails the command at once. Tells the address on stderr.
core::Result<std::unique_ptr<output::MetricsServer>> startMetrics(const AnalyzeFlags& f) {
  if (f.MetricsListen.empty()) return nullptr;
  auto labels = ParseLabels(f.Labels);
  if (!labels) return std::unexpected(labels.error());
  auto server = output::MetricsServer::Listen(f.MetricsListen, std::move(*labels));
  if (!server) return server;
  std::fprintf(stderr, "Metrics: %s\n", (*server)->Url().c_str());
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

/// The run itself: the dashboard on a console that is not --quiet, where no threshold ever
/// sets the exit status; the batch runner otherwise, whose exit condition decides when the
/// command keeps its thresholds.
Outcome measure(const analyze::RunnerConfig& cfg, Follow follow) {
  if (cfg.OutputFormat == "console" && !cfg.Quiet) {
    analyze::InteractiveRunner runner(cfg);
    if (auto st = runner.Run(core::Context::Background()); !st) return runFailure(st.error());
    return {};
  }
  analyze::Runner runner(cfg);
  auto st = runner.Run(core::Context::Background());
  const auto& cond = runner.GetExitCondition();
  if (follow == Follow::kAsAsked && cond && cond->Code != 0) {
    if (cfg.OutputFormat == "console" && !cond->Message.empty()) {
      std::fprintf(stderr, "Exit condition: %s\n", cond->Message.c_str());
    }
    return Outcome::Exit(cond->Code);
  }
  if (!st) return runFailure(st.error(), writesJson(cfg));
  return {};
}

/// analyze and monitor: one stream measured with /metrics served around the run.
Outcome measureCommand(const std::string& url, const AnalyzeFlags& f, Follow follow) {
  quorvel::log::SetLevel(f.LogLevel);
  quorvel::log::SetNoANSI(f.NoANSI);
  auto cfg = RunnerConfigFor(url, f, follow);
  if (!cfg) return Outcome::Fail(cfg.error());
  auto metrics = startMetrics(f);
  if (!metrics) return Outcome::Fail(metrics.error(), false);
  cfg->Metrics = metrics->get();
  Outcome o = measure(*cfg, follow);
  lingerMetrics(*metrics, f);
  return o;
}

}  // namespace

Outcome AnalyzeCommand(const Args& args, const CommandFlags& flags) {
  return measureCommand(args[0], flags.analyze, Follow::kAsAsked);
}

Outcome MonitorCommand(const Args& args, const CommandFlags& flags) {
  return measureCommand(args[0], flags.monitor.Analyze, Follow::kUntilStopped);
}

/// Measures two streams one after the other with the same settings and sets them side by
/// side. No thresholds: the exit status is 0, or 1 on a failed stream.
Outcome CompareCommand(const Args& args, const CommandFlags& flags) {
  const AnalyzeFlags& a = flags.compare.Analyze;
  quorvel::log::SetNoANSI(a.NoANSI);
  auto cfg = RunnerConfigFor(args[0], a);
  if (!cfg) return Outcome::Fail(cfg.error());
  fmt::print(stdout, "Quorvel v{}\nComparing streams...\n\n", ProgramVersion());
  std::vector<std::shared_ptr<model::Run>> stats;
  for (std::size_t i = 0; i < 2; ++i) {
    std::printf("Analyzing stream %zu: %s\n", i + 1, hls::RedactPassword(args[i]).c_str());
    std::fflush(stdout);
    // Each stream gets its own session: its own parser, fetcher and connections.
    analyze::SessionConfig config = cfg->Session;
    config.URL = args[i];
    analyze::Session session(std::move(config));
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

Outcome ManifestCommand(const Args& args, const CommandFlags& flags) {
  if (auto st = RunManifest(args[0], flags.manifest, ProgramVersion()); !st) {
    return Outcome::Fail(st.error());
  }
  return {};
}

/// Thresholds apply on the batch path (json, jsonl or --quiet), as for analyze.
Outcome PlayCommand(const Args& args, const CommandFlags& flags) {
  auto code = RunPlay(args[0], flags.play, ProgramVersion());
  if (!code) return Outcome::Fail(code.error(), false);
  return Outcome::Exit(*code);
}

Outcome VersionCommand(const Args&, const CommandFlags&) {
  std::fputs(VersionText().c_str(), stdout);
  return {};
}

}  // namespace cli
