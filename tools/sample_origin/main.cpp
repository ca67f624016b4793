// sample_origin: serves a folder of HLS playlists and segments on a local port, as the
// demo's and the end-to-end tests' stand-in for a real origin or CDN edge.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/context.hpp"
#include "core/signals.hpp"
#include "sample_origin/flags.hpp"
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

int fail(const std::string& why) {
  std::fprintf(stderr, "sample_origin: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  origin::Launch launch;
  origin::Options& opt = launch.options;
  opt.root = QUORVEL_SAMPLE_STREAM_DIR;
  CLI::App app(
      "Serves a folder of HLS playlists and segments, optionally as a live stream and with "
      "injected faults.",
      "sample_origin");
  origin::AddFlags(app, launch);
  CLI11_PARSE(app, argc, argv);
  if (auto conflict = origin::Settle(app, launch)) return fail(*conflict);

  // Before the server's workers exist, so that they inherit the blocked signals.
  auto ctx = core::Context::Background();
  core::SignalWatcher signals(ctx);
  std::signal(SIGPIPE, SIG_IGN);

  if (!opt.requestLog.empty()) {
    std::FILE* log = std::fopen(opt.requestLog.c_str(), "a");
    if (log == nullptr) return fail("cannot write " + opt.requestLog);
    std::fclose(log);
  }
  origin::Origin server(opt);
  if (auto loaded = server.Load(); !loaded) return fail(loaded.error().what());
  auto port = server.Bind();
  if (!port) return fail("cannot listen on " + opt.host + ":" + std::to_string(opt.port));
  if (!launch.portFile.empty() && !writePortFile(launch.portFile, *port)) {
    return fail("cannot write " + launch.portFile);
  }
  std::printf("sample_origin: serving %s on http://%s:%d/%s\n", opt.root.c_str(), opt.host.c_str(),
              *port,
              opt.lowLatency.enabled ? " (low-latency)"
              : opt.live             ? " (live)"
                                     : "");
  std::fflush(stdout);

  // The watcher's thread runs the callback; Stop is safe from there.
  const auto stopId = ctx->AddCancelCallback([&server] { server.Stop(); });
  server.Run();
  ctx->RemoveCancelCallback(stopId);
  return 0;
}
