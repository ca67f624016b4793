#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

/// One line of a fixture's readings file: "file key=value key=value ...".
using Reading = std::map<std::string, std::string>;

/// The lines of `readings` that name `file`, in order (one per track); a test failure when
/// there are none.
std::vector<Reading> ReadingsFor(const std::filesystem::path& readings, const std::string& file);

/// The integer under `key`; a test failure (and -1) when it is missing.
std::int64_t ReadingNum(const Reading& r, const std::string& key);

}  // namespace testsupport
