#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <span>

#include "net/reason.hpp"
#include "net/transfer_error.hpp"

namespace net {

namespace {

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlFree>;

/// An easy handle added to a multi handle for one transfer; removed however the call ends.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    curl_multi_add_handle(multi_, easy_);
  }
  ~Attached() { curl_multi_remove_handle(multi_, easy_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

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

/// The URL's host, empty when the URL does not parse.
std::string urlHost(const std::string& url) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return {};
  const CurlString host(raw);
  return host ? std::string(host.get()) : std::string();
}

bool isIpLiteral(const std::string& url) {
  std::string h = urlHost(url);
  if (h.size() > 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

/// Checks the URL the way a request builder would, before libcurl guesses a scheme.
std::optional<core::Error> validateUrl(const std::string& url) {
  UrlPtr u(curl_url());
  if (!u)
    return core::Error(core::ErrorKind::kOther, fmt::format("parse \"{}\": out of memory", url));
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return core::Error(core::ErrorKind::kOther,
                       fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc)));
  }
  char* raw = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0);
  const CurlString scheme(raw);
  const std::string_view s = scheme ? std::string_view(scheme.get()) : std::string_view();
  if (s != "http" && s != "https") {
    return core::Error(core::ErrorKind::kOther,
                       fmt::format("Get \"{}\": unsupported protocol scheme \"{}\"", url, s));
  }
  return std::nullopt;
}

// Per-transfer state the libcurl callbacks write into.
struct Transfer {
  Response* resp = nullptr;
  CURL* easy = nullptr;
  BodySink sink;
  bool keepBody = true;
  std::int64_t maxBodyBytes = 0;  // 0: no limit
  /// Body bytes handed on so far: decoded ones when the body was compressed.
  std::int64_t received = 0;
  /// The transfer was ended because the body passed maxBodyBytes.
  bool overLimit = false;
  bool headDone = false;
  /// The head just completed is the answer itself, not a redirect libcurl will follow.
  bool finalHead = false;
  bool http2 = false;
};

/// Content-Length of the response being read; -1 when it has none.
std::int64_t announcedLength(CURL* easy) {
  curl_off_t expected = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  return expected;
}

bool isRedirect(const Response& resp) {
  return resp.status >= 300 && resp.status < 400 && resp.headers.contains("Location");
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new status line starts a new head (redirect or interim 1xx): keep only the last.
    t->resp->headers.clear();
    t->headDone = false;
    t->finalHead = false;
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
    t->finalHead = t->resp->status >= 200 && !isRedirect(*t->resp);
    if (t->finalHead && t->maxBodyBytes > 0 && announcedLength(t->easy) > t->maxBodyBytes) {
      // Refused on the announcement: not one byte of the body is read.
      t->overLimit = true;
      return 0;
    }
    return len;
  }
  const auto colon = bare.find(':');
  if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return len;
  t->resp->headers[CanonicalHeaderKey(bare.substr(0, colon))].emplace_back(
      trim(bare.substr(colon + 1)));
  return len;
}

// Runs once per read from the socket: keep it to counting, an append and the sink.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->finalHead) return len;  // a body libcurl reads past on its way elsewhere
  if (t->maxBodyBytes > 0 &&
      static_cast<std::uint64_t>(t->received) + len > static_cast<std::uint64_t>(t->maxBodyBytes)) {
    t->overLimit = true;
    return 0;  // libcurl ends the transfer on a short write
  }
  if (t->received == 0) {
    const std::int64_t expected = announcedLength(t->easy);
    if (t->keepBody && expected > 0 && expected < (std::int64_t{1} << 30)) {
      // Size the buffer once from Content-Length instead of doubling through a large body.
      t->resp->body.reserve(static_cast<std::size_t>(expected));
    }
    if (t->sink) {
      char* effective = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
      t->sink(BodyStart{expected,
                        effective != nullptr ? std::string_view(effective) : std::string_view()});
    }
  }
  if (t->keepBody) t->resp->body.append(data, len);
  t->received += static_cast<std::int64_t>(len);
  if (t->sink) t->sink(Chunk(reinterpret_cast<const std::uint8_t*>(data), len));
  return len;
}

}  // namespace

CurlGlobal::CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (ok_) curl_global_cleanup();
}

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

// The multi handle is shared with cancel callbacks that may run on the signal thread
// just as the client goes away, so it lives behind a lock they check.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

