// sample_origin: serves a folder of HLS playlists and segments on a local port, as the
// demo's and the end-to-end tests' stand-in for a real origin or CDN edge.
#include <CLI/CLI.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sample_origin/origin.hpp"

#ifndef QUORVEL_SAMPLE_STREAM_DIR
#define QUORVEL_SAMPLE_STREAM_DIR "examples/sample-stream"
#endif

namespace {

/// Writes the port through a temporary file and a rename, so a reader never sees half of it.
bool writePortFile(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp);
    out << port << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

bool hexKey(std::string_view hex, std::string& out) {
  if (hex.size() != 32) return false;
  out.clear();
  for (std::size_t i = 0; i < 32; i += 2) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    out.push_back(static_cast<char>(v));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  origin::Options opt;
  opt.root = QUORVEL_SAMPLE_STREAM_DIR;
  std::string portFile;
  int latencyMs = 0, stallMs = 30000;

  CLI::App app(
      "Serves a folder of HLS playlists and segments, optionally as a live stream and with "
      "injected faults.",
      "sample_origin");
  app.add_option("root", opt.root, "Folder to serve")
      ->capture_default_str()
      ->check(CLI::ExistingDirectory);
  app.add_option("--host", opt.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", opt.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--port-file", portFile, "Write the port to this file once listening");
  app.add_flag("--live", opt.live, "Replay every VOD media playlist as a sliding live window");
  app.add_option("--live-window", opt.liveWindow, "Segments in the live window")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  int segmentMs = 0;
  app.add_option("--segment-ms", segmentMs,
                 "With --live: every segment lasts this many milliseconds (an accelerated "
                 "stream for long-run benchmarks)")
      ->check(CLI::Range(10, 60000));
  app.add_flag("--cache", opt.cache, "Answer like a caching proxy: X-Cache, Age, Via");
  app.add_option("--latency-ms", latencyMs, "Wait before every segment response")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--rate-kbps", opt.faults.rateKbps, "Pace segment bodies to this rate")
      ->check(CLI::NonNegativeNumber);
  app.add_option_function<std::string>(
      "--rate-schedule",
      [&opt](const std::string& text) {
        auto steps = origin::ParseRateSchedule(text);
        if (!steps) throw CLI::ValidationError("--rate-schedule takes seconds:kbps,...");
        opt.faults.rateSchedule = std::move(*steps);
      },
      "Pace segment bodies by time since start, e.g. 0:2000,20:300 (seconds:kbps)");
  app.add_option("--fail-every", opt.faults.failEvery, "Fail every Nth segment request")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--fail-status", opt.faults.failStatus, "Status of the failed requests")
      ->capture_default_str()
      ->check(CLI::Range(400, 599));
  app.add_option("--truncate-every", opt.faults.truncateEvery, "Cut every Nth segment body in half")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--stall-every", opt.faults.stallEvery, "Stall every Nth segment body")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--stall-ms", stallMs, "How long a stalled body waits")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--access-log", opt.accessLog, "Log every request to standard error");
  app.add_option("--request-log", opt.requestLog,
                 "Append every request to this file: method, target and CMCD headers");
  app.add_flag("--gzip", opt.gzip, "Gzip playlists for clients that accept gzip");
  app.add_flag("--cookie-gate", opt.cookieGate,
               "Master playlists set a cookie; segment requests without it get 403");
  app.add_flag("--redirect-playlists", opt.redirectPlaylists,
               "Answer playlist requests with 302 to the same path under /r");
  app.add_flag("--redirect-segments", opt.redirectSegments,
               "Answer segment requests with 302 to the same path under /s");
  std::string aesKeyHex = "00112233445566778899aabbccddeeff";
  app.add_flag("--aes-128", opt.aes128,
               "Serve TS media playlists with an AES-128 key and their segments encrypted "
               "(VOD only)");
  app.add_option("--aes-key", aesKeyHex, "The AES-128 key, 32 hexadecimal digits")
      ->capture_default_str();
  app.add_flag("--key-404", opt.key404, "With --aes-128: the key answers 404");
  int partMs = 500, lateMs = 0;
  auto* lowLatency = app.add_flag(
      "--low-latency", opt.lowLatency.enabled,
      "Serve the fMP4 renditions of the master playlists as a low-latency live stream: "
      "parts (part_<msn>_<index>.m4s beside each media playlist, stamped "
      "X-Origin-Published-Ms), blocking reloads (_HLS_msn, _HLS_part; stamped "
      "X-Origin-Held-Us), preload hints, delta updates (_HLS_skip), rendition reports. "
      "Other media playlists replay as with --live; the window is 10 segments unless "
      "--live-window says otherwise");
  app.add_option("--part-ms", partMs, "With --low-latency: the part target in milliseconds")
      ->capture_default_str()
      ->check(CLI::Range(100, 2000));
  app.add_flag("--ll-ignore-block", opt.lowLatency.ignoreBlock,
               "With --low-latency: answer blocking reloads at once with the current playlist");
  app.add_flag("--ll-slow-hold", opt.lowLatency.slowHold,
               "With --low-latency: hold blocking reloads past three target durations");
  app.add_flag("--ll-hint-404", opt.lowLatency.hint404,
               "With --low-latency: a hinted part asked for before it is out answers 404");
  app.add_option("--ll-late-ms", lateMs,
                 "With --low-latency: parts come out this many milliseconds after they are due "
                 "(program date-times stay, so the part latency rises by as much)")
      ->check(CLI::Range(0, 10000));
  for (const char* name :
       {"--part-ms", "--ll-ignore-block", "--ll-slow-hold", "--ll-hint-404", "--ll-late-ms"}) {
    app.get_option(name)->needs(lowLatency);
  }
  CLI11_PARSE(app, argc, argv);
  opt.lowLatency.part = std::chrono::milliseconds(partMs);
  opt.lowLatency.late = std::chrono::milliseconds(lateMs);
  if (opt.lowLatency.enabled) {
    if (segmentMs > 0) {
      // Parts are cut from the segments' own samples, which keep their own durations.
      std::fprintf(stderr, "sample_origin: --segment-ms does not go with --low-latency\n");
      return 1;
    }
    opt.live = true;
    if (app.count("--live-window") == 0) opt.liveWindow = origin::kLowLatencyWindow;
  }
  if (opt.aes128 && opt.live) {
    // The IV is the sequence number, which the live replay renumbers.
    std::fprintf(stderr, "sample_origin: --aes-128 serves VOD only\n");
    return 1;
  }
  if (!hexKey(aesKeyHex, opt.aesKey)) {
    std::fprintf(stderr, "sample_origin: --aes-key takes 32 hexadecimal digits\n");
    return 1;
  }
  opt.faults.latency = std::chrono::milliseconds(latencyMs);
  opt.segmentDuration = std::chrono::milliseconds(segmentMs);
  opt.faults.stall = std::chrono::milliseconds(stallMs);

