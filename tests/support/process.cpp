/*
 * Spawns child processes for tests with posix_spawn, either run to completion with captured output
 * or kept in the background with output in a log file. Both paths share one spawn helper, which
 * clears the signal mask and restores default dispositions, and one two-step stop: SIGTERM, a wait
 * of up to five seconds, then SIGKILL. RunProcess drains stdout and stderr through poll until both
 * pipes close or a deadline passes, then reaps the child and decodes its status. ChildProcess
 * records whether its pid has been reaped, so Running and Stop never wait on it twice.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn unchanged, so each child inherits the test process's current environment.
extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The returned pointers borrow from binary and args, so argv must not outlive them; posix_spawn
// takes char* const[], hence the const_cast.
std::vector<char*> makeArgv(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The test process may have SIGTERM blocked (a live signal watcher) or SIGPIPE ignored
// (cpp-httplib does that); a child must start with neither, or stopping it and its
// behaviour on a closed pipe would differ from a real run.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // posix_spawnattr_setsigdefault resets only the signals in this set to SIG_DFL in the child;
    // the flags below are needed for either attribute to take effect.
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

pid_t spawn(const std::string& binary, const std::vector<std::string>& args,
            const FileActions& fa) {
  SpawnAttr attr;
  auto argv = makeArgv(binary, args);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, binary.c_str(), &fa.fa, &attr.attr, argv.data(), environ);
  if (rc != 0) throw std::runtime_error("spawn " + binary + ": " + std::strerror(rc));
  return pid;
}

/// waitpid with a time limit; true when the child was reaped into `status` (and its
/// resource use into `usage`, when given).
bool waitFor(pid_t pid, int* status, std::chrono::milliseconds limit, rusage* usage = nullptr) {
  const auto end = Clock::now() + limit;
  while (true) {
    // With WNOHANG each call returns at once; the loop repeats every 5 ms until the child is
    // reaped or the limit passes.
    const pid_t r = wait4(pid, status, WNOHANG, usage);
    if (r == pid) return true;
    // Any error other than EINTR, such as ECHILD for a pid already reaped, ends the wait with true
    // so callers do not spin until the limit.
    if (r < 0 && errno != EINTR) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// After SIGKILL the blocking waitpid cannot wait long, since that signal cannot be caught or
// ignored.
void terminate(pid_t pid, int* status) {
  kill(pid, SIGTERM);
  if (waitFor(pid, status, std::chrono::seconds(5))) return;
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
}

}  // namespace

ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout) {
  int outPipe[2];
  int errPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the child; the dup2 file actions below give it
  // descriptors 1 and 2, which do not carry that flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw std::runtime_error("pipe failed");
  }
  FileActions fa;
  // stdin comes from /dev/null, so a child that reads input sees end of file instead of blocking.
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa.fa, errPipe[1], 2);

  const auto start = Clock::now();
  pid_t pid = -1;
  try {
    pid = spawn(binary, args, fa);
  } catch (...) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    throw;
  }
  // The parent closes its write ends so that read returns 0 once every holder of the child's ends
  // has closed them.
  close(outPipe[1]);
  close(errPipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // open counts the pipes still being read; the loop ends when both have reached end of file or an
  // error.
  int open = 2;
  const auto deadline = start + timeout;
  int status = 0;
  rusage usage{};
  bool reaped = false;
  char buf[65536];
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Checked before each poll; the branch runs at most once, because it breaks out with the child
    // already reaped.
    if (left <= 0 && !result.timedOut) {
      // A grandchild could hold the pipes open; stopping the child is what matters.
      result.timedOut = true;
      terminate(pid, &status);
      reaped = true;
      break;
    }
    // poll waits for either pipe but no longer than the time left; beyond EINTR, n is not checked,
    // because revents tell which pipes are ready.
    const int n = poll(fds, 2, static_cast<int>(std::max<long long>(left, 1)));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A hung-up pipe also lands here, and read then returns 0; setting the fd to -1 makes poll
      // ignore that entry from then on.
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (reaped) {
    // Collect whatever the child managed to write before it was stopped.
    for (auto& f : fds) {
      if (f.fd < 0) continue;
      const int fl = fcntl(f.fd, F_GETFL);
      fcntl(f.fd, F_SETFL, fl | O_NONBLOCK);
      ssize_t got;
      while ((got = read(f.fd, buf, sizeof buf)) > 0) {
        // &f - fds maps the entry back to its sink: index 0 is stdout, 1 is stderr.
        sinks[&f - fds]->append(buf, static_cast<size_t>(got));
      }
      close(f.fd);
    }
  } else {
    // Both pipes closed before the deadline, and the child gets the rest of the time plus 1 ms to
    // exit. For example, with 30 s allowed and 29.2 s spent, it waits 801 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now() + std::chrono::milliseconds(1));
    if (!waitFor(pid, &status, std::max(left, std::chrono::milliseconds(1)), &usage)) {
      result.timedOut = true;
      terminate(pid, &status);
    }
  }
  // usage stays zero when the child had to be terminated, because only waitFor on the normal path
  // passes it to wait4.
  result.peakRssKiB = usage.ru_maxrss;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // A child ended by a signal leaves exitCode at -1 and records the signal instead; a SIGKILL
  // after a timeout gives termSignal 9.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

ChildProcess::ChildProcess(const std::string& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& logFile) {
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  // stdout is opened for append and stderr is duplicated onto it, so both streams interleave in
  // one log, and a retry that reuses the path adds to it rather than truncating it.
  posix_spawn_file_actions_addopen(&fa.fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa.fa, 1, 2);
  pid_ = spawn(binary, args, fa);
}

ChildProcess::~ChildProcess() { Stop(); }

// Reaps the child as soon as it is seen to have exited and keeps its status for Stop.
bool ChildProcess::Running() {
  if (pid_ < 0 || reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// Returns -1 for a child never started. A child that already exited is only reaped, not signalled,
// and every later call just returns the stored status.
int ChildProcess::Stop() {
  if (pid_ < 0) return -1;
  if (!reaped_ && Running()) {
    terminate(pid_, &status_);
    reaped_ = true;
  }
  return status_;
}

// PATH entries are tried in order, then /usr/sbin and /sbin, and the first file executable by the
// caller wins. Empty PATH entries are skipped rather than taken as the current directory.
std::string FindExecutable(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream ss(path);
    std::string d;
    while (std::getline(ss, d, ':')) {
      if (!d.empty()) dirs.push_back(d);
    }
  }
  dirs.push_back("/usr/sbin");
  dirs.push_back("/sbin");
  for (const auto& d : dirs) {
    const std::string candidate = d + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace testsupport
