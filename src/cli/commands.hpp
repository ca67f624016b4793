#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

/// Runs the command line and returns the process exit status.
int Main(int argc, char** argv);

/// What `--help` prints for `command` ("" for the program itself); none for an unknown one.
std::optional<std::string> HelpText(std::string_view command);

}  // namespace cli
