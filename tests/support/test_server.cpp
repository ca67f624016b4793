#include "support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "support/process.hpp"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Casts to unsigned char before tolower because passing a negative char is undefined; e.g.
// "Content-Type" and "content-type" compare equal, "ETag" and "ETags" fail on length.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// cpp-httplib files connection details among the request headers; they never came
// over the wire.
bool isPseudoHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Port 0 lets the kernel choose; getsockname then reads back the number it chose. The socket is
// bound but not listening, and is closed before any throw.
int listenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Keeps every match in arrival order, so a header sent twice yields two values; empty when none
// match.
std::vector<std::string> RecordedRequest::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (equalsIgnoreCase(k, name)) out.push_back(v);
  }
  return out;
}

// Lets a test check the spelling a client used on the wire, e.g. "user-agent" versus "User-Agent".
std::vector<std::string> RecordedRequest::Names(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (equalsIgnoreCase(k, name)) out.push_back(k);
  }
  return out;
}

// Runs the openssl CLI with a 30-second limit to make an unencrypted (-nodes) P-256 key and a
// certificate good for two days. The IP subjectAltName lets clients that verify names accept
// 127.0.0.1. Throws if openssl is absent or exits non-zero.
TlsFiles MakeSelfSignedCert(const std::filesystem::path& dir) {
  TlsFiles files{(dir / "cert.pem").string(), (dir / "key.pem").string()};
  const std::string openssl = FindExecutable("openssl");
  if (openssl.empty()) throw std::runtime_error("openssl not found");
  const auto r =
      RunProcess(openssl,
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", files.keyPath, "-out", files.certPath, "-days", "2", "-subj",
                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                 std::chrono::seconds(30));
  if (r.exitCode != 0) throw std::runtime_error("openssl req failed: " + r.err);
  return files;
}

