#pragma once

#include <string_view>

#include "core/error.hpp"

namespace net {

/// The error for a transfer that libcurl ended with `curlCode` (a CURLcode): a short text in
/// the words the error classes read ("timeout", "unexpected EOF", "connection refused", "no
/// such host", "tls:"), then libcurl's own `detail`, and the matching kind. `afterHead` tells
/// a failure inside the final response's body from one before it; `osErrno` is the socket
/// error libcurl saw, which tells a refused connection from other connect failures.
core::Error TransferError(int curlCode, long osErrno, std::string_view detail, bool afterHead);

}  // namespace net
