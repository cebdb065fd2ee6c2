// Each build's backend turns its library's result codes into a fetch's
// outcome: libcurl's codes on Linux, WinINet's errors on Windows.
#include "web/backend_outcome.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wininet.h>
#else
#include <curl/curl.h>
#endif

namespace kelvora::web {
namespace {

struct CodeCase {
  const char* name;
  unsigned long code;
  FetchOutcome expected;
};

void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << c.name;
}

class BackendOutcome : public ::testing::TestWithParam<CodeCase> {};

TEST_P(BackendOutcome, FollowsTheTable) {
  const CodeCase& c = GetParam();
#ifdef _WIN32
  EXPECT_EQ(outcomeOfWinInetError(c.code), c.expected);
#else
  EXPECT_EQ(outcomeOfCurlCode(static_cast<int>(c.code)), c.expected);
#endif
}

#define KELVORA_CODE(code, outcome)    \
  CodeCase {                           \
#code, code, FetchOutcome::outcome \
  }

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(WinInet, BackendOutcome,
                         ::testing::Values(KELVORA_CODE(ERROR_INTERNET_TIMEOUT, timeout),
                                           KELVORA_CODE(ERROR_HTTP_REDIRECT_FAILED, refused),
                                           KELVORA_CODE(ERROR_INTERNET_UNRECOGNIZED_SCHEME, refused),
                                           KELVORA_CODE(ERROR_INTERNET_CANNOT_CONNECT, unreachable),
                                           KELVORA_CODE(ERROR_INTERNET_NAME_NOT_RESOLVED, unreachable),
                                           KELVORA_CODE(ERROR_INTERNET_CONNECTION_RESET, unreachable),
                                           KELVORA_CODE(ERROR_INTERNET_CONNECTION_ABORTED, unreachable),
                                           KELVORA_CODE(ERROR_INTERNET_SEC_CERT_CN_INVALID, unreachable),
                                           KELVORA_CODE(ERROR_INTERNET_SEC_CERT_DATE_INVALID, unreachable),
                                           KELVORA_CODE(ERROR_INTERNET_INVALID_CA, unreachable),
                                           KELVORA_CODE(ERROR_HTTP_INVALID_SERVER_RESPONSE, unreachable),
                                           KELVORA_CODE(ERROR_NOT_ENOUGH_MEMORY, unreachable)));
#else
INSTANTIATE_TEST_SUITE_P(
    Curl, BackendOutcome,
    ::testing::Values(
        KELVORA_CODE(CURLE_OPERATION_TIMEDOUT, timeout), KELVORA_CODE(CURLE_TOO_MANY_REDIRECTS, refused),
        KELVORA_CODE(CURLE_UNSUPPORTED_PROTOCOL, refused), KELVORA_CODE(CURLE_COULDNT_CONNECT, unreachable),
        KELVORA_CODE(CURLE_COULDNT_RESOLVE_HOST, unreachable),
        KELVORA_CODE(CURLE_COULDNT_RESOLVE_PROXY, unreachable), KELVORA_CODE(CURLE_RECV_ERROR, unreachable),
        KELVORA_CODE(CURLE_SEND_ERROR, unreachable), KELVORA_CODE(CURLE_GOT_NOTHING, unreachable),
        KELVORA_CODE(CURLE_PARTIAL_FILE, unreachable), KELVORA_CODE(CURLE_SSL_CONNECT_ERROR, unreachable),
        KELVORA_CODE(CURLE_PEER_FAILED_VERIFICATION, unreachable),
        KELVORA_CODE(CURLE_WEIRD_SERVER_REPLY, unreachable), KELVORA_CODE(CURLE_OUT_OF_MEMORY, unreachable)));
#endif

}  // namespace
}  // namespace kelvora::web
