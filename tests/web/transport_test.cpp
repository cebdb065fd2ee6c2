// The transport seam: what the page request routine asks of a transport, the
// control-byte rule, and the transport's own redirect bound.
#include "web/transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "web/download.h"
#include "web/page_request.h"
#include "web_test_util.h"

namespace kelvora::web {
namespace {

using kelvora::testing::LoopbackServer;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using testing::ScopedTransportSettings;
using testing::WebTest;
using text::Bytes;
using text::Text;

// Records every request a backend is asked to send and answers with a fixed
// result (after the queued ones). The plain download speaks HTTP/1.0, the
// page routine HTTP/1.1: that tells them apart.
class FakeTransport final : public HttpTransport {
 public:
  // Each call is sorted by its version into downloads or exchanges, and its body goes to bodies.
  // bodies therefore counts calls of both kinds, so bodies[i] lines up with exchanges[i] only in a
  // test that makes no downloads. The answer comes from queued when it has one, otherwise from
  // result, and it is returned as is.
  WireAnswer send(const WireRequest& request, BodySink& sink, FetchBudget&) override {
    (request.version == "HTTP/1.0" ? downloads : exchanges).push_back(request);
    bodies.emplace_back(request.body);
    WireAnswer answer = result;
    // Queued answers are used in order, each once. When none are left, result answers every
    // further call. For example, the redirect bound test leaves queued empty and sets result to a
    // 302, so every hop gets that 302.
    if (!queued.empty()) {
      answer = queued.front();
      queued.erase(queued.begin());
    }
    // The sink sees a head only for an answer that opened and carries a header block, and it sees
    // the body only if head() returns true. The length it is given is answerBody.size(), so a sink
    // that refuses the head gets no write.
    if (answer.opened && answer.rawHeaders &&
        sink.head(AnswerHead{answer.status, *answer.rawHeaders, answerBody.size()})) {
      sink.write(answerBody);
    }
    return answer;
  }

  // The default answer is a 200 with an empty header block. Redirect tests rely on it to answer
  // the request that follows a queued 302.
  WireAnswer result{true, false, std::string("HTTP/1.1 200 OK\r\n\r\n"), 200};
  std::vector<WireAnswer> queued;
  // This text is written to the sink after every accepted head; ForbiddenRedirectsAreTheAnswer
  // reads it back as the body.
  std::string answerBody = "fake";
  std::vector<WireRequest> exchanges;
  std::vector<std::string> bodies;
  std::vector<WireRequest> downloads;
};

// Puts a fake in place of the platform transport for one test.
class WithFakeTransport : public ::testing::Test {
 protected:
  // The address of the member fake is installed, so it must be taken away again in TearDown before
  // the fixture, and fake with it, is destroyed.
  void SetUp() override { setTransport(&fake); }
  void TearDown() override { setTransport(nullptr); }
  FakeTransport fake;
};

// extraHeaders is the header text handed to the page routine; agent is what the backend must
// receive as WireRequest::agent.
struct AgentCase {
  const char* name;
  const char* extraHeaders;
  std::string agent;
};

// Lets failure messages show the case name instead of the bytes of the struct; the same holds for
// the other PrintTo overloads below.
void PrintTo(const AgentCase& c, std::ostream* os) {
  *os << c.name;
}

class AgentRule : public WithFakeTransport, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(AgentRule, ChoosesTheAgent) {
  PageRequest r;
  r.extraHeaders = GetParam().extraHeaders;
  requestPage("http://h.example/", r);
  ASSERT_EQ(fake.exchanges.size(), 1u);
  EXPECT_EQ(fake.exchanges[0].agent, GetParam().agent);
}

// The User-Agent name matches in any case, and its value is trimmed of outer spaces, so "  B/2 "
// gives "B/2". The last case shows that the name is also found inside a longer header name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRule,
    ::testing::Values(AgentCase{"NoLineGivesDefault", "X-A: 1", defaultUserAgent},
                      AgentCase{"LineFollowedByAnother", "User-Agent: A/1\r\nX: 1", "A/1"},
                      AgentCase{"AnyCaseTrimmed", "user-agent:  B/2 \r\nX: 1", "B/2"},
                      AgentCase{"LoneLineByFallback", "User-Agent: Solo/2.0", "Solo/2.0"},
                      // The fallback takes the text after the first ':' of all the headers;
                      // holding a line break, that agent never reaches a backend.
                      AgentCase{"LastLineByFallback", "X-A: 1\r\nUser-Agent: C/3", ""},
                      AgentCase{"FoundInsideAnotherName", "X-User-Agent: D/4\r\nY: 1", "D/4"}));

// address is the text given to requestPage; the other fields are what the first WireRequest must
// hold.
struct ExchangeCase {
  const char* name;
  const char* address;
  bool secure;
  const char* host;
  int port;
  const char* path;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}

class ExchangeFields : public WithFakeTransport, public ::testing::WithParamInterface<ExchangeCase> {};

// Besides the address fields, every plain requestPage call must be a body-less GET that uses the
// platform's cookies and goes direct.
TEST_P(ExchangeFields, ComeFromTheAddress) {
  const ExchangeCase& c = GetParam();
  requestPage(c.address);
  ASSERT_EQ(fake.exchanges.size(), 1u);
  const WireRequest& e = fake.exchanges[0];
  EXPECT_EQ(e.secure, c.secure);
  EXPECT_EQ(e.host, c.host);
  EXPECT_EQ(e.port, c.port);
  EXPECT_EQ(e.target, c.path);
  EXPECT_EQ(e.verb, "GET");
  EXPECT_FALSE(e.sendBody);
  EXPECT_TRUE(e.platformCookies);
  EXPECT_EQ(e.route, WireRequest::Route::direct);
}

// The scheme matches in any case, the host is lowercased and the fragment is dropped from the
// target. An address that merely starts with the letters "https" counts as secure with port 443. A
// port that is not numeric becomes 0, and a bare host gets port 80 and target "/".
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeFields,
    ::testing::Values(
        ExchangeCase{"SecureWithPortAndFragment", "HTTPS://Host.Example:8443/p?q=1#frag", true,
                     "host.example", 8443, "/p?q=1"},
        ExchangeCase{"HttpsLettersWithoutScheme", "httpsite.example/x", true, "httpsite.example", 443, "/x"},
        ExchangeCase{"NonNumericPortIsDefault", "http://h.example:abc/x", false, "h.example", 0, "/x"},
        ExchangeCase{"BareHost", "www.h.example", false, "www.h.example", 80, "/"}));