  // SIGINT and SIGTERM are taken by one watcher thread; block them before any worker exists.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (!opt.requestLog.empty()) {
    std::FILE* log = std::fopen(opt.requestLog.c_str(), "a");
    if (log == nullptr) {
      std::fprintf(stderr, "sample_origin: cannot write %s\n", opt.requestLog.c_str());
      return 1;
    }
    std::fclose(log);
  }
  origin::Origin server(opt);
  if (auto loaded = server.Load(); !loaded) {
    std::fprintf(stderr, "sample_origin: %s\n", loaded.error().what().c_str());
    return 1;
  }
  auto port = server.Bind();
  if (!port) {
    std::fprintf(stderr, "sample_origin: cannot listen on %s:%d\n", opt.host.c_str(), opt.port);
    return 1;
  }
  if (!portFile.empty() && !writePortFile(portFile, *port)) {
    std::fprintf(stderr, "sample_origin: cannot write %s\n", portFile.c_str());
    return 1;
  }
  std::printf("sample_origin: serving %s on http://%s:%d/%s\n", opt.root.c_str(), opt.host.c_str(),
              *port,
              opt.lowLatency.enabled ? " (low-latency)"
              : opt.live             ? " (live)"
                                     : "");
  std::fflush(stdout);

  std::thread([&server, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
  }).detach();
  server.Run();
  return 0;
}
