#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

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

  int Port() const { return port_; }
  /// "http://127.0.0.1:<port>" + path.
  std::string Url(std::string_view path) const;

 private:
  TempDir prefix_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

/// nginx as an HTTP/2 TLS edge in front of `upstream` ("http://127.0.0.1:<port>"), on
/// 127.0.0.1 and a free port, with a self-signed certificate of its own. Under "/" every
/// request goes to the upstream with its query string, unbuffered, so a held response comes
/// through when the upstream answers. Under "/stripped/" the same upstream paths go through
/// a cache keyed without the query string and kept 1 s, as a misconfigured CDN does: a
/// blocking reload there can be answered with the playlist cached for another one
/// (X-Cache-Status: HIT). Stopped by its pid on destruction.
class NginxEdge {
 public:
  explicit NginxEdge(std::string upstream);
  ~NginxEdge();
  NginxEdge(const NginxEdge&) = delete;
  NginxEdge& operator=(const NginxEdge&) = delete;

  int Port() const { return port_; }
  /// "https://127.0.0.1:<port>" + path: passed through.
  std::string Url(std::string_view path) const;
  /// "https://127.0.0.1:<port>/stripped" + path: through the cache that drops the query.
  std::string StrippedUrl(std::string_view path) const;
  /// The certificate the edge presents, which is its own CA: hand it to a client as
  /// --cacert (CURLOPT_CAINFO).
  const std::string& CaFile() const { return tls_.certPath; }
  /// One line per request answered so far: "<connection serial> <protocol> <request URI>".
  std::string AccessLog() const;

 private:
  TempDir prefix_;
  TlsFiles tls_;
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