// Two calls share the queue. The first request consumes the first 302 and, since it forbids
// redirects, stops there. The second consumes the other 302 and follows it to /next, which the
// default result answers, so there are three exchanges.
TEST_F(WithFakeTransport, RecordFieldsSelectCookiesRedirectsProxyAndBody) {
  const WireAnswer found{true, true, std::string("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n"), 302};
  fake.queued = {found, found};
  PageRequest r;
  // With method 2 the verb stays GET while the post text is still sent as a body, as the checks
  // below show.
  r.method = 2;
  r.postText = "k=v";
  // A cookies value that is present, even if empty, turns platformCookies off.
  r.cookies = Text("");
  r.forbidRedirect = true;
  r.proxy = Text("proxy.example:8080");
  requestPage("http://h.example/", r);

  PageRequest noProxy;
  noProxy.proxy = Text("");
  requestPage("http://h.example/", noProxy);

  ASSERT_EQ(fake.exchanges.size(), 3u);
  const WireRequest& e = fake.exchanges[0];
  EXPECT_EQ(e.verb, "GET");
  EXPECT_TRUE(e.sendBody);
  EXPECT_EQ(fake.bodies[0], "k=v");
  EXPECT_FALSE(e.platformCookies);
  EXPECT_EQ(e.route, WireRequest::Route::proxy);
  EXPECT_EQ(e.proxy, "proxy.example:8080");
  // A present but empty proxy means no proxy; without forbidRedirect the
  // transport follows the Location.
  EXPECT_EQ(fake.exchanges[1].route, WireRequest::Route::direct);
  EXPECT_EQ(fake.exchanges[2].target, "/next");
}

// An answer that did not open leaves every output field of the PageRequest as the caller set it.
// postBytes stays empty even though postText was given.
TEST_F(WithFakeTransport, RequestThatCannotBeOpenedChangesNoField) {
  fake.result = WireAnswer{false, false, std::nullopt, 0};
  fake.answerBody.clear();
  PageRequest r;
  r.method = 1;
  r.postText = "p=1";
  r.cookies = Text("a=1");
  r.extraHeaders = "X-A: 1";
  r.redirectAddress = "before";
  r.rawHeaders = "raw before";
  r.returnedCookies = "returned before";
  const Bytes body = requestPage("http://h.example/", r);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(fake.exchanges.size(), 1u);
  EXPECT_EQ(r.cookies->str(), "a=1");
  EXPECT_EQ(r.extraHeaders.str(), "X-A: 1");
  EXPECT_TRUE(r.postBytes.empty());
  EXPECT_EQ(r.redirectAddress.str(), "before");
  EXPECT_EQ(r.rawHeaders.str(), "raw before");
  EXPECT_EQ(r.returnedCookies.str(), "returned before");
}