struct CookieJar::Impl {
  struct ShareDeleter {
    void operator()(CURLSH* s) const { curl_share_cleanup(s); }
  };
  std::unique_ptr<CURLSH, ShareDeleter> share{curl_share_init()};
  // Parsers and fetchers may run on different threads; libcurl asks for a lock per kind
  // of shared data.
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[data].unlock();
  }
};

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
  CURLSH* s = impl_->share.get();
  curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(s, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

// Clients hold the jar by shared pointer, so none is attached to the share any more.
CookieJar::~CookieJar() = default;

struct HttpClient::Handles {
  MultiPtr multi{curl_multi_init()};
  EasyPtr easy{curl_easy_init()};
  // Handles of requests that run beside the first (GetAll), made on first use.
  std::vector<EasyPtr> extra;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
};

HttpClient::HttpClient(ClientOptions options) : options_(options), h_(std::make_unique<Handles>()) {
  curl_multi_setopt(h_->multi.get(), CURLMOPT_MAXCONNECTS, options_.maxIdleConnections);
  h_->waker->multi = h_->multi.get();
}

HttpClient::~HttpClient() {
  std::lock_guard lock(h_->waker->mu);
  h_->waker->multi = nullptr;
}

namespace {

/// Sets every option of one request on a handle that was just reset.
void configure(CURL* e, const ClientOptions& o, const std::string& url, long timeoutMs,
               curl_slist* headers, char* errbuf, Transfer* t) {
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, o.maxRedirects);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, o.maxIdleSeconds);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, o.receiveBufferBytes);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  if (timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (o.connectTimeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeout.count()));
  }
  if (!o.verifyTls) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!o.useEnvProxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  if (o.http11Only) {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  } else if (o.habits.http2) {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  }
  if (!o.habits.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.habits.caFile.c_str());
  if (o.tcpKeepAlive) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (o.habits.compressed) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, br");
}

/// Later entries replace earlier ones under the canonical name; the default User-Agent
/// is simply the first entry.
SlistPtr headerList(const std::vector<std::pair<std::string, std::string>>& requested) {
  std::vector<std::pair<std::string, std::string>> headers{{"User-Agent", "quorvel/1.0"}};
  for (const auto& [name, value] : requested) {
    std::string key = CanonicalHeaderKey(name);
    auto it =
        std::find_if(headers.begin(), headers.end(), [&](const auto& p) { return p.first == key; });
    if (it != headers.end()) {
      it->second = value;
    } else {
      headers.emplace_back(std::move(key), value);
    }
  }
  SlistPtr list;
  for (const auto& [name, value] : headers) {
    // libcurl drops "Name:" with nothing after it; "Name;" sends an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) break;  // out of memory: send what there is
    list.release();
    list.reset(grown);
  }
  return list;
}

/// Reads every timer of the finished transfer at once.
void readTimings(CURL* e, const std::string& url, Response& resp) {
  curl_off_t dns = 0, conn = 0, app = 0, start = 0, total = 0;
  long connects = 0;
  curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &dns);
  curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &conn);
  curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &app);
  curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &start);
  curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects);
  Timings& tm = resp.timings;
  long redirects = 0;
  curl_off_t redirectTime = 0;
  curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(e, CURLINFO_REDIRECT_TIME_T, &redirectTime);
  tm.redirects = static_cast<int>(redirects);
  tm.redirectUs = redirectTime;
  long version = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      tm.httpVersion = 10;
      break;
    case CURL_HTTP_VERSION_1_1:
      tm.httpVersion = 11;
      break;
    case CURL_HTTP_VERSION_2_0:
      tm.httpVersion = 20;
      break;
    case CURL_HTTP_VERSION_3:
      tm.httpVersion = 30;
      break;
    default:
      break;
  }
  tm.newConnection = connects > 0;
  if (tm.newConnection) {
    tm.nameResolved = !isIpLiteral(url);
    tm.tlsHandshake = app > 0;
    tm.dnsUs = tm.nameResolved ? dns : 0;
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
}

/// How a transfer's time limit was set: the client's own limit, or the context's deadline
/// when that comes first. libcurl enforces either, so the poll loop reads no clock.
struct Limit {
  long ms = 0;  // 0: none
  bool deadline = false;
};

