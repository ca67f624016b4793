#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

/// Runs the built quorvel binary with `args`.
ProcessResult RunQuorvel(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// `out` as a JSON document; a test failure (and an empty object) when it is not one.
nlohmann::json ParseJson(const std::string& out);

/// Text up to the first newline.
std::string FirstLine(std::string_view text);

/// Lines of `text`; a trailing newline does not start another line.
std::vector<std::string> Lines(std::string_view text);

}  // namespace testsupport
