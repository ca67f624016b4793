/*
 * Starts nginx as a foreground child for tests in two shapes: a static file server over a root
 * directory, and a TLS HTTP/2 reverse proxy in front of an upstream with a second, query-blind
 * caching location. Both render a config for a given port into their own temp prefix and hand it
 * to a shared launcher. The launcher picks a port, spawns nginx, waits until the port accepts
 * connections, and retries on a fresh port when nginx exits or never binds. Destructors stop the
 * child, and the suite fixture starts one file server per suite and records why it could not start
 * instead of throwing.
 */
#include "support/nginx.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/sample_origin.hpp"

namespace testsupport {

namespace {

// A file that cannot be opened yields an empty string, so a missing log just adds nothing to an
// error message.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every path nginx writes to (pid, logs, temp bodies) sits under the prefix, so two instances
// never share files.
std::string config(const std::filesystem::path& prefix, const std::filesystem::path& root,
                   int port) {
  const std::string p = prefix.string();
  // As root, nginx would hand requests to "nobody", who cannot read a 0700 temp dir.
  const std::string user = geteuid() == 0 ? "user root;\n" : "";
  // Literal braces in the nginx config are doubled because fmt treats single braces as replacement
  // fields.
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

/// Starts nginx on a free port with the config `config` writes for it; retries on a port
/// taken in between.
std::unique_ptr<ChildProcess> launch(const std::filesystem::path& prefix,
                                     const std::function<std::string(int)>& config, int& port) {
  // Throwing here, rather than failing a test, lets SampleStreamSuite keep the message in
  // startError_ and report it from every test.
  const std::string nginx = FindExecutable("nginx");
  if (nginx.empty()) throw std::runtime_error("nginx not found");
  // logs and tmp must exist before nginx starts, since the config points its error log and temp
  // paths into them.
  std::filesystem::create_directories(prefix / "logs");
  std::filesystem::create_directories(prefix / "tmp");
  const auto conf = prefix / "nginx.conf";
  const auto log = prefix / "logs" / "stderr.log";
  // The port is chosen before nginx binds it, so another process can take it in
  // between; nginx then exits and a fresh port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreePort();
    // The config is rewritten on every attempt because the port is written into its listen line.
    std::ofstream(conf) << config(port);
    auto child = std::make_unique<ChildProcess>(
        nginx,
        std::vector<std::string>{"-p", prefix.string() + "/", "-c", conf.string(), "-e",
                                 (prefix / "logs" / "error.log").string(), "-g", "daemon off;"},
        log);
    // Each attempt waits at most 10 s, checking the port in 50 ms steps; the wait ends early if
    // nginx has exited, for example after failing to bind.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (child->Running() && std::chrono::steady_clock::now() < limit) {
      if (WaitForPort(port, std::chrono::milliseconds(50))) return child;
    }
    // Stop only reaps a child that already exited and terminates one that is still running but
    // never answered, before the next port is tried.
    child->Stop();
  }
  // After five failed attempts, both nginx's redirected stderr and its own error log go into the
  // message.
  throw std::runtime_error("nginx did not start: " + readFile(log) +
                           readFile(prefix / "logs" / "error.log"));
}

}  // namespace

NginxServer::NginxServer(const std::filesystem::path& root) {
  const auto prefix = prefix_.Path();
  // The lambda captures prefix and root by reference; launch calls it only before this constructor
  // returns, and launch writes the chosen port into port_ through its reference.
  child_ = launch(
      prefix, [&](int port) { return config(prefix, root, port); }, port_);
}

NginxServer::~NginxServer() {
  if (child_) child_->Stop();
}

std::string NginxServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

NginxEdge::NginxEdge(std::string upstream) {
  const auto prefix = prefix_.Path();
  std::filesystem::create_directories(prefix / "tls");
  // The certificate is created before launching because the config embeds its certificate and key
  // paths.
  tls_ = MakeSelfSignedCert(prefix / "tls");
  child_ = launch(
      prefix,
      [&](int port) {
        const std::string p = prefix.string();
        // As in config(), running as root needs this line so workers do not switch to a user that
        // cannot read the 0700 temp prefix.
        const std::string user = geteuid() == 0 ? "user root;\n" : "";
        // proxy_pass without a path passes the request URI as it came, query and all; with
        // one ("/"), the location's prefix is replaced and the query still follows.
        return fmt::format(
            R"({user}worker_processes 1;
pid {p}/nginx.pid;
error_log {p}/logs/error.log warn;
events {{ worker_connections 256; }}
http {{
  log_format edge '$connection $server_protocol $request_uri';
  access_log {p}/logs/edge.log edge;
  client_body_temp_path {p}/tmp/body;
  proxy_temp_path {p}/tmp/proxy;
  fastcgi_temp_path {p}/tmp/fastcgi;
  uwsgi_temp_path {p}/tmp/uwsgi;
  scgi_temp_path {p}/tmp/scgi;
  proxy_cache_path {p}/cache levels=1 keys_zone=stripped:1m max_size=16m inactive=1m;
  server {{
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    location / {{
      proxy_pass {upstream};
      proxy_http_version 1.1;
      proxy_buffering off;
      proxy_read_timeout 60s;
    }}
    location /stripped/ {{
      proxy_pass {upstream}/;
      proxy_http_version 1.1;
      proxy_cache stripped;
      proxy_cache_key $scheme$proxy_host$uri;
      proxy_cache_valid 200 1s;
      proxy_ignore_headers Cache-Control Expires Set-Cookie;
      add_header X-Cache-Status $upstream_cache_status always;
      proxy_read_timeout 60s;
    }}
  }}
}}
)",
            fmt::arg("user", user), fmt::arg("p", p), fmt::arg("port", port),
            fmt::arg("cert", tls_.certPath), fmt::arg("key", tls_.keyPath),
            fmt::arg("upstream", upstream));
      },
      port_);
}

NginxEdge::~NginxEdge() {
  if (child_) child_->Stop();
}

std::string NginxEdge::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Empty if nginx has not written the log yet; each line follows the edge log_format.
std::string NginxEdge::AccessLog() const {
  std::ifstream in(prefix_.Path() / "logs" / "edge.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The /stripped prefix selects the caching location; nginx replaces it with '/' before passing the
// request on, so the upstream sees the same path as through Url.
std::string NginxEdge::StrippedUrl(std::string_view path) const {
  return Url("/stripped" + std::string(path));
}

// Static state shared by every test of a SampleStreamSuite: the server, or the reason it could not
// start.
std::unique_ptr<NginxServer> SampleStreamSuite::nginx_;
std::string SampleStreamSuite::startError_;

// Exceptions are caught so that a missing or failing nginx makes each test fail in SetUp with
// startError_ instead of breaking suite setup.
void SampleStreamSuite::SetUpTestSuite() {
  BypassProxyForLoopback();
  try {
    nginx_ = std::make_unique<NginxServer>(SampleOrigin::SampleStreamDir());
  } catch (const std::exception& e) {
    startError_ = e.what();
  }
}

}  // namespace testsupport
