#pragma once

#include <string_view>

namespace output {

/// The version of a build that was not given one; the program passes its own to the
/// reports that show it.
inline constexpr std::string_view kUnsetVersion = "1.0.0";

}  // namespace output