TEST_F(WithFakeTransport, RawHeadersStopAtAZeroByte) {
  // The length 34 takes the whole literal, the embedded zero byte included: 17 bytes of status
  // line, 6 of X-A, 1 zero, 6 of X-B and 4 of CRLFs. Without it the string would end at the zero.
  fake.result.rawHeaders = std::string("HTTP/1.1 200 OK\r\nX-A: 1\0X-B: 2\r\n\r\n", 34);
  PageRequest r;
  requestPage("http://h.example/", r);
  EXPECT_EQ(r.rawHeaders.str(), "HTTP/1.1 200 OK\r\nX-A: 1");
}

// A header block of exactly `size` bytes that sets a cookie and names a
// Location, padded by lines of at most 1,000 bytes (the platform's transport
// under Wine cuts longer lines).
std::string blockOfSize(std::size_t size) {
  // These opening lines are 52 bytes and give the cookie and Location that PageRoutineHeaderBlock
  // looks for. The loop keeps 2 bytes free for the blank line that closes the block.
  std::string block = "HTTP/1.1 200 OK\r\nSet-Cookie: big=1\r\nLocation: /loc\r\n";
  for (int n = 0; block.size() + 2 < size; ++n) {
    const std::string name = "X-Pad-" + std::to_string(n) + ": ";
    // Each line takes what is left, at most 1,000 bytes, and never leaves
    // less than a whole shortest line for the next one.
    std::size_t left = size - block.size() - 2;
    // The ternary chooses this line's length. For size 4999, four lines of 1000 bring the block to
    // 4052, and the last line takes the remaining 945, giving 4997 bytes plus the final CRLF. If
    // 1010 were left, taking 1000 would leave 10, so the line takes 990 and leaves 20.
    std::size_t line = left <= 1000 ? left : (left - 1000 < 20 ? left - 20 : 1000);
    // The line is exactly `line` bytes: the name, 'p' padding, then CRLF. Names grow to 10 bytes,
    // so a remainder of at least 20 always leaves room for one.
    block += name + std::string(line - name.size() - 2, 'p') + "\r\n";
  }
  return block + "\r\n";
}

// The page routine keeps the 5,000-byte rule itself, whatever block a
// transport hands it.
class PageRoutineHeaderBlock : public WithFakeTransport, public ::testing::WithParamInterface<std::size_t> {};

// Below 5000 bytes the block and the Set-Cookie and Location parsed from it reach the caller. At
// 5000 or more, rawHeaders and redirectAddress are each 5000 spaces and no cookie is returned.
TEST_P(PageRoutineHeaderBlock, IsSeenOnlyBelow5000Bytes) {
  const std::string block = blockOfSize(GetParam());
  ASSERT_EQ(block.size(), GetParam());
  fake.result.rawHeaders = block;
  PageRequest r;
  requestPage("http://h.example/", r);
  if (block.size() < 5000) {
    EXPECT_EQ(r.rawHeaders.str(), block);
    EXPECT_EQ(r.returnedCookies.str(), "big=1");
    EXPECT_EQ(r.redirectAddress.str(), "/loc");
  } else {
    EXPECT_EQ(r.rawHeaders.str(), std::string(5000, ' '));
    EXPECT_EQ(r.returnedCookies.str(), "");
    EXPECT_EQ(r.redirectAddress.str(), std::string(5000, ' '));
  }
}

// 4999 is the largest size kept, 5000 the smallest refused, and 50000 one far past the limit.
INSTANTIATE_TEST_SUITE_P(Sizes, PageRoutineHeaderBlock, ::testing::Values(4999u, 5000u, 50000u));

