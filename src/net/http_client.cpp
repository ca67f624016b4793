#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace net {

namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isIpLiteral(const std::string& url) {
  CURLU* u = curl_url();
  bool literal = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
      std::string h = host;
      if (h.size() > 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
      unsigned char buf[16];
      literal = inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
      curl_free(host);
    }
  }
  curl_url_cleanup(u);
  return literal;
}

/// Checks the URL the way a request builder would, before libcurl guesses a scheme.
std::optional<core::Error> validateUrl(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<core::Error> err;
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    err = core::Error(core::ErrorKind::kOther,
                      fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc)));
  } else {
    char* scheme = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    std::string s = scheme != nullptr ? scheme : "";
    curl_free(scheme);
    if (s != "http" && s != "https") {
      err = core::Error(core::ErrorKind::kOther,
                        fmt::format("Get \"{}\": unsupported protocol scheme \"{}\"", url, s));
    }
  }
  curl_url_cleanup(u);
  return err;
}

// Per-transfer state the libcurl callbacks write into.
struct Transfer {
  Response* resp = nullptr;
  CURL* easy = nullptr;
  bool keepBody = true;
  bool headDone = false;
  bool http2 = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new head (redirect or interim 1xx): keep only the last.
    t->resp->headers.clear();
    t->headDone = false;
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    rest = trim(rest);
    t->http2 = !line.starts_with("HTTP/1");
    long code = 0;
    for (char c : rest.substr(0, 3)) {
      if (c < '0' || c > '9') break;
      code = code * 10 + (c - '0');
    }
    t->resp->status = code;
    if (t->http2) {
      // HTTP/2 has no reason phrase on the wire.
      t->resp->statusText = fmt::format("{} {}", code, StatusReason(code));
    } else {
      t->resp->statusText = std::string(rest);
    }
    return len;
  }
  const std::string_view bare = trim(line);
  if (bare.empty()) {
    t->headDone = true;
    return len;
  }
  const auto colon = bare.find(':');
  if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return len;
  t->resp->headers[CanonicalHeaderKey(bare.substr(0, colon))].emplace_back(
      trim(bare.substr(colon + 1)));
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->keepBody) {
    if (t->resp->bytes == 0 && t->easy != nullptr) {
      // Size the buffer once from Content-Length instead of doubling through a large body.
      curl_off_t expected = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
      if (expected > 0 && expected < (curl_off_t{1} << 30)) {
        t->resp->body.reserve(static_cast<std::size_t>(expected));
      }
    }
    t->resp->body.append(data, len);
  }
  t->resp->bytes += static_cast<std::int64_t>(len);
  return len;
}

core::Error transportError(CURLcode rc, long osErrno, const char* detailBuf, bool afterHead) {
  using core::ErrorKind;
  std::string detail = detailBuf[0] != '\0' ? detailBuf : curl_easy_strerror(rc);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return core::Error(
          ErrorKind::kTimeout,
          fmt::format("{}: {}",
                      afterHead ? "timeout reading body" : "timeout awaiting response headers",
                      detail));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      if (afterHead) return core::Error(ErrorKind::kEof, "unexpected EOF: " + detail);
      return core::Error(ErrorKind::kEof, "EOF: " + detail);
    case CURLE_GOT_NOTHING:
      return core::Error(ErrorKind::kEof, "EOF: " + detail);
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED || osErrno == 0) {
        return core::Error(ErrorKind::kRefused, "connect: connection refused: " + detail);
      }
      return core::Error(
          ErrorKind::kIo,
          fmt::format("connect: {}: {}", std::strerror(static_cast<int>(osErrno)), detail));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return core::Error(ErrorKind::kDns, "lookup: no such host: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return core::Error(ErrorKind::kTls, "tls: failed to verify certificate: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ISSUER_ERROR:
      return core::Error(ErrorKind::kTls, "tls: handshake failed: " + detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return core::Error(ErrorKind::kOther, "stopped after too many redirects: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return core::Error(ErrorKind::kOther, "unsupported protocol scheme: " + detail);
    case CURLE_URL_MALFORMAT:
      return core::Error(ErrorKind::kOther, "invalid URL: " + detail);
    default:
      return core::Error(afterHead ? ErrorKind::kEof : ErrorKind::kIo, detail);
  }
}

}  // namespace

void GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!isTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string_view StatusReason(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 416:
      return "Requested Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The multi handle is shared with cancel callbacks that may run on the signal thread
// just as the client goes away, so it lives behind a lock they check.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

struct HttpClient::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
};

