#pragma once

#include <optional>
#include <string>

#include "sample_origin/origin.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace origin {

/// Everything the sample origin's command line sets: the origin's options and what the
/// process does around it.
struct Launch {
  Options options;
  std::string portFile;  ///< the port is written here once listening, when set
  std::string aesKeyHex = "00112233445566778899aabbccddeeff";
};

/// Adds every flag of the sample origin to `app`, each writing into `launch`.
void AddFlags(CLI::App& app, Launch& launch);

/// After parsing: applies what one flag implies for another and decodes the key. Returns
/// the complaint, without the program name, when the flags do not go together.
std::optional<std::string> Settle(const CLI::App& app, Launch& launch);

}  // namespace origin
