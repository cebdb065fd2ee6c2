// The plain download against loopback servers.
#include "web/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "web/page_request.h"
#include "web_test_util.h"

namespace kelvora::web {
namespace {

using kelvora::testing::LoopbackServer;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using testing::fill;
using testing::requestHead;
using testing::ScopedEnv;
using testing::ScopedTransportSettings;
using testing::WebTest;
using text::Bytes;
using text::Text;

LoopbackServer::Handler answer(std::string bytes) {
  return [bytes](const RecordedRequest&) { return Reply{bytes}; };
}

class DownloadTest : public WebTest {};

TEST_F(DownloadTest, SendsHttp10GetWithAgentAndAcceptWithoutFragment) {
  LoopbackServer server(answer(LoopbackServer::okResponse("frame")));
  const Bytes body = downloadUrl(Text(server.address("/iframe.aspx?url=123#top")));
  EXPECT_EQ(body.str(), "frame");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].raw,
            requestHead(
                "GET /iframe.aspx?url=123 HTTP/1.0",
                {"Host: " + server.hostPort(), std::string("User-Agent: ") + kDownloadAgent, "Accept: */*"}));
}

TEST_F(DownloadTest, SchemeMatchesInAnyCase) {
  LoopbackServer server(answer(LoopbackServer::okResponse("ok")));
  EXPECT_EQ(downloadUrl(Text("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/x")).str(), "ok");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(DownloadTest, BodyIsReturnedWholeWhateverTheStatus) {
  const std::string binary("\x00\xFF\r\n\x80 body", 9);
  LoopbackServer server([binary](const RecordedRequest& request) {
    if (request.target == "/missing")
      return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "no page")};
    if (request.target == "/error") return Reply{LoopbackServer::response("HTTP/1.0 500 Oops", {}, "broken")};
    return Reply{LoopbackServer::okResponse(binary)};
  });
  EXPECT_EQ(downloadUrl(Text(server.address("/missing"))).str(), "no page");
  EXPECT_EQ(downloadUrl(Text(server.address("/error"))).str(), "broken");
  EXPECT_EQ(downloadUrl(Text(server.address("/binary"))).str(), binary);
}

TEST_F(DownloadTest, RedirectsAreFollowed) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target == "/new") return Reply{LoopbackServer::okResponse("moved here")};
    return Reply{LoopbackServer::response("HTTP/1.1 302 Found", {"Location: /new"}, "old")};
  });
  EXPECT_EQ(downloadUrl(Text(server.address("/old"))).str(), "moved here");
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[1].requestLine, "GET /new HTTP/1.0");
}

TEST_F(DownloadTest, CookieStoreIsSharedWithLaterDownloadsAndPageRequests) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target == "/first")
      return Reply{LoopbackServer::okResponse({"Set-Cookie: sid=abc; Path=/"}, "")};
    if (request.target == "/page") return Reply{LoopbackServer::okResponse({"Set-Cookie: pg=2"}, "")};
    return Reply{LoopbackServer::okResponse("")};
  });
  downloadUrl(Text(server.address("/first")));
  downloadUrl(Text(server.address("/second")));
  requestPage(Text(server.address("/page")));
  downloadUrl(Text(server.address("/third")));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].headerCount("Cookie"), 0);
  EXPECT_EQ(requests[1].headerCount("Cookie"), 1);
  EXPECT_EQ(requests[1].header("Cookie"), "sid=abc");
  EXPECT_EQ(requests[2].header("Cookie"), "sid=abc");
  EXPECT_EQ(requests[3].header("Cookie"), "sid=abc; pg=2");
}

