#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

/// The built sample origin (tools/sample_origin) on 127.0.0.1 and a port it picks itself,
/// serving examples/sample-stream unless `args` names another folder. `args` are passed
/// through: "--live", "--cache", "--fail-every", "3" and so on. Stopped by its pid on
/// destruction.
class SampleOrigin {
 public:
  explicit SampleOrigin(const std::vector<std::string>& args = {});
  ~SampleOrigin();
  SampleOrigin(const SampleOrigin&) = delete;
  SampleOrigin& operator=(const SampleOrigin&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return child_->Pid(); }
  /// "http://127.0.0.1:<port>" + path.
  std::string Url(std::string_view path) const;
  /// Everything the origin wrote so far (with "--access-log", one line per request).
  std::string Log() const;
  /// SIGTERM (SIGKILL if it lingers); the exit status as waitpid reports it. Idempotent.
  int Stop();

  /// The folder the origin serves by default.
  static std::filesystem::path SampleStreamDir();

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testsupport
