/*
 * Turns a libcurl result code, the socket errno and libcurl's message into a core::Error whose
 * kind and leading words sort the failure as a timeout, early close, refusal, lookup failure, TLS
 * failure or other. A single switch picks the case. Whether the failure came after the response
 * head changes the wording for timeouts and receive errors, and the kind given by the fallback.
 */
#include "net/transfer_error.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace net {

core::Error TransferError(int curlCode, long osErrno, std::string_view detailText, bool afterHead) {
  using core::ErrorKind;
  const auto rc = static_cast<CURLcode>(curlCode);
  // An empty detail is replaced by libcurl's generic text for the code. Trailing newlines and
  // spaces are stripped so the message ends cleanly after the prefix.
  std::string detail(detailText.empty() ? std::string_view(curl_easy_strerror(rc)) : detailText);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return core::Error(
          ErrorKind::kTimeout,
          fmt::format("{}: {}",
                      afterHead ? "timeout reading body" : "timeout awaiting response headers",
                      detail));
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
      if (afterHead) return core::Error(ErrorKind::kEof, "unexpected EOF: " + detail);
      return core::Error(ErrorKind::kEof, "EOF: " + detail);
    // Nothing came back at all, so this reads as EOF whether or not afterHead is set.
    case CURLE_GOT_NOTHING:
      return core::Error(ErrorKind::kEof, "EOF: " + detail);
    case CURLE_COULDNT_CONNECT:
      // An errno of zero also counts as refused, so a connect failure that reported no socket
      // error still becomes kRefused. Any other errno, such as ETIMEDOUT, becomes kIo with the
      // system's text for it in front of the detail.
      if (osErrno == ECONNREFUSED || osErrno == 0) {
        return core::Error(ErrorKind::kRefused, "connect: connection refused: " + detail);
      }
      return core::Error(
          ErrorKind::kIo,
          fmt::format("connect: {}: {}", std::strerror(static_cast<int>(osErrno)), detail));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return core::Error(ErrorKind::kDns, "lookup: no such host: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return core::Error(ErrorKind::kTls, "tls: failed to verify certificate: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ISSUER_ERROR:
      return core::Error(ErrorKind::kTls, "tls: handshake failed: " + detail);
    // Rarer TLS failures keep libcurl's text alone but still read as TLS by kind.
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return core::Error(ErrorKind::kTls, detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return core::Error(ErrorKind::kOther, "stopped after too many redirects: " + detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return core::Error(ErrorKind::kOther, "unsupported protocol scheme: " + detail);
    case CURLE_URL_MALFORMAT:
      return core::Error(ErrorKind::kOther, "invalid URL: " + detail);
    default:
      // Anything else that breaks off a body leaves it short.
      return core::Error(afterHead ? ErrorKind::kEof : ErrorKind::kIo, detail);
  }
}

}  // namespace net
