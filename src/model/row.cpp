#include "model/row.hpp"

namespace model {

// A day-long probe keeps every row: whatever a row gains, every run pays for per segment.
static_assert(sizeof(void*) != 8 || sizeof(SegmentStats) <= 232,
              "a row grew; keep rare facts out of line (see Run::PlayMarks)");

std::string_view ProtocolText(Protocol p) {
  switch (p) {
    case Protocol::kHTTP10:
      return "HTTP/1.0";
    case Protocol::kHTTP11:
      return "HTTP/1.1";
    case Protocol::kHTTP2:
      return "HTTP/2";
    case Protocol::kHTTP3:
      return "HTTP/3";
    case Protocol::kUnknown:
      break;
  }
  return "";
}

Outcome ResultOf(const SegmentStats& s) {
  if (s.IsSuccess()) return Outcome::kNone;
  // Failure types come before status codes: a timeout on a 5xx is a timeout.
  if (s.ErrorType == Outcome::kTimeout) return Outcome::kTimeout;
  if (s.ErrorType == Outcome::kParse) return Outcome::kParse;
  if (s.ErrorType == Outcome::kShortRead || (s.Size == 0 && s.HTTPStatus == 0)) {
    return Outcome::kShortRead;
  }
  if (s.HTTPStatus >= 400 && s.HTTPStatus <= 499) return Outcome::kHTTP4xx;
  if (s.HTTPStatus >= 500) return Outcome::kHTTP5xx;
  return Outcome::kOther;
}

}  // namespace model
