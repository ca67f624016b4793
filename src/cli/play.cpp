/*
 * Runs the play command, a simulated player over real downloads that is measured through the same
 * driver as analyze. RunPlay validates its flags and parses the ABR rule, CA file and headers
 * before anything runs. It then fills a runner config and the player settings and hands a
 * PlayMeasurement to analyze::Driver. The driver calls Measure, which runs the player while a
 * StatusLine redraws one terminal line, and then Complete, which attaches the playback figures.
 * The exit status comes from the driver's failure or exit condition, which distinguishes the
 * console path from the batch path.
 */
#include "cli/play.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "analyze/driver.hpp"
#include "analyze/runner.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "hls/url.hpp"
#include "log/log.hpp"
#include "output/playback.hpp"
#include "play/network.hpp"
#include "play/player.hpp"

namespace cli {

// Plain numbers are read as seconds ("2.5" gives 2.5). from_chars must consume the whole text, so
// "1500ms" falls back to ParseDuration and gives 1.5; empty text always goes to ParseDuration.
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

// The comparisons are written as !(x > 0) so that NaN fails together with zero and negatives.
// --rebuffer-resume is checked only when given.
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
  void Draw(const model::PlaybackStats& p) {
    if (!on_) return;
    // "\r" returns to the start of the line and "\x1b[K" clears what follows it, so a shorter
    // status leaves no trailing characters from the previous one.
    std::fprintf(stdout, "\r%s\x1b[K", output::PlaybackStatusLine(p, target_, st_).c_str());
    std::fflush(stdout);
    drawn_ = true;
  }
  void Clear() {
    // Clear erases only after a Draw has actually printed, so a disabled line never writes escape
    // codes.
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

/// A player over the network as the run's measurement: its rows as analyze measures them,
/// its playback figures beside them.
class PlayMeasurement : public analyze::Measurement {
 public:
  PlayMeasurement(const analyze::SessionConfig& session, const play::Settings& settings,
                  const PlayFlags& f)
      : session_(session),
        settings_(settings),
        status_(f.Output == "console" && !f.Quiet && isatty(STDOUT_FILENO) == 1, f.NoANSI,
                f.BufferTargetS) {}

  core::Result<std::shared_ptr<model::Run>> Measure(const core::Context::Ptr& ctx,
                                                    analyze::Observer* observer) override {
    // A fresh Run is built on each call, and the network source records into it and notifies the
    // observer through the callback after each measurement.
    stats_ = std::make_shared<model::Run>();
    stats_->URL = hls::RedactPassword(session_.URL);
    stats_->Infrastructure = std::make_shared<infra::InfraStats>();
    stats_->StartTime = std::chrono::system_clock::now();
    play::NetworkSource source(session_, ctx, *stats_, [&] {
      if (observer != nullptr) observer->Measured(*stats_);
    });
    // With --fast a wait adds its time to the clock instead of passing.
    core::SteadyClock clock(settings_.fast);
    play::Player player(settings_, clock, source);
    player.onUpdate = [this](const model::PlaybackStats& p) { status_.Draw(p); };
    const auto ran = player.Run(*ctx);
    // The status line is cleared before the error check, so a failed run does not leave a
    // half-drawn line above the error message.
    status_.Clear();
    if (!ran) return std::unexpected(ran.error());
    // The player's figures are kept only after a successful run; Complete copies them into the
    // Run.
    playback_ = player.Stats();
    return stats_;
  }

  bool Complete(model::Run& st) override {
    st.EndTime = std::chrono::system_clock::now();
    // Example: an EndTime 60.5 s after StartTime gives DurationSec 60.5, which is computed before
    // the summary is calculated.
    st.DurationSec = std::chrono::duration<double>(st.EndTime - st.StartTime).count();
    st.CalcSummary();
    st.Playback = std::make_shared<model::PlaybackStats>(playback_);
    analyze::AttachABR(st);
    return true;
  }

 private:
  // This is a reference into the caller's config, so RunPlay's cfg must outlive the driver run,
  // which it does.
  const analyze::SessionConfig& session_;
  play::Settings settings_;
  StatusLine status_;
  std::shared_ptr<model::Run> stats_;
  model::PlaybackStats playback_;
};

}  // namespace

core::Result<int> RunPlay(const std::string& url, const PlayFlags& f, std::string_view version) {
  quorvel::log::SetNoANSI(f.NoANSI);
  // Validation runs in this order, flags, ABR rule, CA file and then headers, and all of it
  // happens before any request is made.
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
  // Batch means JSON or JSONL output, or console output with --quiet.
  const bool batch = f.Output != "console" || f.Quiet;

  play::Settings settings;
  settings.abr = *abr;
  settings.bufferTarget = f.BufferTargetS;
  settings.startupBuffer = f.StartupBufferS;
  // Without --rebuffer-resume, playback resumes after a stall at the startup buffer level; for
  // example, --startup-buffer 2 gives 2.
  settings.rebufferResume = f.RebufferResumeS.value_or(f.StartupBufferS);
  settings.fast = f.Fast;

  cfg.Duration = f.Duration;
  PlayMeasurement measurement(cfg.Session, settings, f);
  analyze::Writers writers = analyze::Writers::Batch(cfg);
  analyze::Driver driver(cfg);
  if (auto st = driver.Run(core::Context::Background(), writers, measurement); !st) {
    const auto& failed = driver.Condition();
    if (!failed) {
      // The report could not be written; the JSON writers have told standard error why.
      if (st.error().Kind() == core::ErrorKind::kOutput && f.Output != "console") return 1;
      return std::unexpected(st.error());
    }
    // As analyze: on the batch path a stream that cannot be played is status 5.
    if (!batch) return std::unexpected(st.error());
    if (f.Output == "console")
      std::fprintf(stderr, "Exit condition: %s\n", failed->Message.c_str());
    return failed->Code;
  }
  // An interactive run that succeeds exits with 0 whatever the condition holds. In batch mode the
  // message is printed only for a nonzero code on the console, which here means --quiet.
  if (!batch) return 0;
  const analyze::ExitCondition c = *driver.Condition();
  if (c.Code != 0 && f.Output == "console") {
    std::fprintf(stderr, "Exit condition: %s\n", c.Message.c_str());
  }
  return c.Code;
}

}  // namespace cli
