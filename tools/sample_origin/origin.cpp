#include "sample_origin/origin.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include "sample_origin/live_window.hpp"

namespace origin {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFaultHeader = "X-Origin-Fault";

std::string_view contentType(const fs::path& path) {
  const auto ext = path.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".ts") return "video/mp2t";
  if (ext == ".m4s") return "video/iso.segment";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".aac") return "audio/aac";
  if (ext == ".vtt") return "text/vtt";
  return "application/octet-stream";
}

/// The file under `root` that a request path names, or nothing for a path that would leave
/// the folder or does not name a regular file.
std::optional<fs::path> resolve(const fs::path& root, std::string_view requestPath) {
  fs::path rel = fs::path(requestPath).relative_path();
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  fs::path full = root / rel;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

std::shared_ptr<const std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>());
}

/// Plain-text list of the playlists at the top of the folder, for a person opening "/".
std::string index(const fs::path& root) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().extension() == ".m3u8") names.insert(entry.path().filename().string());
  }
  std::string out = "quorvel sample origin; playlists:\n";
  for (const auto& name : names) out += "  /" + name + "\n";
  return out;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

/// Calls `f` with each comma- or semicolon-separated item of a header value, trimmed.
template <class F>
void forEachItem(std::string_view value, char separator, F f) {
  while (!value.empty()) {
    const auto cut = value.find(separator);
    f(trimSpace(value.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    value.remove_prefix(cut + 1);
  }
}

void notFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("not found\n", "text/plain");
}

/// Takes `prefix` + "/" off the front of `path`, keeping the slash.
bool stripPrefix(std::string_view& path, std::string_view prefix) {
  if (!path.starts_with(prefix) || path.substr(prefix.size()).find('/') != 0) return false;
  path.remove_prefix(prefix.size());
  return true;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  // An explicit gzip entry outranks "*".
  std::optional<bool> named, star;
  forEachItem(acceptEncoding, ',', [&](std::string_view item) {
    const auto semi = item.find(';');
    const std::string_view coding = trimSpace(item.substr(0, semi));
    if (!equalsIgnoringCase(coding, "gzip") && coding != "*") return;
    bool refused = false;
    if (semi != std::string_view::npos) {
      forEachItem(item.substr(semi + 1), ';', [&](std::string_view param) {
        // "q=0", "q=0.0", "q=0.000": weight zero is a refusal.
        if (param.size() < 3 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return;
        const std::string_view q = param.substr(2);
        refused = q.front() == '0' && q.find_first_not_of("0.") == std::string_view::npos;
      });
    }
    (coding == "*" ? star : named) = !refused;
  });
  return named.value_or(star.value_or(false));
}

std::string Gzip(std::string_view text) {
  z_stream zs{};
  // 16 added to the window bits asks for the gzip wrapper rather than zlib's own.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END ? out : std::string();
}

std::optional<std::string> WithKeyTag(std::string_view playlist) {
  const std::size_t first = playlist.find("#EXTINF");
  if (first == std::string_view::npos ||
      playlist.find("#EXT-X-BYTERANGE") != std::string_view::npos ||
      playlist.find("#EXT-X-MAP") != std::string_view::npos ||
      playlist.find(".ts") == std::string_view::npos) {
    return std::nullopt;
  }
  std::string out(playlist.substr(0, first));
  out += fmt::format("#EXT-X-KEY:METHOD=AES-128,URI=\"{}\"\n", kKeyPath);
  out += playlist.substr(first);
  return out;
}

std::string EncryptAes128(std::string_view clear, std::string_view key, std::uint64_t ivNumber) {
  if (key.size() != 16) return {};
  std::array<unsigned char, 16> iv{};
  for (std::size_t i = 0; i < 8; ++i) iv[15 - i] = static_cast<unsigned char>(ivNumber >> (8 * i));
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                 EVP_CIPHER_CTX_free);
  std::string out(clear.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return {};
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

namespace {

// The N of ".../segment_N.ts": the sample ladder's file number is its sequence number.
std::optional<std::uint64_t> segmentNumber(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (!name.starts_with("segment_") || !name.ends_with(".ts")) return std::nullopt;
  name = name.substr(8, name.size() - 11);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return n;
}

}  // namespace

/// A response on its way through the shapers: what was asked for, what is served so far.
struct Origin::Reply {
  const httplib::Request& req;
  httplib::Response& res;
  std::string path;         // the request path with a detour's prefix taken off
  std::string_view detour;  // the detour the request came through, or empty
  fs::path file;
  bool playlist = false;
  std::shared_ptr<const std::string> body;
  std::string cacheControl;
  FaultPlan::Fault fault = FaultPlan::Fault::kNone;
  bool paced = false;
};

struct Origin::Shaper {
  std::string_view name;
  bool (*enabled)(const Options&);
  /// False once the shaper has answered the request itself; the shapers after it are skipped.
  bool (Origin::*shape)(Reply&);
};

FaultPlan::Fault FaultPlan::For(std::uint64_t requestNumber) const {
  auto due = [requestNumber](int every) {
    return every > 0 && requestNumber % static_cast<std::uint64_t>(every) == 0;
  };
  if (due(failEvery)) return Fault::kFail;
  if (due(truncateEvery)) return Fault::kTruncate;
  if (due(stallEvery)) return Fault::kStall;
  return Fault::kNone;
}

Origin::Origin(Options options)
    : options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()),
      wallStart_(std::chrono::system_clock::now()),
      start_(std::chrono::steady_clock::now()),
      gateCookie_(
          fmt::format("origin_gate={:016x}", std::random_device{}() * 0x9e3779b97f4a7c15ull)) {
  // Every open keep-alive connection holds a worker, and clients keep two or three open
  // (playlists and segments use separate pools), so allow for a few dozen clients at once
  // (bench/probe_flat.sh runs 24 monitors at COPIES=4); an idle worker costs only its stack.
  server_->new_task_queue = [] { return new httplib::ThreadPool(96); };
  // As a CDN edge would: many requests per connection, idle connections kept a while.
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(30);
  // A body's last partial write must not wait for the client's delayed ACK of the one
  // before (Nagle): that held about 40 ms per response on loopback, as no edge would (nginx
  // sets TCP_NODELAY on keep-alive connections).
  server_->set_tcp_nodelay(true);
  for (const Shaper& shaper : shapers()) {
    if (shaper.enabled(options_)) active_.push_back(&shaper);
  }
  server_->Get(R"(/.*)",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  if (!options_.requestLog.empty()) requestLog_.reset(std::fopen(options_.requestLog.c_str(), "a"));
  if (options_.accessLog) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::string range = req.get_header_value("Range");
      std::string fault = res.get_header_value(kFaultHeader);
      // Shown only when sent, so logs of clients that send neither read as before.
      std::string extra;
      if (req.has_header("Accept-Encoding")) {
        extra += fmt::format(" accept-encoding=\"{}\"", req.get_header_value("Accept-Encoding"));
      }
      if (req.has_header("Cookie")) extra += " cookie";
      // The low-latency stamps, so a bench can set a client's figures against them.
      if (req.has_param("_HLS_msn")) {
        extra += fmt::format(" msn={} part={}", req.get_param_value("_HLS_msn"),
                             req.get_param_value("_HLS_part"));
      }
      if (res.has_header(kHeldHeader)) extra += " held-us=" + res.get_header_value(kHeldHeader);
      if (res.has_header(kPublishedHeader)) {
        extra += " published-ms=" + res.get_header_value(kPublishedHeader);
      }
      std::fprintf(stderr, "sample_origin: %s %s%s%s -> %d%s%s%s\n", req.method.c_str(),
                   req.path.c_str(), range.empty() ? "" : " ", range.c_str(), res.status,
                   fault.empty() ? "" : " fault=", fault.c_str(), extra.c_str());
    });
  }
}

