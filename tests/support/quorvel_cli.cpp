/*
 * Helpers for end-to-end tests: run the quorvel binary whose path is compiled in as
 * QUORVEL_BINARY, parse its output as JSON, and split text into lines.
 */
#include "support/quorvel_cli.hpp"

#include <gtest/gtest.h>

namespace testsupport {

nlohmann::json ParseJson(const std::string& out) {
  try {
    return nlohmann::json::parse(out);
  } catch (const std::exception& e) {
    // A parse error becomes a non-fatal failure with the raw output attached, and the empty object
    // lets callers go on with contains() checks.
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << out;
    return nlohmann::json::object();
  }
}

ProcessResult RunQuorvel(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  return RunProcess(QUORVEL_BINARY, args, timeout);
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// A trailing newline leaves the text empty and ends the loop, so "a\nb\n" gives two lines, not
// three.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace testsupport
