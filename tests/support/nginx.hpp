#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

/// nginx serving the files under `root` on 127.0.0.1 and a free port, with its own
/// prefix, config and temp paths in a temp dir. Runs in the foreground as a child of
/// the test and is stopped by its pid on destruction.
class NginxServer {
 public:
  explicit NginxServer(const std::filesystem::path& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  /// "http://127.0.0.1:<port>" + path.
  std::string url(std::string_view path) const;

 private:
  TempDir prefix_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

/// A test suite with nginx serving the sample stream, started once for the suite.
class SampleStreamSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { nginx_.reset(); }
  void SetUp() override { ASSERT_NE(nginx_, nullptr) << startError_; }

  static std::unique_ptr<NginxServer> nginx_;
  static std::string startError_;
};

}  // namespace testsupport