Origin::~Origin() = default;

void Origin::logRequest(const httplib::Request& req) {
  std::string line = req.method + '\t' + (req.target.empty() ? req.path : req.target);
  for (const char* name : {"CMCD-Object", "CMCD-Request", "CMCD-Session", "CMCD-Status"}) {
    if (req.has_header(name)) line += fmt::format("\t{}: {}", name, req.get_header_value(name));
  }
  line += '\n';
  const std::lock_guard lock(logMu_);
  std::fputs(line.c_str(), requestLog_.get());
  std::fflush(requestLog_.get());
}

std::optional<int> Origin::Bind() {
  if (options_.port == 0) {
    int port = server_->bind_to_any_port(options_.host);
    if (port <= 0) return std::nullopt;
    return port;
  }
  if (!server_->bind_to_port(options_.host, options_.port)) return std::nullopt;
  return options_.port;
}

core::Status Origin::Load() {
  if (!options_.lowLatency.enabled) return {};
  auto ll = LowLatency::Load(options_.root, options_.lowLatency, options_.liveWindow);
  if (!ll) return std::unexpected(ll.error());
  lowLatency_ = std::move(*ll);
  return {};
}

void Origin::Run() { server_->listen_after_bind(); }

void Origin::Stop() {
  stopping_ = true;
  server_->stop();
}

bool Origin::pause(std::chrono::nanoseconds d) const {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= 0ns) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, 50ms));
  }
  return false;
}

