/*
 * Holds a fixed table of HTTP status codes and their reason phrases, and looks a code up in it by
 * a linear scan.
 */
#include "net/reason.hpp"

namespace net {

const std::array<ReasonPhrase, 27> kReasonPhrases = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {410, "Gone"},
    {416, "Requested Range Not Satisfiable"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
}};

std::string_view StatusReason(long code) {
  // Every entry is compared in turn rather than bisected, so the lookup does not rely on the
  // table's ascending order.
  for (const auto& r : kReasonPhrases) {
    if (r.code == code) return r.phrase;
  }
  // An unlisted code, such as 418, falls through to an empty view.
  return "";
}

}  // namespace net
