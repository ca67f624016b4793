#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace core {

/// Cancellation plus an optional deadline, shared by everything a run does. Children
/// end when their parent ends; a child's deadline never lies after its parent's.
/// Thread-safe: a signal watcher cancels while the run's thread waits or fetches.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using Ptr = std::shared_ptr<Context>;

  /// A root that never ends on its own.
  static Ptr Background();
  static Ptr WithCancel(const Ptr& parent);
  static Ptr WithDeadline(const Ptr& parent, std::chrono::steady_clock::time_point deadline);
  static Ptr WithTimeout(const Ptr& parent, std::chrono::steady_clock::duration d) {
    return WithDeadline(parent, std::chrono::steady_clock::now() + d);
  }

  ~Context();

  void Cancel();
  /// True once cancelled or past the deadline.
  bool Done() const;
  /// "context canceled" / "context deadline exceeded", or nothing while still running.
  std::optional<Error> Err() const;
  std::optional<std::chrono::steady_clock::time_point> Deadline() const { return deadline_; }

  /// Sleeps until `t`, waking early when the context ends. Returns false if it ended.
  bool wait_until(std::chrono::steady_clock::time_point t) const;

  /// Runs `fn` when the context is cancelled (not when the deadline merely passes:
  /// waiters compute their own timeouts from deadline()). Runs at once if already
  /// cancelled. Returns an id for RemoveCancelCallback.
  std::uint64_t AddCancelCallback(std::function<void()> fn) const;
  void RemoveCancelCallback(std::uint64_t id) const;

 private:
  Context() = default;
  void cancelWith(ErrorKind kind);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<ErrorKind> ended_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Ptr parent_;
  std::uint64_t parentCallback_ = 0;
  mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
  mutable std::uint64_t nextId_ = 1;
};

/// Error for a context that ended with `kind` (kCanceled or kDeadline).
Error ContextError(ErrorKind kind);

}  // namespace core
