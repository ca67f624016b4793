#pragma once

#include <string>
#include <string_view>

namespace cli {

/// The version this build reports ("1.0.0" when the build gave none).
std::string_view ProgramVersion();

/// What `quorvel version` prints: version, commit, build date, compiler and platform.
std::string VersionText();

}  // namespace cli
