#pragma once

#include <string_view>

// Nested: a global "log" namespace would clash with log() from <cmath>.
namespace quorvel::log {

enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

/// "debug", "info", "warn"/"warning", "error" in any case; other words change nothing.
void SetLevel(std::string_view word);
void SetNoANSI(bool noAnsi);
int GetLevel();
bool NoANSI();

}  // namespace quorvel::log
