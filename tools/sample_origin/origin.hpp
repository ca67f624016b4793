#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sample_origin/lowlatency.hpp"
#include "sample_origin/rate_schedule.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace origin {

/// Faults injected into media responses (everything but playlists). The media requests are
/// numbered from 1 in arrival order; request n gets a fault when n is a multiple of that
/// fault's period (0 switches it off). Failing beats truncating beats stalling when periods meet.
struct FaultPlan {
  int failEvery = 0;  ///< answer `failStatus` with a short text body
  int failStatus = 503;
  int truncateEvery = 0;  ///< announce the full length, send half the body, drop the connection
  int stallEvery = 0;     ///< send the headers, then nothing for `stall` before the body
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds latency{0};  ///< wait before every media response's headers
  std::int64_t rateKbps = 0;             ///< pace every media body to this rate; 0 = unpaced
  std::vector<RateStep> rateSchedule;    ///< rates by time since start; rateKbps before them

  enum class Fault { kNone, kFail, kTruncate, kStall };
  Fault For(std::uint64_t requestNumber) const;
};

struct Options {
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int port = 0;  ///< 0 picks a free port
  /// Replay every VOD media playlist as a sliding live window (see LiveWindow).
  bool live = false;
  int liveWindow = 6;
  /// With `live`: every segment lasts this long (0: as its #EXTINF says).
  std::chrono::milliseconds segmentDuration{0};
  /// Answer like a caching proxy in front of the origin: X-Cache MISS on a path's first
  /// request and HIT afterwards, with Age and a Via header naming Varnish.
  bool cache = false;
  FaultPlan faults;
  bool accessLog = false;
  /// When set, every request is appended to this file as it arrives, one line each: the
  /// method, the target as sent (path and query), and the CMCD headers that came with it,
  /// separated by tabs ("GET\t/a.ts?CMCD=...\tCMCD-Session: sid=...").
  std::string requestLog;
  /// Gzip playlists for clients whose Accept-Encoding takes gzip.
  bool gzip = false;
  /// A master playlist response sets a cookie; media requests without it get 403.
  bool cookieGate = false;
  /// Playlist requests answer 302 to the same path under kPlaylistDetour.
  bool redirectPlaylists = false;
  /// Media requests answer 302 to the same path under kMediaDetour.
  bool redirectSegments = false;
  /// TS media playlists name an AES-128 key at kKeyPath without an IV, and their segments
  /// (segment_N.ts) are served encrypted under `aesKey` with N, the sequence number, as IV.
  bool aes128 = false;
  std::string aesKey;  ///< 16 bytes
  /// The key answers 404.
  bool key404 = false;
  /// The fMP4 renditions of the master playlists as a low-latency live stream (LowLatency);
  /// every other media playlist is replayed as with `live`.
  LowLatencyOptions lowLatency;
};

/// Where the AES-128 key is served.
inline constexpr std::string_view kKeyPath = "/keys/sample.key";

/// A media playlist with an AES-128 key tag before its first segment, when its segments are
/// whole TS files (no byte ranges, no init section); nothing otherwise.
std::optional<std::string> WithKeyTag(std::string_view playlist);

/// `clear` encrypted with AES-128-CBC and PKCS#7 padding; empty when the cipher fails.
std::string EncryptAes128(std::string_view clear, std::string_view key, std::uint64_t ivNumber);

/// Path prefixes that serve the folder again, as the targets of the redirects.
inline constexpr std::string_view kPlaylistDetour = "/r";
inline constexpr std::string_view kMediaDetour = "/s";

/// Whether an Accept-Encoding value takes gzip: listed by name or as "*", without q=0.
bool AcceptsGzip(std::string_view acceptEncoding);

/// `text` in the gzip format; empty when zlib fails.
std::string Gzip(std::string_view text);

/// A static HLS origin over a folder, with an optional live replay and injected faults.
class Origin {
 public:
  explicit Origin(Options options);
  ~Origin();
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  /// Reads and cuts the low-latency renditions when asked for; fails when there are none.
  core::Status Load();
  /// Binds the listening socket; returns the port, or nothing when the address is taken.
  /// Connections queue from here on, before Run accepts them.
  std::optional<int> Bind();
  /// Serves until Stop; blocks the calling thread.
  void Run();
  /// Safe from any thread: ends Run and cuts short stalled and paced responses.
  void Stop();
  /// The response shapers this origin's options switch on, in the order they apply.
  std::vector<std::string_view> ActiveShapers() const;

 private:
  /// A response being made, and one step that makes it: a row of shapers().
  struct Reply;
  struct Shaper;
  /// Every shaper, in the order they apply; a run keeps those its options enable (active_).
  static std::span<const Shaper> shapers();

  void handle(const httplib::Request& req, httplib::Response& res);
  bool redirect(Reply& r);
  bool gateOnCookie(Reply& r);
  bool encrypt(Reply& r);
  bool slideLiveWindow(Reply& r);
  bool injectFault(Reply& r);
  bool simulateCache(Reply& r);
  bool pace(Reply& r);
  bool gzip(Reply& r);
  bool hasGateCookie(const httplib::Request& req) const;
  /// The body, cut short, stalled and paced as the shapers decided.
  void sendMedia(const Reply& r);
  /// Sleeps up to `d`; false when the origin is stopping.
  bool pause(std::chrono::nanoseconds d) const;
  void logRequest(const httplib::Request& req);

  Options options_;
  std::vector<const Shaper*> active_;
  std::unique_ptr<httplib::Server> server_;
  std::chrono::system_clock::time_point wallStart_;
  std::chrono::steady_clock::time_point start_;
  std::string gateCookie_;  // "name=value" a master playlist hands out with cookieGate
  std::atomic<std::uint64_t> mediaRequests_{0};
  std::atomic<bool> stopping_{false};
  std::mutex logMu_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> requestLog_{nullptr, &std::fclose};
  std::mutex cacheMu_;
  std::map<std::string, std::chrono::steady_clock::time_point> firstSeen_;  // under cacheMu_
  std::unique_ptr<LowLatency> lowLatency_;
};

}  // namespace origin