std::span<const Origin::Shaper> Origin::shapers() {
  // In this order: a redirect or a refusal answers before any work is done on the body;
  // the key tag goes in before the live window renumbers; the fault schedule numbers only
  // the media requests that got past the gate; gzip packs the playlist as finally written.
  static const Shaper kShapers[] = {
      {"redirect", [](const Options& o) { return o.redirectPlaylists || o.redirectSegments; },
       &Origin::redirect},
      {"cookie gate", [](const Options& o) { return o.cookieGate; }, &Origin::gateOnCookie},
      {"aes-128", [](const Options& o) { return o.aes128; }, &Origin::encrypt},
      {"live window", [](const Options& o) { return o.live; }, &Origin::slideLiveWindow},
      {"faults",
       [](const Options& o) {
         const FaultPlan& f = o.faults;
         return f.failEvery > 0 || f.truncateEvery > 0 || f.stallEvery > 0 || f.latency > 0ms;
       },
       &Origin::injectFault},
      {"cache", [](const Options& o) { return o.cache; }, &Origin::simulateCache},
      {"pacing",
       [](const Options& o) { return o.faults.rateKbps > 0 || !o.faults.rateSchedule.empty(); },
       &Origin::pace},
      {"gzip", [](const Options& o) { return o.gzip; }, &Origin::gzip},
  };
  return kShapers;
}

std::vector<std::string_view> Origin::ActiveShapers() const {
  std::vector<std::string_view> names;
  for (const Shaper* shaper : active_) names.push_back(shaper->name);
  return names;
}

void Origin::handle(const httplib::Request& req, httplib::Response& res) {
  // Before the answer, so a client that has its response finds its request logged.
  if (requestLog_) logRequest(req);
  res.set_header("Access-Control-Allow-Origin", "*");
  if (req.path == "/") {
    res.set_content(index(options_.root), "text/plain");
    return;
  }
  if (options_.aes128 && req.path == kKeyPath) {
    if (options_.key404) {
      notFound(res);
      return;
    }
    res.set_content(options_.aesKey, "application/octet-stream");
    return;
  }
  if (lowLatency_ &&
      lowLatency_->Handle(req, res, [this](std::chrono::steady_clock::time_point until) {
        return pause(until - std::chrono::steady_clock::now());
      })) {
    return;
  }
  // The detours serve the folder again; which one a request came through is known only
  // from its path, so it is taken off before the file is looked up.
  std::string_view path = req.path;
  std::string_view detour;
  if (options_.redirectPlaylists && stripPrefix(path, kPlaylistDetour)) {
    detour = kPlaylistDetour;
  } else if (options_.redirectSegments && stripPrefix(path, kMediaDetour)) {
    detour = kMediaDetour;
  }
  auto file = resolve(options_.root, path);
  std::shared_ptr<const std::string> body = file ? readFile(*file) : nullptr;
  if (!body) {
    notFound(res);
    return;
  }
  const bool playlist = file->extension() == ".m3u8";
  Reply reply{.req = req,
              .res = res,
              .path = std::string(path),
              .detour = detour,
              .file = std::move(*file),
              .playlist = playlist,
              .body = std::move(body),
              .cacheControl = playlist ? "max-age=60" : "public, max-age=86400"};
  for (const Shaper* shaper : active_) {
    if (!(this->*shaper->shape)(reply)) return;
  }
  res.set_header("Cache-Control", reply.cacheControl);
  if (playlist) {
    res.set_content(*reply.body, std::string(contentType(reply.file)));
  } else {
    sendMedia(reply);
  }
}

bool Origin::redirect(Reply& r) {
  const bool wanted = r.playlist ? options_.redirectPlaylists && r.detour != kPlaylistDetour
                                 : options_.redirectSegments && r.detour != kMediaDetour;
  if (!wanted) return true;
  r.res.set_redirect(fmt::format("{}{}", r.playlist ? kPlaylistDetour : kMediaDetour, r.path), 302);
  return false;
}

bool Origin::gateOnCookie(Reply& r) {
  if (r.playlist) {
    if (r.body->find("#EXT-X-STREAM-INF") != std::string::npos) {
      r.res.set_header("Set-Cookie", gateCookie_ + "; Path=/; HttpOnly");
    }
    return true;
  }
  if (hasGateCookie(r.req)) return true;
  r.res.status = 403;
  r.res.set_content("sample origin: no gate cookie\n", "text/plain");
  return false;
}

bool Origin::encrypt(Reply& r) {
  if (r.playlist) {
    if (auto keyed = WithKeyTag(*r.body)) {
      r.body = std::make_shared<const std::string>(std::move(*keyed));
    }
  } else if (auto n = segmentNumber(r.path)) {
    r.body = std::make_shared<const std::string>(EncryptAes128(*r.body, options_.aesKey, *n));
  }
  return true;
}