HttpClient::HttpClient(ClientOptions options) : options_(options), h_(std::make_unique<Handles>()) {
  h_->multi = curl_multi_init();
  h_->easy = curl_easy_init();
  curl_multi_setopt(h_->multi, CURLMOPT_MAXCONNECTS, options_.maxIdleConnections);
  h_->waker->multi = h_->multi;
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(h_->waker->mu);
    h_->waker->multi = nullptr;
  }
  curl_easy_cleanup(h_->easy);
  curl_multi_cleanup(h_->multi);
}

core::Result<Response> HttpClient::Get(const core::Context& ctx, const Request& request) {
  std::lock_guard lock(mu_);
  if (auto err = validateUrl(request.url)) return std::unexpected(*err);
  if (auto err = ctx.err()) {
    return std::unexpected(core::Error::Wrap(fmt::format("Get \"{}\"", request.url), *err));
  }

  Response resp;
  Transfer t{&resp, h_->easy, request.keepBody};
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* e = h_->easy;
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.maxRedirects);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, options_.maxIdleSeconds);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  const auto timeoutMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout).count();
  if (timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  if (options_.timeout.count() > 0 && timeoutMs == 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 1L);
  if (options_.connectTimeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connectTimeout.count()));
  }
  if (!options_.verifyTls) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!options_.useEnvProxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  if (options_.http11Only) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (options_.tcpKeepAlive) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  }

  // Later entries replace earlier ones under the canonical name; the default
  // User-Agent is simply the first entry.
  std::vector<std::pair<std::string, std::string>> headers{{"User-Agent", "quorvel/1.0"}};
  for (const auto& [name, value] : request.headers) {
    std::string key = CanonicalHeaderKey(name);
    auto it =
        std::find_if(headers.begin(), headers.end(), [&](const auto& p) { return p.first == key; });
    if (it != headers.end()) {
      it->second = value;
    } else {
      headers.emplace_back(std::move(key), value);
    }
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // libcurl drops "Name:" with nothing after it; "Name;" sends an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  CURLM* m = h_->multi;
  curl_multi_add_handle(m, e);
  std::weak_ptr<Waker> weakWaker = h_->waker;
  const auto cbId = ctx.AddCancelCallback([weakWaker] {
    if (auto w = weakWaker.lock()) w->wake();
  });

  CURLcode result = CURLE_OK;
  std::optional<core::Error> ctxErr;
  bool finished = false;
  while (!finished) {
    int running = 0;
    curl_multi_perform(m, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (auto err = ctx.err()) {
      ctxErr = *err;
      break;
    }
    int waitMs = 1000;
    if (auto dl = ctx.deadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*dl - core::Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left + 1, 0, waitMs));
    }
    curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
  }
  ctx.RemoveCancelCallback(cbId);

  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  curl_off_t dns = 0, conn = 0, app = 0, start = 0, total = 0;
  long connects = 0;
  curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &dns);
  curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &conn);
  curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &app);
  curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &start);
  curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  Timings& tm = resp.timings;
  tm.newConnection = connects > 0;
  if (tm.newConnection) {
    tm.dnsUs = isIpLiteral(request.url) ? 0 : dns;
    tm.connectUs = std::max<curl_off_t>(0, conn - dns);
    tm.tlsUs = app > 0 ? std::max<curl_off_t>(0, app - conn) : 0;
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &port);
    if (ip != nullptr && *ip != '\0') {
      resp.remoteAddr = std::strchr(ip, ':') != nullptr ? fmt::format("[{}]:{}", ip, port)
                                                        : fmt::format("{}:{}", ip, port);
    }
  }
  tm.firstByteUs = start;
  tm.totalUs = total;

  curl_multi_remove_handle(m, e);
  curl_slist_free_all(list);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  // A redirect head is not the response; a failure after it is still a transport one.
  const bool redirectHead =
      resp.status >= 300 && resp.status < 400 && resp.headers.contains("Location");
  const bool afterHead = t.headDone && resp.status >= 200 && !redirectHead;
  std::optional<core::Error> failure;
  if (ctxErr) {
    failure = ctxErr;
  } else if (result != CURLE_OK) {
    failure = transportError(result, osErrno, errbuf, afterHead);
  }
  if (!failure) return resp;
  if (afterHead) {
    resp.bodyError = std::move(failure);
    return resp;
  }
  return std::unexpected(core::Error::Wrap(fmt::format("Get \"{}\"", request.url), *failure));
}

}  // namespace net