Limit transferLimit(const core::Context& ctx, std::chrono::nanoseconds clientTimeout) {
  Limit limit;
  if (clientTimeout.count() > 0) {
    // A limit under a millisecond still limits.
    limit.ms = std::max<long>(
        1, static_cast<long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(clientTimeout).count()));
  }
  if (auto dl = ctx.Deadline()) {
    // Rounded up, plus the millisecond libcurl's own rounding may take off, so that it
    // gives up only once the deadline has passed.
    const auto left = *dl - std::chrono::steady_clock::now();
    const long ms = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count()) + 1);
    if (limit.ms == 0 || ms < limit.ms) limit = {ms, true};
  }
  return limit;
}

}  // namespace

namespace {

/// One request on its easy handle, from set-up to its response. Its callbacks point into
/// it, so it stays where it was made.
struct Pending {
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response resp;
  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SlistPtr headers;
  Limit limit;
  CURLcode result = CURLE_OK;
};

/// Resets `e` and sets it up for `request`. `pipeWait`: a request that runs beside others
/// waits for a connection it can share (HTTP/2) before it opens one of its own.
void setUp(Pending& p, CURL* e, const Request& request, const ClientOptions& o,
           const core::Context& ctx, CURLSH* cookies, bool pipeWait) {
  p.request = &request;
  p.easy = e;
  p.t = Transfer{.resp = &p.resp,
                 .easy = e,
                 .sink = request.onChunk,
                 .keepBody = request.keepBody,
                 .maxBodyBytes = request.maxBodyBytes};
  p.limit = transferLimit(ctx, o.timeout);
  p.headers = headerList(request.headers);
  curl_easy_reset(e);
  configure(e, o, request.url, p.limit.ms, p.headers.get(), p.errbuf, &p.t);
  if (request.verifyTls && *request.verifyTls != o.verifyTls) {
    const long on = *request.verifyTls ? 1L : 0L;
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, on);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, on != 0 ? 2L : 0L);
  }
  if (cookies != nullptr) {
    curl_easy_setopt(e, CURLOPT_SHARE, cookies);
    // An empty name starts the cookie engine without reading a file.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  }
  if (pipeWait) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
}

/// Runs the transfers on `m` to their end. libcurl keeps reading within one perform while
/// a socket has data, so the loop turns only when the sockets run dry, a timer is due or a
/// cancel wakes the poll. Each transfer's own result lands in its Pending.
std::optional<core::Error> drive(CURLM* m, std::span<Pending* const> pending,
                                 const core::Context& ctx, const std::atomic<bool>& canceled) {
  for (;;) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
      return core::Error(core::ErrorKind::kIo, curl_multi_strerror(mc));
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        for (Pending* p : pending) {
          if (msg->easy_handle == p->easy) p->result = msg->data.result;
        }
      }
      return std::nullopt;
    }
    if (canceled.load(std::memory_order_relaxed)) {
      return ctx.Err().value_or(core::ContextError(core::ErrorKind::kCanceled));
    }
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
}

/// The response of a transfer that `drive` ended, or why there is none.
core::Result<Response> finish(Pending& p, const ClientOptions& o, const core::Context& ctx,
                              std::optional<core::Error> failure) {
  CURL* e = p.easy;
  const Request& request = *p.request;
  Response& resp = p.resp;
  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  readTimings(e, request.url, resp);
  resp.bytes = p.t.received;
  if (o.habits.compressed) {
    curl_off_t wire = 0;
    if (curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &wire) == CURLE_OK) resp.bytes = wire;
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  // A redirect head is not the response; a failure after it is still a transport one.
  const bool afterHead = p.t.headDone && resp.status >= 200 && !isRedirect(resp);
  const CURLcode result = p.result;
  if (!failure && result != CURLE_OK) {
    // The connect limit times out the same way, so the deadline must really have passed.
    std::optional<core::Error> ctxErr;
    if (result == CURLE_OPERATION_TIMEDOUT && p.limit.deadline) ctxErr = ctx.Err();
    if (ctxErr) {
      failure = std::move(ctxErr);
    } else {
      failure = TransferError(result, osErrno, p.errbuf, afterHead);
    }
    if (result == CURLE_TOO_MANY_REDIRECTS) {
      // Where the chain ended says more than where it began: a loop shows itself there.
      char* last = nullptr;
      curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &last);
      if (last == nullptr) curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &last);
      if (last != nullptr) {
        failure = core::Error::Wrap(fmt::format("last at {}", last), *failure);
      }
    }
  }
  if (p.t.overLimit && afterHead) {
    // The refusal is this client's own, not a transport failure: say what it was.
    failure = core::Error(core::ErrorKind::kTooLarge,
                          fmt::format("body larger than {} bytes", request.maxBodyBytes));
  }
  if (!failure) return std::move(resp);
  if (afterHead) {
    resp.bodyError = std::move(failure);
    return std::move(resp);
  }
  return std::unexpected(core::Error::Wrap(fmt::format("Get \"{}\"", request.url), *failure));
}

