/*
 * Writes a whole report to a stdio stream, turning a short write or a failed flush into a kOutput
 * error that carries the system's message.
 */
#include "output/report.hpp"

#include <cerrno>
#include <cstring>

namespace output {

core::Status WriteReport(std::FILE* f, std::string_view text) {
  // Cleared first, so that a leftover errno is not reported as this write's cause.
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fflush(f) == 0 && ok) return {};
  // fwrite and fflush need not set errno, so EIO stands in when they leave it at zero.
  const int err = errno != 0 ? errno : EIO;
  // Clears the stream's error indicator, so it does not carry over to a later write on the same
  // stream.
  std::clearerr(f);
  return std::unexpected(core::Error::Wrap(
      "writing report", core::Error(core::ErrorKind::kOutput, std::strerror(err))));
}

}  // namespace output
