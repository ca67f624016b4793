#pragma once

#include <atomic>
#include <csignal>
#include <thread>

#include "core/context.hpp"

namespace core {

/// Cancels a context on the first SIGINT or SIGTERM. While it lives, both signals are
/// blocked in the constructing thread (and so in every thread started after it) and
/// taken by one watcher thread, so a Ctrl+C ends the run in order instead of killing
/// the process mid-report. Construct it before any other thread exists.
class SignalWatcher {
 public:
  explicit SignalWatcher(Context::Ptr ctx);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  /// The signal that cancelled the context, or 0.
  int Fired() const { return fired_.load(); }

 private:
  void run();

  Context::Ptr ctx_;
  sigset_t previous_{};
  int signalFd_ = -1;
  int stopFd_ = -1;
  std::atomic<int> fired_{0};
  std::thread thread_;
};

}  // namespace core
