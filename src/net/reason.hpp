#pragma once

// The reason phrases of the HTTP statuses the client names. HTTP/2 and HTTP/3 send no
// phrase, so the client writes one from here; the reports name statuses from here too.

#include <array>
#include <string_view>

namespace net {

struct ReasonPhrase {
  long code;
  std::string_view phrase;
};
/// In ascending order of code.
extern const std::array<ReasonPhrase, 27> kReasonPhrases;

/// Reason phrase for a status code ("Not Found"), empty when unknown.
std::string_view StatusReason(long code);

}  // namespace net