// The fetch routines and the shared half refuse these addresses: no
// backend is asked.
TEST_F(WithFakeTransport, RoutinesRefuseAddressesBeforeTheTransport) {
  // The page routine refuses a CR/LF, a DEL byte, a port past 65535 and a negative port.
  for (const char* address : {"http://h.example/a\r\nX-Injected: 1", "http://h.example/\x7F",
                              "http://h.example:65536/", "http://h.example:-1/"}) {
    SCOPED_TRACE(address);
    PageRequest r;
    EXPECT_TRUE(requestPage(Text(address), r).empty());
  }
  // The download routine refuses control bytes and any scheme other than http or https. It also
  // refuses an address with no scheme at all, which the page routine accepts, as ExchangeFields
  // shows.
  for (const char* address : {"http://h.example/a\r\nX-Injected: 1", "http://h.example/\x01",
                              "ftp://h.example/", "file:///etc/hostname", "h.example/x"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(downloadUrl(Text(address)).empty());
  }
  // Both lists stay empty, so every refusal happened before the backend was called.
  EXPECT_TRUE(fake.exchanges.empty());
  EXPECT_TRUE(fake.downloads.empty());
}

// The transport's shared half passes a port of 0 (the scheme's default) to
// 65535 to its backend unchanged and refuses any other without asking the
// backend, for both routines.
struct PortCase {
  // Declared long long so that every row of the table, from -1 to 2147483647, is written as is;
  // the exchange half casts it to int.
  long long port;
  bool accepted;
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << "port " << c.port;
}

class PortAtTheSeam : public WithFakeTransport, public ::testing::WithParamInterface<PortCase> {};

// The port is first put directly into a PageExchange. For a positive port it is then written into
// a download address, so both entry points meet the same bound.
TEST_P(PortAtTheSeam, IsCheckedBeforeTheBackend) {
  const PortCase& c = GetParam();
  PageExchange request;
  request.verb = "GET";
  request.host = "h.example";
  request.port = static_cast<int>(c.port);
  request.path = "/";
  Bytes body;
  FetchBudget exchangeBudget(TransportSettings(), nullptr);
  transport().exchange(request, body, exchangeBudget);
  if (c.accepted) {
    ASSERT_EQ(fake.exchanges.size(), 1u);
    EXPECT_EQ(fake.exchanges[0].port, c.port);
    EXPECT_EQ(exchangeBudget.report().outcome, FetchOutcome::ok);
  } else {
    EXPECT_TRUE(fake.exchanges.empty());
    EXPECT_EQ(exchangeBudget.report().outcome, FetchOutcome::refused);
  }

  if (c.port <= 0) return;  // an address cannot name these
  DownloadExchange download;
  download.address = "http://h.example:" + std::to_string(c.port) + "/";
  FetchBudget downloadBudget(TransportSettings(), nullptr);
  transport().download(download, body, downloadBudget);
  EXPECT_EQ(fake.downloads.size(), c.accepted ? 1u : 0u);
  // The fake sends nothing, so an accepted download ends unreachable.
  EXPECT_EQ(downloadBudget.report().outcome, c.accepted ? FetchOutcome::unreachable : FetchOutcome::refused);
}

// 0 and 65535 are the bounds kept. 65536 and 65537 are just past them, and 2147483647 is the
// largest int.
INSTANTIATE_TEST_SUITE_P(Table, PortAtTheSeam,
                         ::testing::Values(PortCase{0, true}, PortCase{1, true}, PortCase{80, true},
                                           PortCase{65535, true}, PortCase{65536, false},
                                           PortCase{65537, false}, PortCase{-1, false},
                                           PortCase{2147483647, false}));

// An answer of the fake: a status line and header lines.
WireAnswer answerOf(int status, const std::vector<std::string>& lines) {
  // The reason phrase is always "X"; only the status number and the header lines matter to these
  // tests.
  std::string block = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const std::string& line : lines) block += line + "\r\n";
  return WireAnswer{true, true, block + "\r\n", status};
}

// The redirect rules of the shared half, whatever the backend.
struct RedirectCase {
  const char* name;
  const char* verb = "GET";  // of the first request; a POST sends a body
  int status = 302;
  std::vector<std::string> lines = {};  // of its answer
  bool proxied = false;
  // The request that follows: "VERB target", with "https " before it when
  // secure; empty when none does.
  std::string next = {};
  FetchOutcome outcome = FetchOutcome::ok;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.name;
}

class RedirectRule : public WithFakeTransport, public ::testing::WithParamInterface<RedirectCase> {};

// Only the first answer is queued, so any request that follows gets the default 200. That is why a
// followed redirect ends with status 200 and one redirect spent.
TEST_P(RedirectRule, DecidesWhatFollows) {
  const RedirectCase& c = GetParam();
  fake.queued = {answerOf(c.status, c.lines)};
  PageExchange request;
  request.verb = c.verb;
  request.host = "h.test";
  request.path = "/a/b";
  // Only a POST carries a body, "k=v", so the check on the next request can tell whether the body
  // was re-sent.
  request.sendBody = request.verb == "POST";
  if (request.sendBody) request.body = "k=v";
  if (c.proxied) request.httpProxy = "proxy.test:8080";
  Bytes body;
  FetchBudget budget(TransportSettings(), nullptr);
  const ExchangeResult result = transport().exchange(request, body, budget);
  EXPECT_EQ(budget.report().outcome, c.outcome);
  ASSERT_EQ(fake.exchanges.size(), c.next.empty() ? 1u : 2u);
  if (c.next.empty()) {
    EXPECT_EQ(budget.report().httpStatus, c.status);
    // When nothing follows, the header block of the one answer comes back to the caller unchanged.
    EXPECT_EQ(result.rawHeaders, answerOf(c.status, c.lines).rawHeaders);
    return;
  }
  const WireRequest& next = fake.exchanges[1];
  EXPECT_EQ((next.secure ? "https " : "") + next.verb + " " + next.target, c.next);
  EXPECT_EQ(next.sendBody, next.verb == "POST");
  // Index 1 is the second exchange, since this test makes no downloads. The body is sent again
  // only when the verb stays POST.
  EXPECT_EQ(fake.bodies[1], next.sendBody ? "k=v" : "");
  EXPECT_EQ(next.route, c.proxied ? WireRequest::Route::proxy : WireRequest::Route::direct);
  EXPECT_EQ(budget.report().httpStatus, 200);
  EXPECT_EQ(budget.redirectsLeft(), TransportSettings().maxRedirects - 1);
}

