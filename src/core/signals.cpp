/*
 * Lets SIGINT and SIGTERM cancel a shared context through a watcher thread. The constructor blocks
 * both signals, opens a signalfd for them and an eventfd for stopping, then starts run(), which
 * polls both descriptors. The destructor signals the eventfd, joins the thread, closes both
 * descriptors and restores the old mask, in that order.
 */
#include "core/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace core {

SignalWatcher::SignalWatcher(Context::Ptr ctx) : ctx_(std::move(ctx)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocking comes before the signalfd and the thread: a blocked signal stays pending for the
  // signalfd to read instead of taking its default action, and the new thread inherits this mask.
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

SignalWatcher::~SignalWatcher() {
  const std::uint64_t one = 1;
  if (stopFd_ >= 0) (void)!write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalWatcher::run() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  while (true) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        int expected = 0;
        // The exchange succeeds only while fired_ is 0, so the first signal is kept and a later
        // one only cancels again.
        fired_.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo));
        ctx_->Cancel();
      }
    }
  }
}

}  // namespace core