/// Sets the flag and wakes the poll when the context is cancelled, for as long as it lives.
/// The flag is per call, so a cancel callback that runs late cannot touch the next one.
class CancelWatch {
 public:
  CancelWatch(const core::Context& ctx, const std::shared_ptr<Waker>& waker)
      : ctx_(ctx), canceled_(std::make_shared<std::atomic<bool>>(false)) {
    std::weak_ptr<Waker> weakWaker = waker;
    id_ = ctx.AddCancelCallback([weakWaker, canceled = canceled_] {
      canceled->store(true, std::memory_order_relaxed);
      if (auto w = weakWaker.lock()) w->Wake();
    });
  }
  ~CancelWatch() { ctx_.RemoveCancelCallback(id_); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  const std::atomic<bool>& Canceled() const { return *canceled_; }

 private:
  const core::Context& ctx_;
  std::shared_ptr<std::atomic<bool>> canceled_;
  std::uint64_t id_ = 0;
};

}  // namespace

void* HttpClient::cookieShare() const {
  return options_.habits.cookies ? options_.habits.cookies->impl_->share.get() : nullptr;
}

core::Result<Response> HttpClient::Get(const core::Context& ctx, const Request& request) {
  std::lock_guard lock(mu_);
  if (auto err = validateUrl(request.url)) return std::unexpected(*err);
  if (auto err = ctx.Err()) {
    return std::unexpected(core::Error::Wrap(fmt::format("Get \"{}\"", request.url), *err));
  }
  Pending p;
  setUp(p, h_->easy.get(), request, options_, ctx, cookieShare(), false);
  std::optional<core::Error> failure;
  {
    const CancelWatch watch(ctx, h_->waker);
    const Attached attached(h_->multi.get(), p.easy);
    Pending* const one[] = {&p};
    failure = drive(h_->multi.get(), one, ctx, watch.Canceled());
  }
  return finish(p, options_, ctx, std::move(failure));
}

std::vector<core::Result<Response>> HttpClient::GetAll(const core::Context& ctx,
                                                       std::span<const Request> requests) {
  std::lock_guard lock(mu_);
  std::vector<core::Result<Response>> out;
  out.reserve(requests.size());
  std::vector<std::unique_ptr<Pending>> pending;
  std::vector<Pending*> running;
  while (h_->extra.size() + 1 < requests.size()) h_->extra.emplace_back(curl_easy_init());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    pending.push_back(std::make_unique<Pending>());
    const Request& request = requests[i];
    if (auto err = validateUrl(request.url)) continue;
    if (ctx.Err()) continue;
    CURL* e = i == 0 ? h_->easy.get() : h_->extra[i - 1].get();
    // Waiting for a connection to share only pays where HTTP/2 may be negotiated: over
    // HTTP/1.1 the waiting request would queue behind the other instead of running beside it.
    const bool share = requests.size() > 1 && options_.habits.http2 && !options_.http11Only &&
                       request.url.starts_with("https:");
    setUp(*pending.back(), e, request, options_, ctx, cookieShare(), share);
    running.push_back(pending.back().get());
  }
  std::optional<core::Error> failure;
  if (!running.empty()) {
    const CancelWatch watch(ctx, h_->waker);
    std::vector<std::unique_ptr<Attached>> attached;
    for (Pending* p : running)
      attached.push_back(std::make_unique<Attached>(h_->multi.get(), p->easy));
    failure = drive(h_->multi.get(), running, ctx, watch.Canceled());
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Pending& p = *pending[i];
    const Request& request = requests[i];
    if (p.easy == nullptr) {
      std::optional<core::Error> err = validateUrl(request.url);
      if (!err) err = core::Error::Wrap(fmt::format("Get \"{}\"", request.url), *ctx.Err());
      out.emplace_back(std::unexpected(*err));
      continue;
    }
    out.push_back(finish(p, options_, ctx, failure));
  }
  return out;
}

}  // namespace net
