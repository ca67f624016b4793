#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  /// Exit status, or -1 when the child ended by a signal.
  int exitCode = -1;
  int termSignal = 0;
  /// The time limit ran out and the child was stopped.
  bool timedOut = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
  /// The child's peak resident memory in KiB, as wait4 reports it.
  long peakRssKiB = 0;
};

/// Runs `binary` with `args` (argv[0] excluded), stdin from /dev/null, and captures both
/// output streams. Past `timeout` the child gets SIGTERM, then SIGKILL if it lingers.
ProcessResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// A long-running child (a server) with both output streams appended to `logFile`.
/// Stopped by its pid on destruction: SIGTERM, then SIGKILL after a grace period.
class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::filesystem::path& logFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  /// False once the child has exited (it is reaped then).
  bool Running();
  /// Idempotent. Returns the exit status as waitpid reports it, or -1 if never started.
  int Stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

/// The first executable called `name` on PATH, then in /usr/sbin and /sbin; empty if none.
std::string FindExecutable(const std::string& name);

}  // namespace testsupport