// Relative targets resolve against /a/b, so "n" gives /a/n and "../n" gives /n. 301, 302 and 303
// turn a POST into a GET, while 307 and 308 keep it. Of several Location lines the last counts,
// its name in any case and its value trimmed. A space is %20 in the path and '+' in the query, and
// raw high bytes are percent-encoded. A proxied chain may move to plain http but not to https.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectRule,
    ::testing::Values(
        RedirectCase{.name = "SeeOtherAfterPostIsAGet",
                     .verb = "POST",
                     .status = 303,
                     .lines = {"Location: /n"},
                     .next = "GET /n"},
        RedirectCase{
            .name = "FoundAfterPostIsAGet", .verb = "POST", .lines = {"Location: n"}, .next = "GET /a/n"},
        RedirectCase{.name = "MovedAfterPostIsAGet",
                     .verb = "POST",
                     .status = 301,
                     .lines = {"Location: ../n"},
                     .next = "GET /n"},
        RedirectCase{.name = "TemporaryKeepsThePost",
                     .verb = "POST",
                     .status = 307,
                     .lines = {"Location: /n"},
                     .next = "POST /n"},
        RedirectCase{.name = "PermanentKeepsThePost",
                     .verb = "POST",
                     .status = 308,
                     .lines = {"Location: /n"},
                     .next = "POST /n"},
        RedirectCase{.name = "SeeOtherAfterGet", .status = 303, .lines = {"Location: /n"}, .next = "GET /n"},
        RedirectCase{.name = "LastLocationCounts",
                     .lines = {"Location: /x", "location:  /y a "},
                     .next = "GET /y%20a"},
        RedirectCase{.name = "RawBytesAreEncoded",
                     .lines = {"Location: /\xE8\xAF\xBE b?q=\xE8 x"},
                     .next = "GET /%E8%AF%BE%20b?q=%E8+x"},
        RedirectCase{.name = "ToHttps", .lines = {"Location: https://o.test/s"}, .next = "https GET /s"},
        RedirectCase{.name = "ProxiedChainStaysOnPlainHttp",
                     .lines = {"Location: http://o.test/p"},
                     .proxied = true,
                     .next = "GET /p"},
        RedirectCase{.name = "ProxiedChainNeverLeavesTheProxy",
                     .lines = {"Location: https://o.test/s"},
                     .proxied = true,
                     .outcome = FetchOutcome::refused},
        RedirectCase{.name = "OtherSchemeIsRefused",
                     .lines = {"Location: ftp://o.test/x"},
                     .outcome = FetchOutcome::refused},
        RedirectCase{
            .name = "ControlByteIsRefused", .lines = {"Location: /a\x01"}, .outcome = FetchOutcome::refused},
        RedirectCase{.name = "OverlongTargetIsRefused",
                     .lines = {"Location: /" + std::string(2100, 'p')},
                     .outcome = FetchOutcome::refused},
        RedirectCase{.name = "BadPortIsRefused",
                     .lines = {"Location: http://o.test:65536/"},
                     .outcome = FetchOutcome::refused},
        RedirectCase{.name = "WithoutLocationIsFinal", .lines = {"X-A: 1"}},
        RedirectCase{.name = "EmptyLocationIsFinal", .lines = {"Location: "}},
        RedirectCase{.name = "OtherStatusIsFinal", .status = 300, .lines = {"Location: /n"}},
        RedirectCase{.name = "SuccessIsFinal", .status = 200, .lines = {"Location: /n"}}));

// Every answer is the same 302. With maxRedirects 3 that gives the first download and three
// redirects, four in all; the fetch then ends refused, keeping the last status.
TEST_F(WithFakeTransport, RedirectsEndWhenTheFetchHasNoneLeft) {
  fake.result = answerOf(302, {"Location: /again"});
  TransportSettings settings;
  settings.maxRedirects = 3;
  FetchBudget budget(settings, nullptr);
  DownloadExchange request;
  request.address = "http://h.test/";
  Bytes body;
  transport().download(request, body, budget);
  EXPECT_EQ(fake.downloads.size(), 4u);
  EXPECT_EQ(budget.report().outcome, FetchOutcome::refused);
  EXPECT_EQ(budget.report().httpStatus, 302);
}

