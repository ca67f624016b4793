/*
 * Runs the sample origin binary, whose path is fixed at build time, as a child process on a port
 * it reports itself, and locates the sample stream under the source tree. The constructor waits
 * for the origin to write that port to a file in a temp dir. Url builds loopback addresses from
 * the port, and Stop and Log let a test end the origin early and read what it printed.
 */
#include "support/sample_origin.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::filesystem::path SampleOrigin::SampleStreamDir() {
  return std::filesystem::path(QUORVEL_SOURCE_DIR) / "examples" / "sample-stream";
}

SampleOrigin::SampleOrigin(const std::vector<std::string>& args) {
  const std::string binary = QUORVEL_SAMPLE_ORIGIN;
  if (binary.empty()) throw std::runtime_error("the sample origin is not part of this build");
  const auto portFile = dir_.Path() / "port";
  const auto log = dir_.Path() / "origin.log";
  // Port 0 together with --port-file has the origin report the port it bound, so no port is chosen
  // ahead of binding. Caller arguments follow the fixed ones.
  std::vector<std::string> argv{"--port", "0", "--port-file", portFile.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The origin binds before it writes the port file, so the port is taken once it shows.
  child_ = std::make_unique<ChildProcess>(binary, argv, log);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child_->Running() && std::chrono::steady_clock::now() < limit) {
    // A missing or not yet written file fails the read, and the loop polls every 20 ms for up to
    // 10 s or until the child exits.
    if (std::ifstream in(portFile); in >> port_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  child_->Stop();
  throw std::runtime_error("sample origin did not start: " + readFile(log));
}

SampleOrigin::~SampleOrigin() {
  if (child_) child_->Stop();
}

std::string SampleOrigin::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns the wait status of the stopped origin; the destructor's later Stop then only returns
// that stored status.
int SampleOrigin::Stop() { return child_->Stop(); }

std::string SampleOrigin::Log() const { return readFile(dir_.Path() / "origin.log"); }

}  // namespace testsupport
