#pragma once

#include <string>

namespace output {

/// The program version shown by reports; set from the build at start-up.
inline std::string Version = "1.0.0";

}  // namespace output