// With followRedirects off, the 302 is the final answer: one exchange, outcome ok, and the body of
// that answer.
TEST_F(WithFakeTransport, ForbiddenRedirectsAreTheAnswer) {
  fake.queued = {answerOf(302, {"Location: /n"})};
  PageExchange request;
  request.verb = "GET";
  request.host = "h.test";
  request.path = "/";
  request.followRedirects = false;
  Bytes body;
  FetchBudget budget(TransportSettings(), nullptr);
  const ExchangeResult result = transport().exchange(request, body, budget);
  EXPECT_EQ(fake.exchanges.size(), 1u);
  EXPECT_EQ(body.str(), "fake");
  EXPECT_EQ(budget.report().outcome, FetchOutcome::ok);
  EXPECT_EQ(budget.report().httpStatus, 302);
}

// The caller's store sends and keeps cookies on every hop; the caller's own
// credentials go only to the origin of the first request.
TEST_F(WithFakeTransport, EveryHopHasTheCallersCookiesAndCredentialsStayWithTheFirstOrigin) {
  // The first hop sets s=1 for h.test and sends the client to o.test. The second sets o=1 there
  // and sends it back to h.test, written with upper case, port 80 and a dot segment.
  fake.queued = {answerOf(302, {"Set-Cookie: s=1", "Location: http://o.test/b"}),
                 answerOf(302, {"Set-Cookie: o=1", "Location: http://H.test:80/./c"})};
  DownloadExchange request;
  request.address = "http://h.test/a/../a";
  request.headers = "Authorization: Basic eA==\r\nX-Keep: 1\r\nCookie: mine=1";
  request.cookieStore = std::make_shared<CookieStore>();
  Bytes body;
  FetchBudget budget(TransportSettings(), nullptr);
  transport().download(request, body, budget);
  ASSERT_EQ(fake.downloads.size(), 3u);
  using Lines = std::vector<std::string>;
  // "/a/../a" is sent with its dot segments removed.
  EXPECT_EQ(fake.downloads[0].target, "/a");
  EXPECT_EQ(fake.downloads[0].headerLines,
            (Lines{"Authorization: Basic eA==", "X-Keep: 1", "Cookie: mine=1"}));
  // On o.test, another origin, the Authorization line and the caller's Cookie line are dropped.
  // The store has no cookie for that host yet.
  EXPECT_EQ(fake.downloads[1].headerLines, (Lines{"X-Keep: 1"}));
  EXPECT_EQ(fake.downloads[2].target, "/c");
  // Back on h.test the caller's lines return, and the store adds s=1. "H.test:80/./c" therefore
  // counted as the first origin.
  EXPECT_EQ(fake.downloads[2].headerLines,
            (Lines{"Authorization: Basic eA==", "X-Keep: 1", "Cookie: mine=1", "Cookie: s=1"}));
  EXPECT_FALSE(fake.downloads[0].platformCookies);
  // Both cookies set along the chain, s and o, are kept in the caller's store.
  EXPECT_EQ(request.cookieStore->size(), 2u);
}

// A port read from digits is taken only when those digits name it: a
// reading that wrapped round is refused before the backend.
TEST_F(WithFakeTransport, APortMustBeTheOneWritten) {
  struct Row {
    int port;
    const char* written;
    bool accepted;
  };
  // Leading zeros, a leading space and trailing non-digits are accepted, and so is an empty or
  // non-numeric text. 4294967376 is 2^32 + 80, and 65537 is 65536 + 1, so both wrap to the port
  // given and are refused.
  const Row rows[] = {{80, "80", true},    {80, "0080x", true},    {80, "4294967376", false},
                      {0, "abc", true},    {0, "0", true},         {80, " 80", true},
                      {1, "65537", false}, {65535, "65535", true}, {0, "", true},
                      {443, "", true},     {-1, "-1", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    // The fixture's fake is shared by all rows, so its record is cleared before each one.
    fake.exchanges.clear();
    PageExchange request;
    request.verb = "GET";
    request.host = "h.example";
    request.port = row.port;
    request.portAsWritten = row.written;
    request.path = "/";
    Bytes body;
    FetchBudget budget(TransportSettings(), nullptr);
    transport().exchange(request, body, budget);
    EXPECT_EQ(fake.exchanges.size(), row.accepted ? 1u : 0u);
    EXPECT_EQ(budget.report().outcome, row.accepted ? FetchOutcome::ok : FetchOutcome::refused);
  }
}

TEST(ControlBytes, AreBytesBelow0x20And0x7F) {
  EXPECT_FALSE(hasControlByte(""));
  // Space, '~' and bytes from 0x80 up do not count as control bytes, even where char is signed.
  EXPECT_FALSE(hasControlByte("http://h/ ~!\x80\xFF\xD6\xD0"));
  for (int byte : {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x7F}) {
    SCOPED_TRACE(byte);
    // Each control byte sits between letters, so it is found in the middle of a string and not
    // just at an end.
    EXPECT_TRUE(hasControlByte(std::string("a") + static_cast<char>(byte) + "b"));
  }
}

class PlatformTransport : public WebTest {};

// The server answers every request with a 302 back to /r. With maxRedirects 3 the real transport
// stops after the fourth request.
TEST_F(PlatformTransport, FollowsAtMostTheSetNumberOfRedirects) {
  TransportSettings limits = testing::shortLimits();
  limits.maxRedirects = 3;
  ScopedTransportSettings scoped(limits);
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{LoopbackServer::response("HTTP/1.1 302 Found", {"Location: /r"}, "")};
  });
  PageRequest r;
  requestPage(Text(server.address("/r")), r);
  // The first request and three redirects; the last answer's headers stay.
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_TRUE(r.rawHeaders.str().starts_with("HTTP/1.1 302 Found\r\nLocation: /r\r\n"));
}

