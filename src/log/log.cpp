/*
 * Process-wide log settings, the level and whether ANSI colour is suppressed, are held in atomics
 * so any thread may set or read them without locking.
 */
#include "log/log.hpp"

#include <atomic>

#include "core/text.hpp"

namespace quorvel::log {

namespace {
std::atomic<int> gLevel{kInfo};
std::atomic<bool> gNoAnsi{false};
}  // namespace

void SetLevel(std::string_view word) {
  const std::string w = core::ToLower(word);
  if (w == "debug")
    gLevel = kDebug;
  else if (w == "info")
    gLevel = kInfo;
  else if (w == "warn" || w == "warning")
    gLevel = kWarn;
  else if (w == "error")
    gLevel = kError;
}

void SetNoANSI(bool noAnsi) { gNoAnsi = noAnsi; }
int GetLevel() { return gLevel; }
bool NoANSI() { return gNoAnsi; }

}  // namespace quorvel::log