bool Origin::slideLiveWindow(Reply& r) {
  if (!r.playlist) return true;
  LiveClock clock{wallStart_, std::chrono::steady_clock::now() - start_, options_.liveWindow,
                  options_.segmentDuration};
  if (auto live = LiveWindow(*r.body, clock)) {
    // A live playlist changes every segment: caches may hold it for a second at most.
    r.cacheControl = "max-age=1";
    r.body = std::make_shared<const std::string>(std::move(*live));
  }
  return true;
}

bool Origin::injectFault(Reply& r) {
  if (r.playlist) return true;
  const FaultPlan& plan = options_.faults;
  // Numbered on arrival, before the latency, so that concurrent requests keep their order.
  r.fault = plan.For(++mediaRequests_);
  if (plan.latency > 0ms && !pause(plan.latency)) {
    r.res.status = 503;
    return false;
  }
  switch (r.fault) {
    case FaultPlan::Fault::kFail:
      r.res.status = plan.failStatus;
      r.res.set_header(kFaultHeader, "fail");
      r.res.set_content(fmt::format("sample origin: injected {}\n", plan.failStatus), "text/plain");
      return false;
    case FaultPlan::Fault::kTruncate:
      r.res.set_header(kFaultHeader, "truncate");
      break;
    case FaultPlan::Fault::kStall:
      r.res.set_header(kFaultHeader, "stall");
      break;
    case FaultPlan::Fault::kNone:
      break;
  }
  return true;
}

bool Origin::simulateCache(Reply& r) {
  if (r.playlist) return true;
  const auto now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first;
  bool hit = false;
  {
    std::lock_guard lock(cacheMu_);
    auto [it, inserted] = firstSeen_.try_emplace(r.path, now);
    first = it->second;
    hit = !inserted;
  }
  r.res.set_header("X-Cache", hit ? "HIT" : "MISS");
  r.res.set_header(
      "Age", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - first).count()));
  r.res.set_header("Via", "1.1 sample-origin (Varnish)");
  return true;
}

bool Origin::pace(Reply& r) {
  r.paced = !r.playlist;
  return true;
}

bool Origin::gzip(Reply& r) {
  if (!r.playlist) return true;
  r.res.set_header("Vary", "Accept-Encoding");
  if (AcceptsGzip(r.req.get_header_value("Accept-Encoding"))) {
    if (std::string packed = Gzip(*r.body); !packed.empty()) {
      r.res.set_header("Content-Encoding", "gzip");
      r.body = std::make_shared<const std::string>(std::move(packed));
    }
  }
  return true;
}

bool Origin::hasGateCookie(const httplib::Request& req) const {
  bool found = false;
  for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    forEachItem(req.get_header_value("Cookie", i), ';',
                [&](std::string_view c) { found = found || c == gateCookie_; });
  }
  return found;
}

void Origin::sendMedia(const Reply& r) {
  // Per response: where the (possibly ranged) body began and ends, and the pacing clock.
  struct Progress {
    bool started = false;
    std::size_t begin = 0, end = 0;
    std::chrono::steady_clock::time_point t0;
    std::int64_t rateKbps = 0;  // as the schedule stood when the body began
  };
  auto progress = std::make_shared<Progress>();
  const auto fault = r.fault;
  const bool paced = r.paced;
  r.res.set_content_provider(
      r.body->size(), std::string(contentType(r.file)),
      [this, body = r.body, progress, fault, paced](std::size_t offset, std::size_t length,
                                                    httplib::DataSink& sink) {
        if (!progress->started) {
          progress->started = true;
          progress->begin = offset;
          progress->end = offset + length;
          if (fault == FaultPlan::Fault::kStall && !pause(options_.faults.stall)) return false;
          progress->t0 = std::chrono::steady_clock::now();
          if (paced) {
            progress->rateKbps = RateAt(options_.faults.rateSchedule, progress->t0 - start_,
                                        options_.faults.rateKbps);
          }
        }
        const std::size_t sent = offset - progress->begin;
        std::size_t stopAt = progress->end;
        if (fault == FaultPlan::Fault::kTruncate) {
          stopAt = progress->begin + (progress->end - progress->begin) / 2;
          if (offset >= stopAt) return false;  // drops the connection mid-body
        }
        std::size_t chunk = std::min<std::size_t>(stopAt - offset, 16 * 1024);
        if (const auto rate = progress->rateKbps; rate > 0) {
          const auto bytesPerSec = static_cast<double>(rate) * 1000 / 8;
          chunk = std::min(chunk,
                           std::max<std::size_t>(1024, static_cast<std::size_t>(bytesPerSec / 20)));
          const auto due =
              progress->t0 +
              std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSec));
          if (!pause(due - std::chrono::steady_clock::now())) return false;
        }
        return sink.write(body->data() + offset, chunk);
      });
}

}  // namespace origin