// The transport keeps the 5,000-byte rule on its own, whatever its caller does.
TEST_F(PlatformTransport, GivesHeaderBlocksOnlyBelow5000Bytes) {
  // The same blocks as PageRoutineHeaderBlock are sent raw by a server, followed by "body". The
  // transport still opens and delivers the body, but from 5000 bytes up it drops the header block.
  for (const std::size_t size : {4999u, 5000u, 50000u}) {
    SCOPED_TRACE(size);
    const std::string block = blockOfSize(size);
    LoopbackServer server([&](const RecordedRequest&) { return Reply{block + "body"}; });
    PageExchange request;
    request.verb = "GET";
    request.agent = "A/1";
    request.host = "127.0.0.1";
    request.port = server.port();
    request.path = "/";
    request.useCookieStore = false;
    Bytes body;
    const ExchangeResult result = transport().exchange(request, body);
    EXPECT_TRUE(result.opened);
    EXPECT_EQ(body.str(), "body");
    if (size < 5000) {
      EXPECT_EQ(result.rawHeaders, block);
    } else {
      // The streamed message is built only when the check fails, that is only when rawHeaders
      // holds a value, so the dereference is reached only then.
      EXPECT_FALSE(result.rawHeaders.has_value()) << result.rawHeaders->substr(0, 80);
    }
  }
}

// The transport refuses what its callers already refuse, on its own: nothing
// goes out. A port 65,536 above the server's would reach it if it wrapped.
TEST_F(PlatformTransport, RefusesRequestsThatCannotGoOnTheWire) {
  LoopbackServer server;
  // Each call builds a valid request to the server, applies one change and expects neither headers
  // nor a body.
  auto exchange = [&](const std::function<void(PageExchange&)>& change) {
    PageExchange request;
    request.verb = "GET";
    request.host = "127.0.0.1";
    request.port = server.port();
    request.path = "/";
    request.useCookieStore = false;
    change(request);
    Bytes body;
    const ExchangeResult result = transport().exchange(request, body);
    EXPECT_FALSE(result.rawHeaders.has_value());
    EXPECT_TRUE(body.empty());
  };
  exchange([](PageExchange& r) { r.path = "/a\r\nX-Injected: 1"; });
  exchange([](PageExchange& r) { r.path = "/\x7F"; });
  exchange([](PageExchange& r) { r.host = "127.0.0.1\r\nX-Injected: 1"; });
  // Adding 65536 gives a port that, cut to 16 bits, would be the server's own.
  exchange([](PageExchange& r) { r.port += 65536; });
  exchange([](PageExchange& r) { r.port = -r.port; });
  const std::string port = std::to_string(server.port());
  // The download addresses repeat the same rules: CR/LF, a control byte, two other schemes, and
  // the server's port plus 65536.
  for (const std::string& address :
       {"http://127.0.0.1:" + port + "/a\r\nX-Injected: 1", "http://127.0.0.1:" + port + "/\x01",
        "ftp://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port + "/",
        "http://127.0.0.1:" + std::to_string(server.port() + 65536) + "/"}) {
    SCOPED_TRACE(address);
    DownloadExchange request;
    request.address = address;
    Bytes body;
    EXPECT_FALSE(transport().download(request, body));
    EXPECT_TRUE(body.empty());
  }
  // No connection reached the server, so every refusal came before any network call.
  EXPECT_EQ(server.settledConnectionCount(), 0);
}