TestServer::TestServer(Tls tls) : tls_(tls == Tls::kSelfSigned) {
  if (tls_) {
    // The certificate directory is kept as a member, so the files stay on disk until the
    // TestServer is destroyed.
    certDir_ = std::make_unique<TempDir>();
    const TlsFiles files = MakeSelfSignedCert(certDir_->Path());
    server_ = std::make_unique<httplib::SSLServer>(files.certPath.c_str(), files.keyPath.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("test server could not be set up");
  // A client that went away must not kill the test binary when a handler writes late.
  signal(SIGPIPE, SIG_IGN);
  // Idle keep-alive connections delay shutdown by up to this long.
  server_->set_keep_alive_timeout(2);
  server_->set_tcp_nodelay(true);
  // The ".*" pattern sends every GET to route(), which does the exact-path lookup; requests for
  // unknown paths are therefore still recorded.
  server_->Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { route(req, res); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind");
  // From here on, handlers run on cpp-httplib's threads, so handlers_ and requests_ are only
  // touched under mu_.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it so teardown cannot hang.
  const auto limit = Clock::now() + std::chrono::seconds(10);
  // If the loop never reports running within 10 s the constructor returns anyway rather than
  // throwing.
  while (!server_->is_running() && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// stopping_ is set and waiters woken before stop() so handlers blocked in Sleep return at once
// instead of holding up the join for their full delay.
TestServer::~TestServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void TestServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  // A second call for the same path replaces the earlier handler.
  handlers_[path] = std::move(handler);
}

// The request is recorded before the lookup, so 404s appear in Requests() too. The handler is
// copied out and called after the lock is released, because handlers call Sleep, which locks the
// same non-recursive mutex.
void TestServer::route(const httplib::Request& req, httplib::Response& res) {
  Handler h;
  {
    std::lock_guard lock(mu_);
    RecordedRequest rec{req.path, {}};
    for (const auto& [k, v] : req.headers) {
      if (!isPseudoHeader(k)) rec.headers.emplace_back(k, v);
    }
    requests_.push_back(std::move(rec));
    auto it = handlers_.find(req.path);
    if (it != handlers_.end()) h = it->second;
  }
  if (!h) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  h(req, res);
}

void TestServer::Serve(const std::string& path, std::string body, std::string contentType) {
  Handle(path, [body = std::move(body), contentType = std::move(contentType)](
                   const httplib::Request&, httplib::Response& res) {
    res.set_content(body, contentType.c_str());
  });
}

void TestServer::Status(const std::string& path, int status, std::string body) {
  Handle(path, [status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, "text/plain");
  });
}

void TestServer::Redirect(const std::string& path, std::string location, int status) {
  Handle(path,
         [status, location = std::move(location)](const httplib::Request&, httplib::Response& res) {
           res.status = status;
           res.set_header("Location", location);
         });
}

void TestServer::DelayHeaders(const std::string& path, std::chrono::milliseconds delay,
                              std::string body) {
  Handle(path,
         [this, delay, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
           Sleep(delay);
           res.set_content(body, "text/plain");
         });
}

// The provider writes `first`, waits, then returns false, which drops the connection, so a client
// sees fewer bytes than the declared Content-Length.
void TestServer::StallBody(const std::string& path, std::string first, std::size_t declared,
                           std::chrono::milliseconds stall) {
  Handle(path, [this, first = std::move(first), declared, stall](const httplib::Request&,
                                                                 httplib::Response& res) {
    res.set_content_provider(declared, "text/plain",
                             [this, first, stall](std::size_t, std::size_t, httplib::DataSink& s) {
                               s.write(first.data(), first.size());
                               Sleep(stall);
                               return false;
                             });
  });
}

void TestServer::Truncated(const std::string& path, std::size_t declared, std::string sent) {
  Handle(path, [declared, sent = std::move(sent)](const httplib::Request&, httplib::Response& res) {
    // Returning false from the provider makes cpp-httplib drop the connection.
    res.set_content_provider(declared, "text/plain",
                             [sent](std::size_t, std::size_t, httplib::DataSink& s) {
                               s.write(sent.data(), sent.size());
                               return false;
                             });
  });
}

// Offset counts the bytes already sent, so the first piece goes at once and each later one after
// `interval`. With a 10-byte body and chunk 4: pieces of 4, 4 and 2 at offsets 0, 4 and 8, the min
// clamping the last. Shutdown during a wait ends the response.
void TestServer::SlowBody(const std::string& path, std::string body, std::size_t chunk,
                          std::chrono::milliseconds interval) {
  Handle(path, [this, body = std::move(body), chunk, interval](const httplib::Request&,
                                                               httplib::Response& res) {
    res.set_content_provider(
        body.size(), "application/octet-stream",
        [this, body, chunk, interval](std::size_t offset, std::size_t, httplib::DataSink& s) {
          if (offset > 0 && !Sleep(interval)) return false;
          const std::size_t n = std::min(chunk, body.size() - offset);
          return s.write(body.data() + offset, n);
        });
  });
}

// The block of 1024 entries is built once per request and rewritten indefinitely; memory stays
// fixed however long the client reads.
void TestServer::EndlessPlaylist(const std::string& path, std::size_t announced) {
  Handle(path, [this, announced](const httplib::Request&, httplib::Response& res) {
    // One block of whole segments, written over and over after the header.
    std::string block;
    for (int i = 0; i < 1024; ++i) block += "#EXTINF:4.000,\nsegment.ts\n";
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    auto write = [this, head, block](std::size_t offset, std::size_t room, httplib::DataSink& s) {
      // Sleep(0) returns false only when shutdown has begun, so this is a cheap stop check on
      // every write.
      if (!Sleep(std::chrono::milliseconds(0))) return false;
      const std::string& text = offset == 0 ? head : block;
      // With a Content-Length, room is what is left of it, so the last write cuts the block short
      // to fit: with `announced` 100, the 32-byte header goes first and then 68 bytes of the
      // block.
      return s.write(text.data(), std::min(room, text.size()));
    };
    if (announced == 0) {
      res.set_chunked_content_provider(
          "application/vnd.apple.mpegurl", [write](std::size_t offset, httplib::DataSink& s) {
            return write(offset, std::numeric_limits<std::size_t>::max(), s);
          });
    } else {
      res.set_content_provider(announced, "application/vnd.apple.mpegurl",
                               [write](std::size_t offset, std::size_t room, httplib::DataSink& s) {
                                 return write(offset, room, s);
                               });
    }
  });
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can inspect it while the server keeps appending.
  return requests_;
}

// Searches from the newest end, so repeated requests for a path yield the latest.
std::optional<RecordedRequest> TestServer::LastRequest(std::string_view path) const {
  std::lock_guard lock(mu_);
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->path == path) return *it;
  }
  return std::nullopt;
}

bool TestServer::Sleep(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  // The predicate makes the wait return true as soon as stopping_ is set; negated, a full sleep
  // gives true. Once shutdown has begun even a zero wait returns false.
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  signal(SIGPIPE, SIG_IGN);
  listenFd_ = listenLoopback(&port_);
  if (listen(listenFd_, 64) != 0) {
    close(listenFd_);
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  // The eventfd gives the accept loop's poll something to wake on at shutdown.
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The eventfd write wakes acceptLoop; joining that thread first means connections_ no longer grows
// before its threads are joined. Connection threads still reading a head notice stopping_ within
// 50 ms.
RawServer::~RawServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  const std::uint64_t one = 1;
  (void)!write(stopFd_, &one, sizeof one);
  acceptThread_.join();
  for (auto& t : connections_) t.join();
  close(listenFd_);
  close(stopFd_);
}

std::string RawServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawServer::Sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

// MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE. Partial sends loop on
// the rest, EINTR is retried, and any other error or a zero-byte send gives false.
bool RawServer::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The stop fd is checked before the listen fd, so a connection still pending at shutdown is not
// accepted. Failed poll or accept calls are simply retried.
void RawServer::acceptLoop() {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // connections_ is changed under mu_; the new thread's own lock on mu_ waits until this
    // iteration releases it.
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] {
      std::string head;
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      // Reads until the blank line that ends the head. Stopping, peer close or a read error ends
      // the loop early, and the handler then gets whatever arrived, possibly nothing; bytes past
      // the blank line stay in `head`.
      while (head.find("\r\n\r\n") == std::string::npos) {
        {
          std::lock_guard l(mu_);
          if (stopping_) break;
        }
        // The 50 ms timeout makes the loop recheck stopping_ even when the client sends nothing.
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      handler_(fd, head, *this);
      shutdown(fd, SHUT_RDWR);
      close(fd);
    });
  }
}

int FreePort() {
  int port = 0;
  // The socket is closed right away, so another process may take the port before the caller binds
  // it.
  close(listenLoopback(&port));
  return port;
}

void BypassProxyForLoopback() {
  // The third argument 1 overwrites any existing value; both spellings are set because programs
  // differ in which one they read.
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost", 1);
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // A fresh socket each attempt, because a socket whose connect failed cannot be reused;
    // attempts are 10 ms apart.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testsupport