// Addresses refused before anything is sent; {P} is the server's port, {W}
// a port that would wrap round to it.
class RefusedDownload : public DownloadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedDownload, GivesEmptyBytesAndSendsNothing) {
  LoopbackServer server;
  const std::string address =
      fill(GetParam(), {{"P", std::to_string(server.port())}, {"W", std::to_string(server.port() + 65536)}});
  EXPECT_TRUE(downloadUrl(Text(address)).empty());
  EXPECT_EQ(server.settledConnectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDownload,
                         ::testing::Values("", "127.0.0.1:{P}/x", "//127.0.0.1:{P}/x",
                                           "http:/127.0.0.1:{P}/x", "ftp://127.0.0.1:{P}/x",
                                           "file:///etc/hostname", "gopher://127.0.0.1:{P}/",
                                           "http://127.0.0.1:{P}/a\r\nX-Injected: 1",
                                           "http://127.0.0.1:{P}/\x7F", "http://127.0.0.1:{P}/a\tb",
                                           "http://127.0.0.1:70000/{P}", "http://127.0.0.1:{W}/"));

// The limits of the address parts: at the limit the request is made, one
// byte past it nothing is sent.
struct LimitCase {
  const char* name;
  const char* address;  // {P} port, {N} the filler of the tested length
  std::size_t limit;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadLimits : public DownloadTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DownloadLimits, AreEnforcedExactly) {
  const LimitCase& c = GetParam();
  LoopbackServer server;
  const std::string port = std::to_string(server.port());
  downloadUrl(Text(fill(c.address, {{"P", port}, {"N", std::string(c.limit, 'n')}})));
  EXPECT_EQ(server.requestCount(), 1u);
  downloadUrl(Text(fill(c.address, {{"P", port}, {"N", std::string(c.limit + 1, 'n')}})));
  EXPECT_EQ(server.requestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadLimits,
                         ::testing::Values(
                             // "/" plus 2,047 bytes: path and query of 2,048 bytes.
                             LimitCase{"Path", "http://127.0.0.1:{P}/{N}", 2047},
                             LimitCase{"PathAndQuery", "http://127.0.0.1:{P}/p?{N}", 2045},
                             LimitCase{"UserName", "http://{N}@127.0.0.1:{P}/", 128},
                             LimitCase{"Password", "http://u:{N}@127.0.0.1:{P}/", 128}));

// A host name is never looked up when a proxy is set, so the host limit is
// checked through a loopback proxy.
TEST_F(DownloadTest, HostNameLimitIs256Bytes) {
#ifdef _WIN32
  GTEST_SKIP() << "the platform's proxy is the system's (Internet Settings), not http_proxy";
#endif
  LoopbackServer proxy;
  ScopedEnv env("http_proxy", "http://" + proxy.hostPort());
  // Only go on once the proxy is known to carry the downloads: no name may be looked up.
  downloadUrl("http://127.0.0.1:1/probe");
  ASSERT_EQ(proxy.requestCount(), 1u);
  const std::string atLimit = std::string(252, 'h') + ".com";
  downloadUrl(Text("http://" + atLimit + "/x"));
  ASSERT_EQ(proxy.requestCount(), 2u);
  EXPECT_EQ(proxy.requests()[1].target, "http://" + atLimit + "/x");
  downloadUrl(Text("http://h" + atLimit + "/x"));
  EXPECT_EQ(proxy.requestCount(), 2u);
}

TEST_F(DownloadTest, EnvironmentProxyIsUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "the platform's proxy is the system's (Internet Settings), not http_proxy";
#endif
  LoopbackServer proxy(answer(LoopbackServer::okResponse("proxied")));
  ScopedEnv env("http_proxy", "http://" + proxy.hostPort());
  // Port 1 on loopback: a direct connection would be refused.
  EXPECT_EQ(downloadUrl(Text("http://127.0.0.1:1/frame#f")).str(), "proxied");
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].requestLine, "GET http://127.0.0.1:1/frame HTTP/1.0");
  EXPECT_EQ(proxy.requests()[0].header("User-Agent"), kDownloadAgent);
}

TEST_F(DownloadTest, RedirectToAnotherSchemeIsNotFollowed) {
  LoopbackServer other;
  LoopbackServer server([&other](const RecordedRequest& request) {
    const std::string location =
        request.target == "/file" ? "file:///etc/passwd" : "ftp://" + other.hostPort() + "/";
    return Reply{LoopbackServer::response("HTTP/1.1 302 Found", {"Location: " + location}, "")};
  });
  EXPECT_EQ(downloadUrl(Text(server.address("/file"))).str().find("root:"), std::string::npos);
  downloadUrl(Text(server.address("/ftp")));
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(other.settledConnectionCount(), 0);
}

TEST_F(DownloadTest, StalledTransferKeepsWhatWasRead) {
  ScopedTransportSettings limits(testing::shortLimits());
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply{"HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\nhalf"};
    reply.holdOpenMs = 60000;
    return reply;
  });
  EXPECT_EQ(downloadUrl(Text(server.address("/"))).str(), "half");
}

TEST_F(DownloadTest, UnreachablePortGivesEmptyBytes) {
  int port = 0;
  {
    LoopbackServer probe;
    port = probe.port();
  }
  EXPECT_TRUE(downloadUrl(Text("http://127.0.0.1:" + std::to_string(port) + "/")).empty());
}

}  // namespace
}  // namespace kelvora::web