// Records what a backend gives a sink; stops after `stopAfter` chunks.
class RecordingSink final : public BodySink {
 public:
  // Only a reference to the budget is kept, so the budget must outlive the sink.
  explicit RecordingSink(FetchBudget& budget) : budget_(budget) {}
  // When refuseHead is set, the budget is ended with tooLarge before false is returned, so the
  // fetch reports that reason and no chunk follows.
  bool head(const AnswerHead& head) override {
    heads.push_back(Head{head.status, std::string(head.rawHeaders), head.length});
    if (refuseHead) budget_.end(FetchOutcome::tooLarge);
    return !refuseHead;
  }
  // The chunk is kept before the count is checked. With stopAfter 1, the first chunk is in body
  // and the fetch is then told to stop.
  bool write(std::string_view chunk) override {
    EXPECT_EQ(heads.size(), 1u) << "a chunk before the head";
    body += chunk;
    if (++chunks < stopAfter) return true;
    budget_.end(FetchOutcome::tooLarge);
    return false;
  }

  struct Head {
    int status;
    std::string rawHeaders;
    std::optional<std::uint64_t> length;
  };
  std::vector<Head> heads;
  std::string body;
  int chunks = 0;
  // 1 << 30 chunks is never reached here, so the sink takes the whole body.
  int stopAfter = 1 << 30;
  bool refuseHead = false;

 private:
  FetchBudget& budget_;
};

// The body of both routines goes to the sink the caller hands over: the
// final answer's head once, then every chunk, and a sink that wants no more
// ends the fetch with the reason it recorded.
TEST_F(PlatformTransport, GivesTheFinalAnswerToTheCallersSink) {
  const std::string big(256 * 1024, 'b');
  // /moved answers a 302 with its own body "gone". The sink must see only the final 203 head and
  // its body.
  LoopbackServer server([&](const RecordedRequest& request) {
    if (request.target == "/moved")
      return Reply{LoopbackServer::response("HTTP/1.1 302 Found", {"Location: /big"}, "gone")};
    return Reply{LoopbackServer::response("HTTP/1.1 203 Fine",
                                          {"Content-Length: " + std::to_string(big.size())}, big)};
  });
  DownloadExchange request;
  request.address = server.address("/moved");
  for (const int stopAfter : {1 << 30, 1}) {
    SCOPED_TRACE(stopAfter);
    FetchBudget budget(testing::shortLimits(), nullptr);
    RecordingSink sink(budget);
    sink.stopAfter = stopAfter;
    // download() returns true both when the sink took everything and when it stopped after one
    // chunk.
    EXPECT_TRUE(transport().download(request, sink, budget));
    ASSERT_EQ(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].status, 203);
    EXPECT_TRUE(sink.heads[0].rawHeaders.starts_with("HTTP/1.1 203 Fine\r\n")) << sink.heads[0].rawHeaders;
    EXPECT_EQ(sink.heads[0].length, big.size());
    if (stopAfter == 1) {
      EXPECT_EQ(sink.chunks, 1);
      EXPECT_EQ(budget.report().outcome, FetchOutcome::tooLarge);
    } else {
      EXPECT_EQ(sink.body, big);
      EXPECT_EQ(budget.report().outcome, FetchOutcome::ok);
    }
  }
  FetchBudget budget(testing::shortLimits(), nullptr);
  RecordingSink sink(budget);
  // A sink that refuses the head receives no chunk at all, and the fetch ends with the reason it
  // recorded.
  sink.refuseHead = true;
  transport().download(request, sink, budget);
  EXPECT_EQ(sink.heads.size(), 1u);
  EXPECT_TRUE(sink.body.empty());
  EXPECT_EQ(budget.report().outcome, FetchOutcome::tooLarge);
}

// The 100 Continue block comes before the final answer, and only the final block reaches
// rawHeaders.
TEST_F(PlatformTransport, InterimAnswersAreNotPartOfTheHeaders) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n" +
                 LoopbackServer::okResponse({"X-Final: 1"}, "ok")};
  });
  PageRequest r;
  EXPECT_EQ(requestPage(Text(server.address("/")), r).str(), "ok");
  EXPECT_EQ(r.rawHeaders.str(), "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\n");
}

// The trailer follows the zero-length chunk. rawHeaders holds only the block before the body, and
// the body is the one chunk "ok".
TEST_F(PlatformTransport, TrailersAreNotPartOfTheHeaders) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: t\r\n\r\n"};
  });
  PageRequest r;
  EXPECT_EQ(requestPage(Text(server.address("/")), r).str(), "ok");
  EXPECT_EQ(r.rawHeaders.str(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
}

}  // namespace
}  // namespace kelvora::web
