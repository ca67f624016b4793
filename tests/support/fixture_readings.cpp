/*
 * Reads a fixture's readings file, keeps each line whose first word equals the requested file name
 * as a key-to-value map, and parses integers out of those maps; a missing file, name or key is
 * reported as a non-fatal test failure, not an exception.
 */
#include "support/fixture_readings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace testsupport {

std::vector<Reading> ReadingsFor(const std::filesystem::path& readings, const std::string& file) {
  std::ifstream in(readings);
  EXPECT_TRUE(in.good()) << readings;
  std::vector<Reading> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, pair;
    if (!(words >> name) || name != file) continue;
    Reading r;
    while (words >> pair) {
      const auto eq = pair.find('=');
      // Words without '=' are dropped, and a repeated key keeps its last value.
      if (eq != std::string::npos) r[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    out.push_back(r);
  }
  EXPECT_FALSE(out.empty()) << "no readings for " << file;
  return out;
}

std::int64_t ReadingNum(const Reading& r, const std::string& key) {
  const auto it = r.find(key);
  EXPECT_NE(it, r.end()) << key;
  return it == r.end() ? -1 : std::stoll(it->second);
}

}  // namespace testsupport
