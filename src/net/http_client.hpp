#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace net {

/// Response headers: canonical name ("Content-Type") -> values in arrival order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

/// Bytes of a response body as they came off the connection.
using Chunk = std::span<const std::uint8_t>;

/// Told to a sink once, before the first chunk of a body that has bytes.
struct BodyStart {
  /// Content-Length of the response; -1 when it was not announced (chunked, or a close).
  std::int64_t announcedBytes = -1;
  /// The URL this body came from, after any redirects; valid during the call only.
  std::string_view finalUrl;
};

/// A borrowed callable that is handed the body chunk by chunk: a pointer to the callable
/// and a plain function that calls it, so a chunk costs one indirect call and nothing is
/// allocated. It binds only to a named callable (or a context pointer and a function),
/// which must outlive every request that uses it. A callable that also takes a BodyStart
/// hears the announced length first, to size what it builds before the bytes arrive.
class BodySink {
 public:
  BodySink() = default;

  template <class F>
  requires(std::is_object_v<F> && !std::is_same_v<std::remove_cv_t<F>, BodySink> &&
           std::is_invocable_v<F&, Chunk>)
      BodySink(F& callable)  // NOLINT(google-explicit-constructor): passed where a sink is due
      : target_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
        call_([](void* target, Chunk chunk) { (*static_cast<F*>(target))(chunk); }) {
    if constexpr (std::is_invocable_v<F&, BodyStart>) {
      start_ = [](void* target, BodyStart s) { (*static_cast<F*>(target))(s); };
    }
  }

  /// A temporary would be gone before the body arrives: name the callable first.
  template <class F>
  requires(!std::is_lvalue_reference_v<F> && !std::is_same_v<std::remove_cv_t<F>, BodySink> &&
           std::is_invocable_v<F&, Chunk>) BodySink(F&&)
  = delete;

  BodySink(void* context, void (*fn)(void* context, Chunk chunk)) : target_(context), call_(fn) {}

  explicit operator bool() const { return call_ != nullptr; }
  void operator()(Chunk chunk) const { call_(target_, chunk); }
  void operator()(BodyStart start) const {
    if (start_ != nullptr) start_(target_, start);
  }

 private:
  void* target_ = nullptr;
  void (*call_)(void*, Chunk) = nullptr;
  void (*start_)(void*, BodyStart) = nullptr;
};

/// Cookies kept in memory for one run, shared by every client handed the jar, as a
/// browser keeps them across its connections. Nothing is read from or written to disk.
/// Safe to use from clients on different threads.
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

 private:
  friend class HttpClient;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// What a player's HTTP stack does that this tool does only when asked.
struct Habits {
  /// Send "Accept-Encoding: gzip, br" and decode the body; sinks get decoded bytes, while
  /// Response::bytes stays the count on the wire.
  bool compressed = false;
  /// Null: no cookie is kept or sent.
  std::shared_ptr<CookieJar> cookies{};
  /// Offer HTTP/2 by ALPN over TLS, taking HTTP/1.1 where the server offers only that.
  bool http2 = false;
  /// Verify TLS against the CA certificates in this file instead of the system's.
  std::string caFile{};
};

struct ClientOptions {
  /// Whole request: connect, redirects and body together. Zero means no limit.
  std::chrono::nanoseconds timeout{0};
  std::chrono::milliseconds connectTimeout{0};
  bool verifyTls = true;
  /// Honour http_proxy / https_proxy / no_proxy; off means always connect directly.
  bool useEnvProxy = true;
  bool http11Only = false;
  bool tcpKeepAlive = false;
  long maxRedirects = 10;
  long maxIdleConnections = 100;
  long maxIdleSeconds = 90;
  /// Most bytes taken from the socket per read. Each read costs a readiness check and a
  /// system call, so larger reads are cheaper; the buffer is held while the client lives.
  long receiveBufferBytes = 100 * 1024;
  Habits habits{};
};

/// Phase times of one transfer, in microseconds from its start. The connection
/// phases are zero when an idle connection was reused; dns is zero for an IP literal.
struct Timings {
  bool newConnection = false;
  bool nameResolved = false;  // a new connection to a host name, not an address literal
  bool tlsHandshake = false;  // a new connection that negotiated TLS
  /// The HTTP version of the response: 10, 11, 20, 30; 0 when unknown.
  int httpVersion = 0;
  /// Redirects followed before the final response, and the time they took.
  int redirects = 0;
  std::int64_t redirectUs = 0;
  std::int64_t dnsUs = 0;
  std::int64_t connectUs = 0;
  std::int64_t tlsUs = 0;
  std::int64_t firstByteUs = 0;
  std::int64_t totalUs = 0;
};

struct Request {
  std::string url;
  /// Sent under their canonical names; a later entry replaces an earlier one, and any
  /// entry replaces the default "User-Agent".
  std::vector<std::pair<std::string, std::string>> headers;
  /// Off: the body is counted and dropped as it arrives, never held.
  bool keepBody = true;
  /// When set, receives the final response's body as it arrives (never the body of a
  /// redirect or interim answer), whether or not it is also kept.
  BodySink onChunk;
  /// Most bytes the final response's body may have; 0: no limit. A body announced or
  /// counted past it ends the transfer at once, before the excess reaches the sink, with a
  /// bodyError of kind kTooLarge.
  std::int64_t maxBodyBytes = 0;
  /// Overrides the client's verifyTls for this request only.
  std::optional<bool> verifyTls{};
};

struct Response {
  long status = 0;
  /// "404 Not Found": the status line after the protocol.
  std::string statusText;
  HeaderMap headers;
  std::string body;
  /// Body bytes as they came off the connection: before decoding when the body was
  /// compressed, so throughput reads what the network carried.
  std::int64_t bytes = 0;
  /// "ip:port" of a newly dialled connection; empty when one was reused.
  std::string remoteAddr;
  Timings timings;
  /// Set when the response head arrived but the body then failed.
  std::optional<core::Error> bodyError;
};

/// GET over libcurl with its own connection pool. One request at a time per client
/// (calls are serialised); a cancelled context ends an in-flight request promptly.
class HttpClient {
 public:
  explicit HttpClient(ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Fails only when no response head arrived (bad URL, DNS, connect, TLS, time limit,
  /// cancellation). Any status is a response; a failure after the head is bodyError.
  /// Every failure carries its kind: kTimeout (the client's limit), kDeadline and
  /// kCanceled (the context), kEof (connection closed early), kRefused, kDns, kTls.
  core::Result<Response> Get(const core::Context& ctx, const Request& request);
  /// The requests at the same time, each answered as Get answers it and timed from its own
  /// start. Over HTTP/2 they share one connection where they can (a request waits for the
  /// connection the first opens), over HTTP/1.1 each has its own. Returns when all ended.
  std::vector<core::Result<Response>> GetAll(const core::Context& ctx,
                                             std::span<const Request> requests);

  const ClientOptions& Options() const { return options_; }

 private:
  struct Handles;
  /// The cookie jar's libcurl share handle; null without a jar.
  void* cookieShare() const;
  ClientOptions options_;
  std::unique_ptr<Handles> h_;
  std::mutex mu_;
};

/// "x-foo-bar" -> "X-Foo-Bar". A name holding characters not allowed in a header
/// name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

/// libcurl's process-wide state: one lives in main (and one in the test binary) for as
/// long as any client may exist. Creating it is not thread-safe, so do it before threads.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  /// False when libcurl could not set itself up; no request can then be made.
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace net
