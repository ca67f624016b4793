#include "model/row.hpp"

namespace model {

// A day-long probe keeps every row: whatever a row gains, every run pays for per segment.
static_assert(sizeof(void*) != 8 || sizeof(SegmentStats) <= 232,
              "a row grew; keep rare facts out of line (see Run::PlayMarks)");

std::string_view FailureText(FailureClass c) {
  switch (c) {
    case FailureClass::kTimeout:
      return "timeout";
    case FailureClass::kShortRead:
      return "short_read";
    case FailureClass::kHTTP4xx:
      return "http_4xx";
    case FailureClass::kHTTP5xx:
      return "http_5xx";
    case FailureClass::kParse:
      return "parse";
    case FailureClass::kNone:
      break;
  }
  return "";
}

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

RowResult ResultOf(const SegmentStats& s) {
  if (s.IsSuccess()) return RowResult::kOK;
  // Failure types come before status codes: a timeout on a 5xx is a timeout.
  if (s.ErrorType == FailureClass::kTimeout) return RowResult::kTimeout;
  if (s.ErrorType == FailureClass::kParse) return RowResult::kParse;
  if (s.ErrorType == FailureClass::kShortRead || (s.Size == 0 && s.HTTPStatus == 0)) {
    return RowResult::kShortRead;
  }
  if (s.HTTPStatus >= 400 && s.HTTPStatus <= 499) return RowResult::kHTTP4xx;
  if (s.HTTPStatus >= 500) return RowResult::kHTTP5xx;
  return RowResult::kOther;
}

std::string_view ResultText(RowResult r) {
  switch (r) {
    case RowResult::kOK:
      return "ok";
    case RowResult::kHTTP4xx:
      return "http_4xx";
    case RowResult::kHTTP5xx:
      return "http_5xx";
    case RowResult::kTimeout:
      return "timeout";
    case RowResult::kShortRead:
      return "short_read";
    case RowResult::kParse:
      return "parse";
    case RowResult::kOther:
      break;
  }
  return "other";
}

}  // namespace model
