// The libcurl backend opens its library at the first fetch: without it, a
// fetch ends unreachable and the program says which library is missing.
#ifndef _WIN32

#include "web/curl_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "support/loopback_server.h"
#include "web/download.h"
#include "web/page_request.h"

namespace kelvora::web {
namespace {

using kelvora::testing::LoopbackServer;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using text::Text;

TEST(CurlLibrary, OpensTheLibraryAndResolvesEveryFunction) {
  const curl::Functions* functions = curl::library();
  ASSERT_NE(functions, nullptr);
  EXPECT_EQ(curl::library(), functions);  // opened once
#define KELVORA_CURL_CHECK(name) EXPECT_NE(functions->name, nullptr) << "curl_" #name;
  KELVORA_CURL_FUNCTIONS(KELVORA_CURL_CHECK)
#undef KELVORA_CURL_CHECK
}

// Each case runs in a fresh process (the library is opened once per
// process): it points the loader at a file that does not exist, fetches from
// a loopback server, and exits 0 only if the fetch ended unreachable without
// a request reaching the server.
enum class Routine { download, page };

void PrintTo(Routine routine, std::ostream* os) {
  *os << (routine == Routine::download ? "download" : "page");
}

[[noreturn]] void fetchWithoutTheLibrary(Routine routine) {
  curl::setLibraryNameForTesting("libkelvora-absent.so.0");
  LoopbackServer server([](const RecordedRequest&) { return Reply{LoopbackServer::okResponse("body")}; });
  bool allUnreachable = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    FetchContext context;
    const Text address(server.address("/lesson"));
    if (routine == Routine::download) {
      downloadUrl(address, context);
    } else {
      PageRequest request;
      requestPage(address, request, context);
    }
    allUnreachable = allUnreachable && context.report.outcome == FetchOutcome::unreachable;
  }
  std::exit(allUnreachable && server.requestCount() == 0 ? 0 : 1);
}

class CurlLibraryDeathTest : public ::testing::TestWithParam<Routine> {};

TEST_P(CurlLibraryDeathTest, MissingLibraryEndsTheFetchUnreachableAndIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fetchWithoutTheLibrary(GetParam()), ::testing::ExitedWithCode(0),
              "cannot load libkelvora-absent\\.so\\.0");
}

INSTANTIATE_TEST_SUITE_P(Routines, CurlLibraryDeathTest, ::testing::Values(Routine::download, Routine::page),
                         [](const ::testing::TestParamInfo<Routine>& info) {
                           return info.param == Routine::download ? "Download" : "Page";
                         });

}  // namespace
}  // namespace kelvora::web

#endif
