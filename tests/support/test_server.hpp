#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

/// One request as the server saw it; header names keep the case they arrived in.
struct RecordedRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;

  /// Values of every header whose name matches `name` ignoring case.
  std::vector<std::string> Values(std::string_view name) const;
  /// Names exactly as received that match `name` ignoring case.
  std::vector<std::string> Names(std::string_view name) const;
};

/// Certificate and key written by the openssl CLI.
struct TlsFiles {
  std::string certPath;
  std::string keyPath;
};

/// Self-signed for 127.0.0.1 (CN and IP subject alternative name), into `dir`.
TlsFiles MakeSelfSignedCert(const std::filesystem::path& dir);

/// An in-process cpp-httplib server on 127.0.0.1 and a free port, serving GET by exact
/// path. Handlers may be added while it runs. Every wait inside a handler ends early
/// when the server shuts down, so a stalled response never holds up a test's teardown.
class TestServer {
 public:
  enum class Tls { kOff, kSelfSigned };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TestServer(Tls tls = Tls::kOff);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  /// "http://127.0.0.1:<port>" + path ("https" with TLS).
  std::string Url(std::string_view path) const;

  void Handle(const std::string& path, Handler handler);

  /// 200 with `body`.
  void Serve(const std::string& path, std::string body,
             std::string contentType = "application/vnd.apple.mpegurl");
  void Status(const std::string& path, int status, std::string body = "");
  void Redirect(const std::string& path, std::string location, int status = 302);
  /// Waits `delay` before sending anything, then serves `body`.
  void DelayHeaders(const std::string& path, std::chrono::milliseconds delay,
                    std::string body = "late");
  /// Sends the head (Content-Length `declared`) and `first`, then stalls for `stall`.
  void StallBody(const std::string& path, std::string first, std::size_t declared,
                 std::chrono::milliseconds stall);
  /// Sends a head declaring `declared` bytes, then only `sent`, then closes.
  void Truncated(const std::string& path, std::size_t declared, std::string sent);
  /// Sends `body` in `chunk`-byte pieces with `interval` between them.
  void SlowBody(const std::string& path, std::string body, std::size_t chunk,
                std::chrono::milliseconds interval);

  /// A media playlist made on the fly and never held, so it can be as long as a test needs:
  /// chunked without end, or under a Content-Length of `announced` bytes when that is not
  /// 0. Either way it goes on until the client stops reading or the server stops.
  void EndlessPlaylist(const std::string& path, std::size_t announced = 0);

  /// Requests received so far, in arrival order (unknown paths included).
  std::vector<RecordedRequest> Requests() const;
  /// The most recent request for `path`, if any.
  std::optional<RecordedRequest> LastRequest(std::string_view path) const;

  /// Sleeps in a handler; false when cut short by shutdown.
  bool Sleep(std::chrono::milliseconds d) const;

 private:
  void route(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<TempDir> certDir_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

/// A bare TCP server on 127.0.0.1 for responses cpp-httplib will not produce (odd
/// status lines, silence after accept). Each connection runs `handler` on its own
/// thread with the request head already read, then is closed.
class RawServer {
 public:
  using Handler = std::function<void(int fd, const std::string& head, RawServer& server)>;

  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Url(std::string_view path) const;

  /// Sleeps in a handler; false when cut short by shutdown.
  bool Sleep(std::chrono::milliseconds d);
  static bool WriteAll(int fd, std::string_view data);

 private:
  void acceptLoop();

  Handler handler_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
};

/// A port on 127.0.0.1 that was free a moment ago (for servers that bind it themselves,
/// and for "connection refused": nothing listens there now).
int FreePort();

/// Keeps HTTP from the tests (and the children they start) off any proxy the
/// environment names: all their traffic is to 127.0.0.1. Call before threads start.
void BypassProxyForLoopback();

/// True once a TCP connect to 127.0.0.1:`port` succeeds within `limit`.
bool WaitForPort(int port, std::chrono::milliseconds limit);

}  // namespace testsupport
