#include "support/nginx.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/sample_origin.hpp"
#include "support/test_server.hpp"

namespace testsupport {

namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string config(const std::filesystem::path& prefix, const std::filesystem::path& root,
                   int port) {
  const std::string p = prefix.string();
  // As root, nginx would hand requests to "nobody", who cannot read a 0700 temp dir.
  const std::string user = geteuid() == 0 ? "user root;\n" : "";
  return fmt::format(
      R"({user}worker_processes 1;
pid {p}/nginx.pid;
error_log {p}/logs/error.log warn;
events {{ worker_connections 128; }}
http {{
  access_log off;
  client_body_temp_path {p}/tmp/body;
  proxy_temp_path {p}/tmp/proxy;
  fastcgi_temp_path {p}/tmp/fastcgi;
  uwsgi_temp_path {p}/tmp/uwsgi;
  scgi_temp_path {p}/tmp/scgi;
  types {{
    application/vnd.apple.mpegurl m3u8;
    video/mp2t ts;
    video/mp4 mp4 m4s;
    text/plain txt;
  }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location / {{ }}
  }}
}}
)",
      fmt::arg("user", user), fmt::arg("p", p), fmt::arg("port", port),
      fmt::arg("root", std::filesystem::absolute(root).string()));
}

}  // namespace

NginxServer::NginxServer(const std::filesystem::path& root) {
  const std::string nginx = FindExecutable("nginx");
  if (nginx.empty()) throw std::runtime_error("nginx not found");
  const auto prefix = prefix_.path();
  std::filesystem::create_directories(prefix / "logs");
  std::filesystem::create_directories(prefix / "tmp");
  const auto conf = prefix / "nginx.conf";
  const auto log = prefix / "logs" / "stderr.log";
  // The port is chosen before nginx binds it, so another process can take it in
  // between; nginx then exits and a fresh port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    std::ofstream(conf) << config(prefix, root, port_);
    child_ = std::make_unique<ChildProcess>(
        nginx,
        std::vector<std::string>{"-p", prefix.string() + "/", "-c", conf.string(), "-e",
                                 (prefix / "logs" / "error.log").string(), "-g", "daemon off;"},
        log);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (child_->Running() && std::chrono::steady_clock::now() < limit) {
      if (WaitForPort(port_, std::chrono::milliseconds(50))) return;
    }
    child_->Stop();
  }
  throw std::runtime_error("nginx did not start: " + readFile(log) +
                           readFile(prefix / "logs" / "error.log"));
}

NginxServer::~NginxServer() {
  if (child_) child_->Stop();
}

std::string NginxServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::unique_ptr<NginxServer> SampleStreamSuite::nginx_;
std::string SampleStreamSuite::startError_;

void SampleStreamSuite::SetUpTestSuite() {
  BypassProxyForLoopback();
  try {
    nginx_ = std::make_unique<NginxServer>(SampleOrigin::SampleStreamDir());
  } catch (const std::exception& e) {
    startError_ = e.what();
  }
}

}  // namespace testsupport
