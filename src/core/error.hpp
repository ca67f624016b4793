#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace core {

/// What went wrong, coarsely, so callers can test an error without reading its text.
enum class ErrorKind {
  kOther,
  kTimeout,   // a time limit of the request itself ran out
  kCanceled,  // the run's context was cancelled (signal)
  kDeadline,  // the run's context deadline passed
  kEof,       // a body or stream ended early
  kTls,
  kDns,
  kRefused,
  kHttp,   // an HTTP status the caller does not accept
  kParse,  // malformed content
  kLineTooLong,
  kIo,
  kOutput,    // a report could not be written to its stream
  kTooLarge,  // a body over the size its reader accepts
};

/// An error value: a short lower-case message plus an optional cause. what() reads
/// "prefix: cause: root", and kind() is the innermost specific kind of the chain.
class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  explicit Error(std::string message) : Error(ErrorKind::kOther, std::move(message)) {}

  /// Prefixes `cause` with `prefix`; the result keeps the cause's kind.
  static Error Wrap(std::string prefix, Error cause) {
    Error e(ErrorKind::kOther, std::move(prefix));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  /// The first kind in the chain that is not kOther.
  ErrorKind Kind() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->kind_ != ErrorKind::kOther) return e->kind_;
    }
    return ErrorKind::kOther;
  }
  bool Is(ErrorKind k) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->kind_ == k) return true;
    }
    return false;
  }

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  std::string what() const {
    std::string out = message_;
    for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
      out += ": ";
      out += e->message_;
    }
    return out;
  }

 private:
  ErrorKind kind_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

/// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace core
