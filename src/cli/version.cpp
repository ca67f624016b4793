#include "cli/version.hpp"

#include <fmt/format.h>

// The build defines these for this file alone, so a new commit or date recompiles one file.
#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "1.0.0"
#endif
#ifndef QUORVEL_GIT_COMMIT
#define QUORVEL_GIT_COMMIT "unknown"
#endif
#ifndef QUORVEL_BUILD_DATE
#define QUORVEL_BUILD_DATE "unknown"
#endif

namespace cli {

std::string_view ProgramVersion() { return QUORVEL_VERSION; }

std::string VersionText() {
#if defined(__x86_64__)
  constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
  constexpr const char* arch = "arm64";
#else
  constexpr const char* arch = "unknown";
#endif
  return fmt::format(
      "quorvel {}\n  Git Commit: {}\n  Build Date: {}\n  Compiler:   g++ {}.{}.{}\n"
      "  OS/Arch:    linux/{}\n",
      QUORVEL_VERSION, QUORVEL_GIT_COMMIT, QUORVEL_BUILD_DATE, __GNUC__, __GNUC_MINOR__,
      __GNUC_PATCHLEVEL__, kArch);
}

}  // namespace cli
