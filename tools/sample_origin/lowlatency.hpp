#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace origin {

/// How the low-latency replay runs, and the faults it injects.
struct LowLatencyOptions {
  bool enabled = false;
  std::chrono::milliseconds part{500};  ///< part target; parts are cut up to this long
  /// Blocking reloads are answered at once with the current playlist.
  bool ignoreBlock = false;
  /// Blocking reloads are held past three target durations (kSlowHoldExtra beyond) even
  /// when their part is out sooner.
  bool slowHold = false;
  /// A hinted part asked for before it is published answers 404 instead of waiting.
  bool hint404 = false;
  /// Parts come out this much after they are due; program date-times do not move, so the
  /// part latency a client measures rises by this much.
  std::chrono::milliseconds late{0};
};

/// Segments in the window when --live-window is not given: enough that a delta update
/// (CAN-SKIP-UNTIL, six target durations) has segments to skip.
inline constexpr int kLowLatencyWindow = 10;
/// How far past three target durations a slow hold goes.
inline constexpr std::chrono::milliseconds kSlowHoldExtra{500};

/// Response headers that let a benchmark hold a client's figures against the origin's own.
/// Held: microseconds from the request's arrival to its answer, on every blocking reload and
/// on a hinted part that was waited for.
inline constexpr const char* kHeldHeader = "X-Origin-Held-Us";
/// Published: the instant a part came out, Unix milliseconds with three decimals.
inline constexpr const char* kPublishedHeader = "X-Origin-Published-Ms";

/// Where a low-latency rendition puts a part: "part_<sequence>_<index>.m4s" beside its
/// playlist, the sequence being the live media sequence number, so every loop of the
/// replay has URIs of its own.
std::string PartName(std::int64_t sequence, int index);
/// The sequence number and index a part name stands for.
std::optional<std::pair<std::int64_t, int>> ReadPartName(std::string_view name);

/// Every fMP4 media playlist named by a master playlist at the top of the folder, replayed
/// as a low-latency live stream: the VOD segments loop as in LiveWindow, each cut into
/// parts (CutSegment) that come out in real time, with blocking reloads, preload hints,
/// delta updates and rendition reports for the other renditions of the same master.
/// Everything is read and cut once at start-up; answering a request reads only the clock.
class LowLatency {
 public:
  /// Fails when no master playlist names an fMP4 media playlist that can be cut.
  static core::Result<std::unique_ptr<LowLatency>> Load(const std::filesystem::path& root,
                                                        const LowLatencyOptions& options,
                                                        int windowSegments);
  ~LowLatency();

  /// Answers a request for a low-latency playlist or part; false for any other path.
  /// Holds wait through `waitUntil`, which returns false when the origin is stopping.
  bool Handle(const httplib::Request& req, httplib::Response& res,
              const std::function<bool(std::chrono::steady_clock::time_point)>& waitUntil) const;

  /// The playlist of the rendition at `path` as it stands `elapsed` after start-up (with
  /// `skip`, as a delta update); nothing for a path that is not a low-latency rendition.
  std::optional<std::string> PlaylistAt(std::string_view path, std::chrono::microseconds elapsed,
                                        bool skip = false) const;

  /// Media playlist paths served as low-latency renditions, in load order.
  std::vector<std::string> Paths() const;

  struct Rendition;

 private:
  LowLatency() = default;
  struct State;
  // Times are microseconds since start-up.
  State stateAt(const Rendition& r, std::int64_t elapsed) const;
  std::int64_t publishedAt(const Rendition& r, std::int64_t sequence, int index) const;
  std::string render(const Rendition& r, std::int64_t elapsed, std::string_view skip) const;
  const Rendition* find(std::string_view path) const;
  void servePlaylist(
      const Rendition& r, const httplib::Request& req, httplib::Response& res,
      const std::function<bool(std::chrono::steady_clock::time_point)>& waitUntil) const;
  void servePart(const Rendition& r, std::int64_t sequence, int index, httplib::Response& res,
                 const std::function<bool(std::chrono::steady_clock::time_point)>& waitUntil) const;
  std::int64_t now() const;

  LowLatencyOptions options_;
  int window_ = kLowLatencyWindow;
  std::int64_t targetMicros_ = 0;
  std::chrono::system_clock::time_point wallStart_;
  std::chrono::steady_clock::time_point start_;
  std::vector<std::unique_ptr<Rendition>> renditions_;
};

}  // namespace origin
