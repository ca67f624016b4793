#include "cli/play.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "analyze/runner.hpp"
#include "core/clock.hpp"
#include "core/signals.hpp"
#include "core/text.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"
#include "output/console.hpp"
#include "output/json_report.hpp"
#include "output/jsonl.hpp"
#include "output/playback.hpp"
#include "play/network.hpp"
#include "play/player.hpp"

namespace cli {

core::Result<double> ParseSeconds(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return v;
  auto d = ParseDuration(text);
  if (!d) return std::unexpected(d.error());
  return std::chrono::duration<double>(*d).count();
}

std::string PlayLong() {
  return "Play an HLS stream as a viewer's player would: a buffer, a pace and an adaptive\n"
         "choice of variant over real downloads, measured like analyze. Reports what a\n"
         "viewer would have seen: startup time, stalls, rebuffering ratio, played bitrate\n"
         "and switches (CTA-2066 terms). No video is decoded: media time comes from the\n"
         "playlists' declared durations.\n\nExamples:\n"
         "  # One minute of playback with the throughput rule\n"
         "  quorvel play https://example.com/live/master.m3u8\n\n"
         "  # A VOD title at download speed, JSON for CI, fail above 1% rebuffering\n"
         "  quorvel play https://example.com/vod/master.m3u8 --fast --output json "
         "--stall-threshold 1";
}

namespace {

core::Status check(const PlayFlags& f) {
  if (f.Output != "console" && f.Output != "json" && f.Output != "jsonl") {
    return core::Fail(
        fmt::format("invalid --output \"{}\": want console, json or jsonl", f.Output));
  }
  if (!(f.BufferTargetS > 0)) return core::Fail("--buffer-target must be above 0");
  if (!(f.StartupBufferS > 0)) return core::Fail("--startup-buffer must be above 0");
  if (f.RebufferResumeS && !(*f.RebufferResumeS > 0)) {
    return core::Fail("--rebuffer-resume must be above 0");
  }
  return {};
}

/// The dashboard: one line redrawn in place on a terminal.
class StatusLine {
 public:
  StatusLine(bool on, bool noAnsi, double target) : on_(on), st_{noAnsi}, target_(target) {}
  void Draw(const output::PlaybackStats& p) {
    if (!on_) return;
    std::fprintf(stdout, "\r%s\x1b[K", output::PlaybackStatusLine(p, target_, st_).c_str());
    std::fflush(stdout);
    drawn_ = true;
  }
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
  }

 private:
  bool on_;
  core::Style st_;
  double target_;
  bool drawn_ = false;
};

}  // namespace

core::Result<int> RunPlay(const std::string& url, const PlayFlags& f, std::string_view version) {
  quorvel::log::SetNoANSI(f.NoANSI);
  if (auto st = check(f); !st) return std::unexpected(st.error());
  auto abr = play::AbrRule::Parse(f.Abr);
  if (!abr) return std::unexpected(abr.error());
  if (auto st = CheckCACert(f.CACert); !st) return std::unexpected(st.error());
  auto headers = ParseHeaders(f.Headers);
  if (!headers) return std::unexpected(headers.error());

  analyze::RunnerConfig cfg;
  cfg.Session.URL = url;
  cfg.Session.Timeout = f.Timeout;
  cfg.Session.Headers = *headers;
  cfg.Session.Insecure = f.Insecure;
  cfg.Session.CACert = f.CACert;
  cfg.Session.DetectCDN = f.DetectCDN;
  cfg.OutputFormat = f.Output;
  cfg.NoANSI = f.NoANSI;
  cfg.Quiet = f.Quiet;
  cfg.ErrorThreshold = f.ErrorThreshold;
  cfg.LatencyThreshold = f.LatencyThreshold;
  cfg.ThroughputThreshold = f.ThroughputThreshold;
  cfg.StallThreshold = f.StallThreshold;
  cfg.StartupThreshold = f.StartupThreshold;
  cfg.Report = {.Detail = false, .ParseSegments = false, .Version = version};
  const bool batch = f.Output != "console" || f.Quiet;

  play::Settings settings;
  settings.abr = *abr;
  settings.bufferTarget = f.BufferTargetS;
  settings.startupBuffer = f.StartupBufferS;
  settings.rebufferResume = f.RebufferResumeS.value_or(f.StartupBufferS);
  settings.fast = f.Fast;

  auto stats = std::make_shared<output::HLSStats>();
  stats->URL = hls::RedactPassword(url);
  stats->Infrastructure = std::make_shared<infra::InfraStats>();
  stats->StartTime = std::chrono::system_clock::now();

  auto ctx = core::Context::WithCancel(core::Context::Background());
  core::SignalWatcher watcher(ctx);
  core::Context::Ptr runCtx = ctx;
  if (f.Duration.count() > 0) runCtx = core::Context::WithTimeout(ctx, f.Duration);

  std::unique_ptr<output::JsonLines> lines;
  if (f.Output == "jsonl") {
    lines = std::make_unique<output::JsonLines>(cfg.Report, [cfg](const output::HLSStats& st) {
      const analyze::ExitCondition c = analyze::exitConditionOf(cfg, st);
      return output::Verdict{c.Code, c.Message};
    });
  }
  StatusLine status(f.Output == "console" && !f.Quiet && isatty(STDOUT_FILENO) == 1, f.NoANSI,
                    f.BufferTargetS);
  play::NetworkSource source(cfg.Session, runCtx, *stats, [&] {
    if (!lines) return;
    lines->WriteRows(*stats);
    if (lines->failure()) ctx->Cancel();
  });
  // With --fast a wait adds its time to the clock instead of passing.
  core::SteadyClock clock(f.Fast);
  play::Player player(settings, clock, source);
  player.onUpdate = [&status](const output::PlaybackStats& p) { status.Draw(p); };
  const auto ran = player.Run(*runCtx);
  ctx->Cancel();
  status.Clear();
  if (!ran) {
    // As analyze: on the batch path a stream that cannot be played is status 5.
    if (!batch) return std::unexpected(ran.error());
    if (f.Output == "console")
      std::fprintf(stderr, "Exit condition: %s\n", ran.error().what().c_str());
    return 5;
  }

  stats->EndTime = std::chrono::system_clock::now();
  stats->DurationSec = std::chrono::duration<double>(stats->EndTime - stats->StartTime).count();
  stats->CalcSummary();
  stats->Playback = std::make_shared<output::PlaybackStats>(player.Stats());
  analyze::attachABR(*stats);

  core::Status written;
  if (lines) {
    written = lines->WriteFinal(*stats);
  } else if (f.Output == "json") {
    written = output::JSON(cfg.Report).WriteFinal(*stats);
  } else {
    written = output::Console(f.NoANSI, cfg.Report).WriteFinal(*stats);
  }
  if (!written) {
    if (written.error().kind() == core::ErrorKind::kOutput && f.Output != "console") return 1;
    return std::unexpected(written.error());
  }
  if (!batch) return 0;
  const analyze::ExitCondition c = analyze::exitConditionOf(cfg, *stats);
  if (c.Code != 0 && f.Output == "console") {
    std::fprintf(stderr, "Exit condition: %s\n", c.Message.c_str());
  }
  return c.Code;
}

}  // namespace cli
