#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace net {

/// Response headers: canonical name ("Content-Type") -> values in arrival order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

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
};

/// Phase times of one transfer, in microseconds from its start. The connection
/// phases are zero when an idle connection was reused; dns is zero for an IP literal.
struct Timings {
  bool newConnection = false;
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
};

struct Response {
  long status = 0;
  /// "404 Not Found": the status line after the protocol.
  std::string statusText;
  HeaderMap headers;
  std::string body;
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
  core::Result<Response> Get(const core::Context& ctx, const Request& request);

  const ClientOptions& options() const { return options_; }

 private:
  struct Handles;
  ClientOptions options_;
  std::unique_ptr<Handles> h_;
  std::mutex mu_;
};

/// "x-foo-bar" -> "X-Foo-Bar". A name holding characters not allowed in a header
/// name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

/// Reason phrase for a status code ("Not Found"), empty when unknown.
std::string_view StatusReason(long code);

/// Call once at start-up before any client exists.
void GlobalInit();

}  // namespace net
