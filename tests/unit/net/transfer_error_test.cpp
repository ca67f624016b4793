/*
 * Checks that net::TransferError turns a libcurl result code, the OS errno, the detail text and
 * whether the response head had arrived into a core::Error with a fixed kind and message. A table
 * drives the first test. Each row goes through TransferError with the detail "detail\n", and both
 * Kind() and what() are compared. The second test shows that an empty detail is replaced by
 * libcurl's own curl_easy_strerror text after the prefix.
 */
#include "net/transfer_error.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using core::ErrorKind;

// Callers classify by kind and people read the text: both are pinned per libcurl code.
TEST(TransferError, EachCodeHasItsKindAndText) {
  // One row: the inputs handed to TransferError, and the kind and full message it must produce.
  struct Case {
    CURLcode code;
    long osErrno;
    // Whether the failure came after the response head. It splits a timeout into header-wait and
    // body-read wording, and EOF into plain and unexpected.
    bool afterHead;
    ErrorKind kind;
    std::string text;
  };
  // Rows whose expected text is a bare "detail" are codes that get no prefix. A connect failure
  // with ECONNREFUSED or errno 0 reads as refused, while ENETUNREACH becomes kIo with "Network is
  // unreachable" in the text.
  const std::vector<Case> cases = {
      {CURLE_OPERATION_TIMEDOUT, 0, false, ErrorKind::kTimeout,
       "timeout awaiting response headers: detail"},
      {CURLE_OPERATION_TIMEDOUT, 0, true, ErrorKind::kTimeout, "timeout reading body: detail"},
      {CURLE_PARTIAL_FILE, 0, true, ErrorKind::kEof, "unexpected EOF: detail"},
      {CURLE_RECV_ERROR, ECONNRESET, true, ErrorKind::kEof, "unexpected EOF: detail"},
      {CURLE_RECV_ERROR, ECONNRESET, false, ErrorKind::kEof, "EOF: detail"},
      {CURLE_GOT_NOTHING, 0, false, ErrorKind::kEof, "EOF: detail"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, ErrorKind::kRefused,
       "connect: connection refused: detail"},
      {CURLE_COULDNT_CONNECT, 0, false, ErrorKind::kRefused, "connect: connection refused: detail"},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, false, ErrorKind::kIo,
       "connect: Network is unreachable: detail"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, false, ErrorKind::kDns, "lookup: no such host: detail"},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, false, ErrorKind::kDns, "lookup: no such host: detail"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, ErrorKind::kTls,
       "tls: failed to verify certificate: detail"},
      {CURLE_SSL_CONNECT_ERROR, 0, false, ErrorKind::kTls, "tls: handshake failed: detail"},
      {CURLE_SSL_CLIENTCERT, 0, false, ErrorKind::kTls, "detail"},
      {CURLE_SSL_SHUTDOWN_FAILED, 0, true, ErrorKind::kTls, "detail"},
      {CURLE_TOO_MANY_REDIRECTS, 0, false, ErrorKind::kOther,
       "stopped after too many redirects: detail"},
      {CURLE_SEND_ERROR, EPIPE, false, ErrorKind::kIo, "detail"},
      {CURLE_HTTP2_STREAM, 0, true, ErrorKind::kEof, "detail"},
      {CURLE_WEIRD_SERVER_REPLY, 0, false, ErrorKind::kIo, "detail"},
  };
  for (const auto& c : cases) {
    // Both traces label a failing row, because several rows share a code and differ only in
    // afterHead.
    SCOPED_TRACE(curl_easy_strerror(c.code));
    SCOPED_TRACE(c.afterHead ? "after head" : "before head");
    // The trailing newline of the detail must be gone: every expected text ends in "detail"
    // without it.
    const core::Error err = net::TransferError(c.code, c.osErrno, "detail\n", c.afterHead);
    EXPECT_EQ(err.Kind(), c.kind);
    EXPECT_EQ(err.what(), c.text);
  }
}

TEST(TransferError, LibcurlsOwnTextStandsInForAnEmptyDetail) {
  const core::Error err = net::TransferError(CURLE_GOT_NOTHING, 0, "", false);
  EXPECT_EQ(err.what(), std::string("EOF: ") + curl_easy_strerror(CURLE_GOT_NOTHING));
}

}  // namespace
