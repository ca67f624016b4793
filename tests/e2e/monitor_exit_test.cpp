// monitor shares analyze's flags and run but never its exit conditions: a stream that
// fails is an error with usage and status 1, where analyze's batch path says 5.
#include <gtest/gtest.h>

#include <string>

#include "support/quorvel_cli.hpp"
#include "support/test_server.hpp"

namespace {

using testsupport::FirstLine;
using testsupport::RunQuorvel;

TEST(MonitorExit, FailedPlaylistIsAnErrorNotACondition) {
  testsupport::BypassProxyForLoopback();
  testsupport::TestServer server;
  server.Status("/missing.m3u8", 404);
  const std::string url = server.Url("/missing.m3u8");

  const auto monitor = RunQuorvel({"monitor", url, "--output", "json", "--duration", "2s"});
  EXPECT_EQ(monitor.exitCode, 1);
  EXPECT_EQ(monitor.out, "");
  EXPECT_EQ(FirstLine(monitor.err), "Error: HTTP 404: 404 Not Found") << monitor.err;

  const auto analyze = RunQuorvel({"analyze", url, "--output", "json"});
  EXPECT_EQ(analyze.exitCode, 5);
  EXPECT_EQ(analyze.err, "");
}

}  // namespace
