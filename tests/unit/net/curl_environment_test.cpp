// No tests here: this file holds libcurl's process-wide set-up for the whole unit test
// binary, which main does for the program. It is named like a test so that the test
// target picks it up.
#include <gtest/gtest.h>

#include <memory>

#include "net/http_client.hpp"

namespace {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    curl_ = std::make_unique<net::CurlGlobal>();
    ASSERT_TRUE(curl_->Ok());
  }
  void TearDown() override { curl_.reset(); }

 private:
  std::unique_ptr<net::CurlGlobal> curl_;
};

// Registered before main runs: every test in the binary, whatever the filter, sees libcurl
// set up once, before any of them starts a thread.
[[maybe_unused]] ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace
