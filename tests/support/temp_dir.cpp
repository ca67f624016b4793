/*
 * Creates a uniquely named directory under /tmp with mkdtemp, writes files into it on request, and
 * deletes the whole tree when the object is destroyed.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = "/tmp/quorvel-test-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so the template needs a writable buffer;
  // std::string::data() gives one since C++17.
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal just leaves the
  // directory behind.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before the check makes a failed flush of buffered bytes show up in the stream state.
  out.close();
  if (!out) throw std::runtime_error("writing " + p.string() + " failed");
  return p;
}

}  // namespace testsupport
