// Secure addresses against loopback servers that speak TLS with throw-away
// certificates: a certificate nobody vouches for is refused before a request
// goes out, one the transport is told to trust is accepted, and a redirect
// from plain HTTP to https is held to the same rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/loopback_server.h"
#include "web/download.h"
#include "web/page_request.h"
#include "web/transport.h"
#include "web_test_util.h"

namespace kelvora::web {
namespace {

using kelvora::testing::LoopbackServer;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using kelvora::testing::TlsIdentity;
using testing::ScopedTransportSettings;
using testing::WebTest;
using text::Bytes;
using text::Text;

const std::string kSecret = "secure page 5d1c";
const std::string kSpaces(5000, ' ');

LoopbackServer::Handler secretPage() {
  return [](const RecordedRequest&) { return Reply{LoopbackServer::okResponse(kSecret)}; };
}

// A certificate saved as a CA file for one test, and transport settings that
// trust it (and nothing else).
class TrustedCertificate {
 public:
  // The file is named after the test as well: the suite's tests run in
  // processes of their own at once, each counting from 1.
  explicit TrustedCertificate(const TlsIdentity& identity)
      : path_(::testing::TempDir() + "kelvora_trusted_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
              std::to_string(++serial_) + ".pem") {
    EXPECT_TRUE(identity.saveCertificate(path_));
    TransportSettings settings = transportSettings();
    settings.caFile = path_;
    scoped_ = std::make_unique<ScopedTransportSettings>(settings);
  }
  ~TrustedCertificate() {
    scoped_.reset();
    std::remove(path_.c_str());
  }
  TrustedCertificate(const TrustedCertificate&) = delete;
  TrustedCertificate& operator=(const TrustedCertificate&) = delete;

 private:
  static inline int serial_ = 0;
  std::string path_;
  std::unique_ptr<ScopedTransportSettings> scoped_;
};

// Where the fixture cannot speak TLS (the Windows build: no TLS library
// there, and the platform transport takes no per-request CA file).
#define SKIP_WITHOUT_TLS_FIXTURE()                                                                       \
  if (!LoopbackServer::tlsAvailable())                                                                   \
  GTEST_SKIP() << "the test fixture has no TLS library in this build, and the platform transport takes " \
                  "no per-request CA file"

class SecureFetch : public WebTest {
 protected:
  // Both fetch routines read nothing from `address` and leave the failure shape.
  static void expectRefused(const std::string& address) {
    PageRequest r;
    const Bytes page = requestPage(Text(address + "page"), r);
    EXPECT_TRUE(page.empty()) << page.str();
    EXPECT_EQ(r.rawHeaders.str(), kSpaces);
    EXPECT_TRUE(downloadUrl(Text(address + "download")).empty());
  }
  static void expectRefused(const LoopbackServer& server) { expectRefused(server.address("/")); }
};

TEST_F(SecureFetch, SelfSignedCertificateIsRefused) {
  if (!LoopbackServer::tlsAvailable()) {
    // A TLS server with a self-signed certificate, started beside the suite
    // (on the same loopback), stands in for the fixture.
    const char* port = std::getenv("KELVORA_TLS_SELF_SIGNED_PORT");
    if (port == nullptr) {
      GTEST_SKIP() << "the test fixture has no TLS library in this build and no self-signed server was "
                      "given in KELVORA_TLS_SELF_SIGNED_PORT";
    }
    expectRefused("https://127.0.0.1:" + std::string(port) + "/");
    return;
  }
  LoopbackServer server(secretPage(), TlsIdentity::selfSigned("127.0.0.1"));
  expectRefused(server);
  // Both clients came and hung up during the handshake: no request was sent.
  EXPECT_TRUE(server.waitForFailedHandshakes(2));
  EXPECT_EQ(server.settledConnectionCount(), 2);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SecureFetch, CertificateTrustedThroughTheCaFileIsAccepted) {
  SKIP_WITHOUT_TLS_FIXTURE();
  const TlsIdentity identity = TlsIdentity::selfSigned("127.0.0.1");
  LoopbackServer server(secretPage(), identity);
  TrustedCertificate trusted(identity);
  PageRequest r;
  EXPECT_EQ(requestPage(Text(server.address("/page")), r).str(), kSecret);
  EXPECT_TRUE(r.rawHeaders.str().starts_with("HTTP/1.1 200 OK\r\n")) << r.rawHeaders.str().substr(0, 80);
  EXPECT_EQ(downloadUrl(Text(server.address("/download"))).str(), kSecret);
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[0].requestLine, "GET /page HTTP/1.1");
  EXPECT_EQ(server.requests()[1].requestLine, "GET /download HTTP/1.0");
  EXPECT_EQ(server.failedHandshakeCount(), 0);
}

// A CA file adds trust in its own certificates; it never switches checking off.
TEST_F(SecureFetch, CaFileTrustsOnlyTheCertificatesItHolds) {
  SKIP_WITHOUT_TLS_FIXTURE();
  LoopbackServer server(secretPage(), TlsIdentity::selfSigned("127.0.0.1"));
  TrustedCertificate trusted(TlsIdentity::selfSigned("127.0.0.1"));
  expectRefused(server);
  EXPECT_TRUE(server.waitForFailedHandshakes(2));
  EXPECT_EQ(server.requestCount(), 0u);
}

// A trusted certificate is good only for the host it names.
TEST_F(SecureFetch, TrustedCertificateForAnotherHostIsRefused) {
  SKIP_WITHOUT_TLS_FIXTURE();
  const TlsIdentity identity = TlsIdentity::selfSigned("kelvora.invalid");
  LoopbackServer server(secretPage(), identity);
  TrustedCertificate trusted(identity);
  expectRefused(server);
  // The name is checked once the handshake is through; the client hangs up
  // without a request.
  EXPECT_EQ(server.settledConnectionCount(), 2);
  EXPECT_EQ(server.requestCount(), 0u);
}

// A plain-HTTP answer that sends the client to https: the transport's own
// redirects, the page routine's 301 rule and the plain download all check the
// certificate there. Once the certificate is trusted the same redirects reach
// the page, which shows that they were followed and then refused.
TEST_F(SecureFetch, RedirectFromHttpToHttpsKeepsVerification) {
  SKIP_WITHOUT_TLS_FIXTURE();
  const TlsIdentity identity = TlsIdentity::selfSigned("127.0.0.1");
  LoopbackServer secure(secretPage(), identity);
  LoopbackServer plain([&](const RecordedRequest& request) {
    const std::string status =
        request.target == "/moved" ? "HTTP/1.1 301 Moved Permanently" : "HTTP/1.1 302 Found";
    return Reply{LoopbackServer::response(status, {"Location: " + secure.address("/target")}, "plain")};
  });

  auto fetchAll = [&] {
    std::vector<std::string> bodies;
    bodies.push_back(requestPage(Text(plain.address("/found"))).str());
    PageRequest moved;
    moved.forbidRedirect = true;
    bodies.push_back(requestPage(Text(plain.address("/moved")), moved).str());
    bodies.push_back(downloadUrl(Text(plain.address("/found"))).str());
    return bodies;
  };

  for (const std::string& body : fetchAll()) EXPECT_NE(body, kSecret);
  EXPECT_TRUE(secure.waitForFailedHandshakes(3));
  EXPECT_EQ(secure.requestCount(), 0u);

  TrustedCertificate trusted(identity);
  for (const std::string& body : fetchAll()) EXPECT_EQ(body, kSecret);
  EXPECT_EQ(secure.requestCount(), 3u);
}

}  // namespace
}  // namespace kelvora::web
