// The page request routine against loopback servers: what goes over the wire
// and what comes back in the request record.
#include "web/page_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/platform.h"
#include "web/transport.h"
#include "web_test_util.h"

namespace kelvora::web {
namespace {

using kelvora::testing::LoopbackServer;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using testing::fill;
using testing::requestHead;
using testing::ScopedTransportSettings;
using testing::WebTest;
using text::Bytes;
using text::Text;

// Drives requestPage against loopback servers that record each raw request and send scripted
// replies. Each test then compares the bytes on the wire and the PageRequest fields after the
// call. The record is both input (method, post text and bytes, caller cookies, extra header text,
// proxy, forbidRedirect) and output (completed header text, raw header block, redirect address,
// returned cookies, merged cookies). Parameterised suites cover header completion, verbs and
// bodies, Set-Cookie scanning, Location lines, the routine's own 301 follow-up, charset conversion
// and header-block size. Single tests cover refused input, timeouts, schemes that are not
// followed, and proxy use.
const std::string kAgent = defaultUserAgent;
// This is the failure shape: rawHeaders and redirectAddress hold 5000 spaces after a failed
// request or a header block that is too large.
const std::string kSpaces(5000, ' ');

// Every request gets the same bytes, whatever its target. The bytes are captured by value so the
// handler does not depend on the argument's lifetime.
LoopbackServer::Handler answer(std::string bytes) {
  return [bytes](const RecordedRequest&) { return Reply{bytes}; };
}

// Every field of the record, for "nothing changed" checks.
void expectSameFields(const PageRequest& a, const PageRequest& b) {
  EXPECT_EQ(a.method, b.method);
  EXPECT_EQ(a.postText, b.postText);
  // cookies is compared as an optional, so an unset value and an empty value count as different.
  EXPECT_EQ(a.cookies, b.cookies);
  EXPECT_EQ(a.returnedCookies, b.returnedCookies);
  EXPECT_EQ(a.extraHeaders, b.extraHeaders);
  EXPECT_EQ(a.redirectAddress, b.redirectAddress);
  EXPECT_EQ(a.forbidRedirect, b.forbidRedirect);
  EXPECT_EQ(a.postBytes, b.postBytes);
  EXPECT_EQ(a.proxy, b.proxy);
  EXPECT_EQ(a.rawHeaders, b.rawHeaders);
}

// A record with something in every field, to see that nothing is touched.
PageRequest filledRecord() {
  PageRequest r;
  r.method = 1;
  r.postText = "p=1";
  r.cookies = Text("a=1");
  r.returnedCookies = "old-returned";
  r.extraHeaders = "X-Caller: 1";
  r.redirectAddress = "old-redirect";
  // postBytes is left empty, while forbidRedirect and proxy keep their defaults, so those three
  // fields are only checked at default values.
  r.postBytes = Bytes("");
  r.rawHeaders = "old-raw";
  return r;
}

// Adds nothing of its own. Every single test and parameterised suite in this file derives from it
// so that they all share WebTest's setup.
class PageRequestTest : public WebTest {};

TEST_F(PageRequestTest, DefaultCallSendsTheDefaultRequestAndFillsTheRecord) {
  const std::string response = LoopbackServer::okResponse({"X-Server: one"}, "hello");
  LoopbackServer server(answer(response));
  const std::string address = server.address("/dir/frmleftdown.htm?x=1");

  PageRequest r;
  // A default record has method 0, which sends a GET with no body.
  const Bytes body = requestPage(Text(address), r);

  EXPECT_EQ(body.str(), "hello");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Host and User-Agent come first and are followed by the completed caller text. The default
  // Referer is the whole address, query included.
  EXPECT_EQ(requests[0].raw, requestHead("GET /dir/frmleftdown.htm?x=1 HTTP/1.1",
                                         {"Host: " + server.hostPort(), "User-Agent: " + kAgent,
                                          "Referer: " + address, "Accept: */*", "Accept-Language: zh-cn",
                                          "Content-Type: application/x-www-form-urlencoded"}));
  // The defaults are written back into extraHeaders, joined by CRLF with no trailing CRLF.
  // User-Agent is sent but never added to this text.
  EXPECT_EQ(r.extraHeaders.str(), "Referer: " + address +
                                      "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: "
                                      "application/x-www-form-urlencoded");
  EXPECT_EQ(r.rawHeaders.str(), "HTTP/1.1 200 OK\r\nX-Server: one\r\nContent-Length: 5\r\n\r\n");
  // With no Location line in the answer, redirectAddress takes the whole raw header block.
  EXPECT_EQ(r.redirectAddress, r.rawHeaders);
  EXPECT_EQ(r.returnedCookies.str(), "");
  // No caller cookies means cookies stays unset after the call.
  EXPECT_FALSE(r.cookies.has_value());
  EXPECT_TRUE(r.postBytes.empty());

  // The short form sends the same request.
  EXPECT_EQ(requestPage(Text(address)).str(), "hello");
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[1].raw, requests[0].raw);
}

TEST_F(PageRequestTest, FragmentIsNeverSent) {
  LoopbackServer server;
  // The "#part" fragment is stripped, but the query is kept in the target.
  requestPage(Text(server.address("/page?a=1#part")));
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/page?a=1");
}

// Caller header lines: what the routine adds and what reaches the server.
struct HeaderCase {
  const char* name;
  const char* extraHeaders;
  const char* completed;               // extraHeaders after the call; {A} is the address
  std::vector<std::string> wireLines;  // header lines after Host; {A} address, {UA} default agent
};

// Names the case in test output instead of printing its fields.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class HeaderCompletion : public PageRequestTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderCompletion, CompletesHeadersAndSendsThem) {
  const HeaderCase& c = GetParam();
  LoopbackServer server;
  const std::string address = server.address("/p");
  PageRequest r;
  r.extraHeaders = c.extraHeaders;
  requestPage(Text(address), r);

  // fill replaces {A} with the address the server was reached at.
  EXPECT_EQ(r.extraHeaders.str(), fill(c.completed, {{"A", address}}));
  ASSERT_EQ(server.requestCount(), 1u);
  std::vector<std::string> lines{"Host: " + server.hostPort()};
  // The wire lines after Host are built the same way, with the default agent put in for {UA}.
  for (const auto& line : c.wireLines) lines.push_back(fill(line, {{"A", address}, {"UA", kAgent}}));
  EXPECT_EQ(server.requests()[0].raw, requestHead("GET /p HTTP/1.1", lines));
}

// The three defaults that follow a Referer line, with a leading CRLF so the string can be joined
// directly after it.
const char kDefaults[] =
    "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded";

// WinINet writes every header line as "Name: value": an empty value gets its
// space, a tab after the colon gets a space before it.
#ifdef _WIN32
const char kEmptyValueSent[] = "X-Empty: ";
const char kTabValueSent[] = "X-Tab: \tv";
#else
// On other platforms the transport sends the caller's bytes after the colon unchanged.
const char kEmptyValueSent[] = "X-Empty:";
const char kTabValueSent[] = "X-Tab:\tv";
#endif

// In every row the caller's lines keep their place, and the missing defaults are appended in the
// order Referer, Accept, Accept-Language, Content-Type. The agent check is not case-sensitive (a
// lower-case user-agent line suppresses the default), while the Referer and Accept checks are.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderCompletion,
    ::testing::Values(
        // An exact "Referer:" line stops only the Referer default.
        HeaderCase{"CallerReferer",
                   "Referer: http://ref.example/",
                   "Referer: http://ref.example/\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: "
                   "application/x-www-form-urlencoded",
                   {"User-Agent: {UA}", "Referer: http://ref.example/", "Accept: */*",
                    "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}},
        // The searches are case-sensitive: a lower-case referer gets a second one.
        HeaderCase{"LowerCaseRefererDoesNotCount",
                   "referer: http://ref.example/",
                   "referer: http://ref.example/\r\nReferer: {A}\r\nAccept: */*\r\nAccept-Language: "
                   "zh-cn\r\nContent-Type: application/x-www-form-urlencoded",
                   {"User-Agent: {UA}", "referer: http://ref.example/", "Referer: {A}", "Accept: */*",
                    "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}},
        // A caller agent line is the one agent sent.
        HeaderCase{"LowerCaseUserAgentRecognised",
                   "user-agent: Lower/1.0\r\nX-A: 1",
                   "user-agent: Lower/1.0\r\nX-A: 1\r\nReferer: {A}\r\nAccept: */*\r\nAccept-Language: "
                   "zh-cn\r\nContent-Type: application/x-www-form-urlencoded",
                   {"user-agent: Lower/1.0", "X-A: 1", "Referer: {A}", "Accept: */*",
                    "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}},
        HeaderCase{
            "LoneUserAgentLine",
            "User-Agent: Solo/2.0",
            "User-Agent: Solo/2.0\r\nReferer: {A}\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: "
            "application/x-www-form-urlencoded",
            {"User-Agent: Solo/2.0", "Referer: {A}", "Accept: */*", "Accept-Language: zh-cn",
             "Content-Type: application/x-www-form-urlencoded"}},
        HeaderCase{"AllDefaultsGiven",
                   "Accept: text/html\r\nAccept-Language: en\r\nContent-Type: text/plain",
                   "Accept: text/html\r\nAccept-Language: en\r\nContent-Type: text/plain\r\nReferer: {A}",
                   {"User-Agent: {UA}", "Accept: text/html", "Accept-Language: en",
                    "Content-Type: text/plain", "Referer: {A}"}},
        // "Accept:" occurs inside "X-Accept:", so no Accept line is added, and
        // the transport adds none of its own either.
        HeaderCase{"AcceptFoundInsideAnotherName",
                   "X-Accept: 1",
                   "X-Accept: 1\r\nReferer: {A}\r\nAccept-Language: zh-cn\r\nContent-Type: "
                   "application/x-www-form-urlencoded",
                   {"User-Agent: {UA}", "X-Accept: 1", "Referer: {A}", "Accept-Language: zh-cn",
                    "Content-Type: application/x-www-form-urlencoded"}},
        // A line with a control byte is kept in the text but never sent.
        HeaderCase{"LineWithControlByteNotSent",
                   "X-A: 1\r\nX-Bad: a\nInjected: 1\r\nX-Del: \x7F\r\nX-C: 3",
                   "X-A: 1\r\nX-Bad: a\nInjected: 1\r\nX-Del: \x7F\r\nX-C: 3\r\nReferer: {A}\r\nAccept: "
                   "*/*\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded",
                   {"User-Agent: {UA}", "X-A: 1", "X-C: 3", "Referer: {A}", "Accept: */*",
                    "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}},
        // A line with an empty value is sent as written; a tab is allowed.
        HeaderCase{
            "EmptyValueAndTab",
            "X-Empty:\r\nX-Tab:\tv",
            "X-Empty:\r\nX-Tab:\tv\r\nReferer: {A}\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: "
            "application/x-www-form-urlencoded",
            {"User-Agent: {UA}", kEmptyValueSent, kTabValueSent, "Referer: {A}", "Accept: */*",
             "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}}));

// method, postText and postBytes: the verb and the body sent.
struct MethodCase {
  const char* name;
  int method;
  const char* postText;
  const char* postBytes;
  const char* verb;
  bool bodySent;
  const char* body;
  // postBytes after the call: when postBytes was empty, a body taken from postText is copied into
  // it.
  const char* postBytesAfter;
};

void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << c.name;
}

class Methods : public PageRequestTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(Methods, SendVerbAndBody) {
  const MethodCase& c = GetParam();
  LoopbackServer server;
  const std::string address = server.address("/form");
  PageRequest r;
  r.method = c.method;
  r.postText = c.postText;
  r.postBytes = Bytes(c.postBytes);
  requestPage(Text(address), r);

  ASSERT_EQ(server.requestCount(), 1u);
  const RecordedRequest sent = server.requests()[0];
  std::vector<std::string> lines{
      "Host: " + server.hostPort(), "User-Agent: " + kAgent,
      "Referer: " + address,        "Accept: */*",
      "Accept-Language: zh-cn",     "Content-Type: application/x-www-form-urlencoded"};
  // Content-Length is expected whenever a body is sent, even an empty one, which gives
  // "Content-Length: 0".
  if (c.bodySent) lines.push_back("Content-Length: " + std::to_string(std::string(c.body).size()));
  EXPECT_EQ(sent.head, requestHead(std::string(c.verb) + " /form HTTP/1.1", lines));
  EXPECT_EQ(sent.body, c.body);
  EXPECT_EQ(r.postBytes.str(), c.postBytesAfter);
}

// Method 1 is POST, and any other nonzero value sends GET with a body. postBytes wins over
// postText when both are given. Method 0 sends no body, ignores postText and leaves postBytes
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Methods,
    ::testing::Values(MethodCase{"PostTextFillsPostBytes", 1, "a=1&b=2", "", "POST", true, "a=1&b=2",
                                 "a=1&b=2"},
                      MethodCase{"PostBytesWin", 1, "text", "bytes", "POST", true, "bytes", "bytes"},
                      MethodCase{"PostWithoutBody", 1, "", "", "POST", true, "", ""},
                      MethodCase{"MethodTwoIsGetWithBody", 2, "", "xyz", "GET", true, "xyz", "xyz"},
                      MethodCase{"AnyOtherNonZeroToo", 7, "t=1", "", "GET", true, "t=1", "t=1"},
                      MethodCase{"GetIgnoresPostText", 0, "ignored", "", "GET", false, "", ""}));

// "Content-Type:" occurs inside another name, so the routine adds none, and
// neither does the transport for the body.
TEST_F(PageRequestTest, BodyGetsNoContentTypeTheRoutineDidNotAdd) {
  LoopbackServer server;
  PageRequest r;
  r.method = 1;
  r.postText = "a=1";
  r.extraHeaders = "X-Content-Type: none";
  requestPage(Text(server.address("/form")), r);
  ASSERT_EQ(server.requestCount(), 1u);
  const std::string address = server.address("/form");
  // No Content-Type line appears at all. Content-Length comes after the caller and default lines,
  // and the body follows the head directly.
  EXPECT_EQ(server.requests()[0].raw,
            requestHead("POST /form HTTP/1.1", {"Host: " + server.hostPort(), "User-Agent: " + kAgent,
                                                "X-Content-Type: none", "Referer: " + address, "Accept: */*",
                                                "Accept-Language: zh-cn", "Content-Length: 3"}) +
                "a=1");
}

TEST_F(PageRequestTest, LargeBodyGoesWithoutExpectHandshake) {
  LoopbackServer server;
  PageRequest r;
  r.method = 1;
  r.postText = Text(std::string(20000, 'x'));
  // A 20000-byte body is sent in one go; the checks below expect no Expect header and the whole
  // body to arrive.
  requestPage(Text(server.address("/big")), r);
  ASSERT_EQ(server.requestCount(), 1u);
  const RecordedRequest sent = server.requests()[0];
  EXPECT_EQ(sent.headerCount("Expect"), 0);
  EXPECT_EQ(sent.body, std::string(20000, 'x'));
}

// Set-Cookie lines of the answer and the returned cookies they give.
struct SetCookieCase {
  const char* name;
  std::vector<std::string> headers;
  const char* returned;
};

void PrintTo(const SetCookieCase& c, std::ostream* os) {
  *os << c.name;
}

class SetCookieScan : public PageRequestTest, public ::testing::WithParamInterface<SetCookieCase> {};

TEST_P(SetCookieScan, CollectsCookiePairs) {
  const SetCookieCase& c = GetParam();
  LoopbackServer server(answer(LoopbackServer::okResponse(c.headers, "")));
  PageRequest r;
  // "stale" must be replaced rather than extended.
  r.returnedCookies = "stale";
  requestPage(Text(server.address("/")), r);
  EXPECT_EQ(r.returnedCookies.str(), c.returned);
}

// Pairs are joined by "; ". Attributes after the first ';' are dropped, and spaces are trimmed
// around a pair but kept inside it, as in "d = 4".
INSTANTIATE_TEST_SUITE_P(
    Cases, SetCookieScan,
    ::testing::Values(
        SetCookieCase{
            "AttributesAndPlainPair", {"Set-Cookie: a=1; Path=/; HttpOnly", "Set-Cookie: b=2"}, "a=1; b=2"},
        SetCookieCase{"PairTrimmed", {"Set-Cookie:   d = 4  ;x"}, "d = 4"},
        SetCookieCase{"None", {"X-Other: 1"}, ""},
        // "Set-Cookie" is searched case-sensitively...
        SetCookieCase{"LowerCaseLineIgnored", {"set-cookie: c=3"}, ""},
        // ...and a line naming it without "Set-Cookie:" adds an empty pair.
        SetCookieCase{"MentionWithoutColon", {"X-Set-Cookie-Note: hi", "Set-Cookie: f=6"}, "; f=6"}));

TEST_F(PageRequestTest, CallerCookiesAreSentOnceAndMergedWithTheReturnedOnes) {
  LoopbackServer server(
      answer(LoopbackServer::okResponse({"Set-Cookie: b=3; Path=/", "Set-Cookie: c=4"}, "")));
  PageRequest r;
  r.cookies = Text("a=1; b=2");
  r.extraHeaders = "X-A: 1";
  requestPage(Text(server.address("/")), r);

  ASSERT_EQ(server.requestCount(), 1u);
  const RecordedRequest sent = server.requests()[0];
  // Caller cookies go out as exactly one Cookie header, placed last.
  EXPECT_EQ(sent.headerCount("Cookie"), 1);
  EXPECT_EQ(sent.header("Cookie"), "a=1; b=2");
  EXPECT_EQ(sent.headerLines.back(), "Cookie: a=1; b=2");
  // After the call, cookies holds the answer's pairs first and then the caller's pairs whose names
  // the answer did not set: b=2 gives way to b=3. Here the returned pairs are expected joined by a
  // bare ';'.
  EXPECT_EQ(r.cookies->str(), "b=3; c=4; a=1");
  EXPECT_EQ(r.returnedCookies.str(), "b=3;c=4");
  // The Cookie line that was sent is also appended to extraHeaders.
  EXPECT_TRUE(r.extraHeaders.str().ends_with("\r\nCookie: a=1; b=2"));
}

TEST_F(PageRequestTest, CallerCookiesBypassTheAutomaticStoreBothWays) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target == "/store") return Reply{LoopbackServer::okResponse({"Set-Cookie: s=1"}, "")};
    return Reply{LoopbackServer::okResponse({"Set-Cookie: t=2"}, "")};
  });
  // Without caller cookies the answer's cookie goes into the store.
  requestPage(Text(server.address("/store")));
  // With caller cookies (even empty ones) only those are sent, and nothing is stored.
  PageRequest own;
  own.cookies = Text("a=1");
  requestPage(Text(server.address("/own")), own);
  PageRequest empty;
  // An empty caller value still counts as given: no Cookie header is sent (requests[2]) and the
  // store is bypassed.
  empty.cookies = Text("");
  requestPage(Text(server.address("/empty")), empty);
  // The store still holds only s=1.
  requestPage(Text(server.address("/after")));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].headerCount("Cookie"), 0);
  EXPECT_EQ(requests[1].headerCount("Cookie"), 1);
  EXPECT_EQ(requests[1].header("Cookie"), "a=1");
  EXPECT_EQ(requests[2].headerCount("Cookie"), 0);
  EXPECT_EQ(requests[3].headerCount("Cookie"), 1);
  EXPECT_EQ(requests[3].header("Cookie"), "s=1");
  EXPECT_EQ(own.cookies->str(), "t=2; a=1");
  // With empty caller cookies, only the answer's pair remains after merging.
  EXPECT_EQ(empty.cookies->str(), "t=2");
}

// Location lines and the redirect address.
struct LocationCase {
  const char* name;
  const char* statusLine;
  std::vector<std::string> headers;
  const char* before;  // redirectAddress on entry
  const char* after;   // expected; "{RAW}" stands for the raw header block
};

void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name;
}

class RedirectAddress : public PageRequestTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(RedirectAddress, TakesTheLastLocationElseTheRawBlock) {
  const LocationCase& c = GetParam();
  LoopbackServer server(answer(LoopbackServer::response(c.statusLine, c.headers, "body")));
  PageRequest r;
  // forbidRedirect keeps the transport from following the 302, so exactly one request reaches the
  // server.
  r.forbidRedirect = true;
  r.redirectAddress = c.before;
  const Bytes body = requestPage(Text(server.address("/")), r);
  EXPECT_EQ(body.str(), "body");
  EXPECT_EQ(server.requestCount(), 1u);
  // fill substitutes the record's own raw block for {RAW}.
  EXPECT_EQ(r.redirectAddress.str(), fill(c.after, {{"RAW", r.rawHeaders.str()}}));
}

// The value is trimmed. "Content-Location:" counts because it contains "Location:". With no match,
// an empty field takes the raw block while a non-empty one keeps its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectAddress,
    ::testing::Values(
        LocationCase{"Found",
                     "HTTP/1.1 302 Found",
                     {"Location: http://elsewhere.example/next"},
                     "",
                     "http://elsewhere.example/next"},
        LocationCase{"ValueTrimmed", "HTTP/1.1 302 Found", {"Location:   /spaced  "}, "", "/spaced"},
        // Any line holding "Location:" counts; the last one wins.
        LocationCase{"LastLineWins", "HTTP/1.1 200 OK", {"Location: /a", "Content-Location: /b"}, "", "/b"},
        LocationCase{"NoneGivesRawBlock", "HTTP/1.1 200 OK", {"X-A: 1"}, "", "{RAW}"},
        LocationCase{"NoneKeepsEarlierValue", "HTTP/1.1 200 OK", {"X-A: 1"}, "earlier", "earlier"}));

TEST_F(PageRequestTest, MovedPermanentlyIsFollowedWithTheFirstRequestsHeaders) {
  LoopbackServer target(answer(LoopbackServer::okResponse({"X-Target: 1"}, "final")));
  LoopbackServer first(answer(
      LoopbackServer::response("HTTP/1.1 301 Moved Permanently",
                               {"Location: http://" + target.hostPort(), "Set-Cookie: b=2"}, "moved")));
  const std::string address = first.address("/start?q=1#frag");
  PageRequest r;
  r.forbidRedirect = true;
  r.cookies = Text("a=1");

  // The routine follows the 301 itself even though forbidRedirect is set.
  const Bytes body = requestPage(Text(address), r);

  EXPECT_EQ(body.str(), "final");
  ASSERT_EQ(first.requestCount(), 1u);
  ASSERT_EQ(target.requestCount(), 1u);
  // The follow-up goes to the Location host but reuses the first request's path and query. It
  // keeps the original Referer, fragment included, and sends the first answer's cookie merged in
  // front of the caller's.
  EXPECT_EQ(target.requests()[0].raw,
            requestHead("GET /start?q=1 HTTP/1.1",
                        {"Host: " + target.hostPort(), "User-Agent: " + kAgent, "Referer: " + address,
                         "Accept: */*", "Accept-Language: zh-cn",
                         "Content-Type: application/x-www-form-urlencoded", "Cookie: b=2; a=1"}));
  EXPECT_EQ(r.cookies->str(), "b=2; a=1");
  // extraHeaders reflects the follow-up request, so its Cookie line is the merged one.
  EXPECT_EQ(r.extraHeaders.str(), "Referer: " + address + kDefaults + "\r\nCookie: b=2; a=1");
  EXPECT_EQ(r.rawHeaders.str(), "HTTP/1.1 200 OK\r\nX-Target: 1\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(r.redirectAddress, r.rawHeaders);
}

struct MovedCase {
  const char* statusLine;
  bool followed;
};

void PrintTo(const MovedCase& c, std::ostream* os) {
  *os << '"' << c.statusLine << '"';
}

class MovedRule : public PageRequestTest, public ::testing::WithParamInterface<MovedCase> {};

// A follow-up needs HTTP/1.1, status 301 and "moved" in the status line, in any case. When it is
// not followed, the first body is returned and redirectAddress takes the Location value.
TEST_P(MovedRule, FollowsOnlyHttp11Status301Moved) {
  const MovedCase& c = GetParam();
  LoopbackServer target(answer(LoopbackServer::okResponse("final")));
  const std::string location = "http://" + target.hostPort();
  LoopbackServer first(answer(LoopbackServer::response(c.statusLine, {"Location: " + location}, "first")));
  PageRequest r;
  r.forbidRedirect = true;
  const Bytes body = requestPage(Text(first.address("/x")), r);

  ASSERT_EQ(target.requestCount(), c.followed ? 1u : 0u);
  if (c.followed) {
    EXPECT_EQ(body.str(), "final");
    // The Location has no path, so the first request's path "/x" is used.
    EXPECT_EQ(target.requests()[0].target, "/x");
  } else {
    EXPECT_EQ(body.str(), "first");
    EXPECT_EQ(r.redirectAddress.str(), location);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedRule,
                         ::testing::Values(MovedCase{"HTTP/1.1 301 Moved Permanently", true},
                                           // The markers are matched without regard to case.
                                           MovedCase{"HTTP/1.1 301 moved", true},
                                           MovedCase{"HTTP/1.0 301 Moved Permanently", false},
                                           MovedCase{"HTTP/1.1 302 Moved Temporarily", false},
                                           MovedCase{"HTTP/1.1 301 Permanent Redirect", false}));

TEST_F(PageRequestTest, MovedPermanentlyFollowUpsAreBounded) {
  LoopbackServer server;
  const std::string location = "http://" + server.hostPort();
  server.setHandler(
      answer(LoopbackServer::response("HTTP/1.1 301 Moved Permanently", {"Location: " + location}, "loop")));
  PageRequest r;
  r.forbidRedirect = true;
  // The server answers every request with a 301 back to itself, so only the routine's limit ends
  // the chain.
  const Bytes body = requestPage(Text(server.address("/again")), r);
  // The first request and ten follow-ups; the last answer's body is returned.
  EXPECT_EQ(server.requestCount(), 11u);
  EXPECT_EQ(body.str(), "loop");
  EXPECT_EQ(r.redirectAddress.str(), location);
}

class TransportRedirects : public PageRequestTest, public ::testing::WithParamInterface<const char*> {};

// Without forbidRedirect the transport follows these statuses itself. Only the final head is
// recorded, and returnedCookies is empty because the final answer sets none.
TEST_P(TransportRedirects, AreFollowedAndOnlyTheFinalHeadersSeen) {
  const std::string status = GetParam();
  LoopbackServer server([status](const RecordedRequest& request) {
    if (request.target == "/b") return Reply{LoopbackServer::okResponse({"X-Final: 1"}, "final")};
    return Reply{
        LoopbackServer::response(status, {"Location: /b", "X-First: 1", "Set-Cookie: r=1"}, "first")};
  });
  PageRequest r;
  const Bytes body = requestPage(Text(server.address("/a")), r);

  EXPECT_EQ(body.str(), "final");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/b");
  EXPECT_EQ(r.rawHeaders.str(), "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(r.redirectAddress, r.rawHeaders);
  EXPECT_EQ(r.returnedCookies.str(), "");
  // The cookie set on the way went into the store and came along.
  EXPECT_EQ(requests[1].header("Cookie"), "r=1");
}

INSTANTIATE_TEST_SUITE_P(Statuses, TransportRedirects,
                         ::testing::Values("HTTP/1.1 301 Moved Permanently", "HTTP/1.1 302 Found",
                                           "HTTP/1.1 303 See Other", "HTTP/1.1 307 Temporary Redirect"));

// Where "utf-8" stands decides whether the body is converted to GBK.
struct CharsetCase {
  const char* name;
  // With markerAt n, n-1 filler bytes come first, so the marker starts at byte n.
  int markerAt;  // 1-based position of the body's marker; 0 for none
  const char* marker;
  std::vector<std::string> headers;
  bool converted;
};

void PrintTo(const CharsetCase& c, std::ostream* os) {
  *os << c.name;
}

class CharsetDecision : public PageRequestTest, public ::testing::WithParamInterface<CharsetCase> {};

TEST_P(CharsetDecision, ConvertsBodiesDeclaringUtf8) {
  const CharsetCase& c = GetParam();
  // 499 gives 498 'a's and the marker begins at byte 499, which is converted. 500 begins one byte
  // later and is not converted, unless a header names utf-8.
  const std::string prefix = c.markerAt > 0 ? std::string(c.markerAt - 1, 'a') + c.marker : "plain ";
  // U+4E2D: E4 B8 AD in UTF-8, D6 D0 in GBK.
  const std::string body = prefix + "\xE4\xB8\xAD";
  LoopbackServer server(answer(LoopbackServer::okResponse(c.headers, body)));
  const Bytes result = requestPage(Text(server.address("/")));
  EXPECT_EQ(result.str(), prefix + (c.converted ? "\xD6\xD0" : "\xE4\xB8\xAD"));
}

// The body search is case-sensitive ("UTF-8" alone does not count), but a header anywhere in the
// block counts in any case. A charset other than utf-8 leaves the body unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetDecision,
    ::testing::Values(
        CharsetCase{"AtFirstByte", 1, "utf-8", {}, true}, CharsetCase{"AtByte499", 499, "utf-8", {}, true},
        CharsetCase{"AtByte500", 500, "utf-8", {}, false},
        CharsetCase{"AtByte500WithHeader", 500, "utf-8", {"Content-Type: text/html; charset=UTF-8"}, true},
        CharsetCase{"HeaderOnlyAnyCase", 0, "", {"X-Charset: Utf-8"}, true},
        CharsetCase{"UpperCaseInBodyOnly", 10, "UTF-8", {}, false},
        CharsetCase{"NoMarker", 0, "", {"Content-Type: text/html; charset=gbk"}, false}));

// An answer whose header block has exactly `size` bytes.
std::string answerWithBlockOfSize(std::size_t size, const std::string& body) {
  std::vector<std::string> headers{"Set-Cookie: big=1", "Location: /loc",
                                   "Content-Type: text/html; charset=utf-8",
                                   "Content-Length: " + std::to_string(body.size())};
  const std::string status = "HTTP/1.1 200 OK";
  // The status line with its CRLF, plus the final blank line.
  std::size_t used = status.size() + 2 + 2;
  for (const auto& h : headers) used += h.size() + 2;
  const std::string padName = "X-Pad: ";
  // The pad line takes what is left. With a 3-byte body the fixed lines use 113 bytes, so size
  // 4999 gives 4999-113-7-2 = 4877 'p's. size must exceed used + 9, or the unsigned subtraction
  // wraps.
  headers.push_back(padName + std::string(size - used - padName.size() - 2, 'p'));
  return LoopbackServer::response(status, headers, body);
}

class HeaderBlockSize : public PageRequestTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(HeaderBlockSize, BlocksOf5000BytesOrMoreAreNotRead) {
  if (kelvora::testing::underWine()) GTEST_SKIP() << "Wine cuts header lines longer than about 4 KiB";
  const std::size_t size = GetParam();
  const std::string response = answerWithBlockOfSize(size, "\xE4\xB8\xAD");
  // Checks the construction itself before the request is made.
  ASSERT_EQ(response.find("\r\n\r\n") + 4, size);
  LoopbackServer server(answer(response));
  PageRequest r;
  const Bytes body = requestPage(Text(server.address("/")), r);
  // The limit includes the final blank line: 4999 bytes are read in full, while 5000 and more are
  // not.
  if (size < 5000) {
    EXPECT_EQ(r.rawHeaders.str(), response.substr(0, size));
    EXPECT_EQ(r.returnedCookies.str(), "big=1");
    EXPECT_EQ(r.redirectAddress.str(), "/loc");
    EXPECT_EQ(body.str(), "\xD6\xD0");
  } else {
    // Nothing of the block is seen: no cookies, no Location, no charset.
    EXPECT_EQ(r.rawHeaders.str(), kSpaces);
    EXPECT_EQ(r.returnedCookies.str(), "");
    EXPECT_EQ(r.redirectAddress.str(), kSpaces);
    // The charset header went unseen, so the body stays in UTF-8.
    EXPECT_EQ(body.str(), "\xE4\xB8\xAD");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeaderBlockSize, ::testing::Values(4999u, 5000u, 20000u));

// Addresses refused before anything is sent: no field changes.
class RefusedAddress : public PageRequestTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedAddress, ReturnsEmptyAndChangesNothing) {
  LoopbackServer server;
  // {W}: a port that would wrap round to the server's.
  const std::string address =
      fill(GetParam(), {{"P", std::to_string(server.port())}, {"W", std::to_string(server.port() + 65536)}});
  PageRequest r = filledRecord();
  const PageRequest before = r;
  const Bytes body = requestPage(Text(address), r);
  EXPECT_TRUE(body.empty());
  expectSameFields(r, before);
  // No connection reached the server, so the address was refused before connecting.
  EXPECT_EQ(server.settledConnectionCount(), 0);
}

// Rows cover CR, LF, tab, DEL and another control byte in the address, ports above 65535 or below
// zero, and a wrapping port. Where the port is out of range, the server's port sits in the path.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedAddress,
                         ::testing::Values("http://127.0.0.1:{P}/a\r\nX-Injected: 1",
                                           "http://127.0.0.1:{P}/a\nb", "http://127.0.0.1:{P}/a\tb",
                                           "http://127.0.0.1:{P}/\x7F", "http://127.0.0.1:{P}/\x01",
                                           "http://127.0.0.1:65536/", "http://127.0.0.1:70000/{P}",
                                           "http://127.0.0.1:-1/{P}", "http://127.0.0.1:{W}/"));

TEST_F(PageRequestTest, ProxyWithControlByteIsRefused) {
  LoopbackServer server;
  PageRequest r = filledRecord();
  r.proxy = Text("127.0.0.1:1\r\nX: 1");
  const PageRequest before = r;
  EXPECT_TRUE(requestPage(Text(server.address("/")), r).empty());
  expectSameFields(r, before);
  EXPECT_EQ(server.settledConnectionCount(), 0);
}

// A host text that would read as a user name in front of another host is
// refused by the address builder and behaves like a host that does not resolve.
TEST_F(PageRequestTest, HostTextCannotBecomeAnotherHost) {
  LoopbackServer server;
  PageRequest r;
  // The "x@" form puts text before the host.
  const Bytes body = requestPage(Text("http://x@127.0.0.1:" + std::to_string(server.port()) + "/"), r);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(server.settledConnectionCount(), 0);
  // Unlike a refused address, this gives the failure shape in the record.
  EXPECT_EQ(r.rawHeaders.str(), kSpaces);
}

// A port nothing listens on: a free port found by binding and closing.
int unusedPort() {
  LoopbackServer probe;
  // The probe closes when it goes out of scope, so the port is free only until something else
  // binds it.
  return probe.port();
}

TEST_F(PageRequestTest, UnansweredRequestGivesTheFailureShape) {
  const std::string address = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/p";
  PageRequest r;
  r.method = 1;
  r.postText = "x=1";
  r.cookies = Text("a = 1");
  r.returnedCookies = "stale";
  const Bytes body = requestPage(Text(address), r);

  EXPECT_TRUE(body.empty());
  EXPECT_EQ(r.rawHeaders.str(), kSpaces);
  EXPECT_EQ(r.redirectAddress.str(), kSpaces);
  EXPECT_EQ(r.returnedCookies.str(), "");
  // The caller's "a = 1" comes back as "a=1" even though no answer arrived, while the Cookie line
  // sent (next checks) keeps the spaces.
  EXPECT_EQ(r.cookies->str(), "a=1");
  // postText is still copied into postBytes, and extraHeaders is still completed.
  EXPECT_EQ(r.postBytes.str(), "x=1");
  EXPECT_EQ(r.extraHeaders.str(), "Referer: " + address + kDefaults + "\r\nCookie: a = 1");
}

TEST_F(PageRequestTest, SilentServerEndsByStallTimeout) {
  ScopedTransportSettings limits(testing::shortLimits());
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply{LoopbackServer::okResponse("late")};
    // The delay far exceeds the test limits, so only the stall limit can end the call.
    reply.delayMs = 60000;
    return reply;
  });
  PageRequest r;
  const Bytes body = requestPage(Text(server.address("/")), r);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(r.rawHeaders.str(), kSpaces);
  // Confirms that the request did arrive and that the failure came from waiting.
  EXPECT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(PageRequestTest, StallInsideTheBodyKeepsWhatWasRead) {
  ScopedTransportSettings limits(testing::shortLimits());
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  LoopbackServer server([head](const RecordedRequest&) {
    Reply reply{head + "partial"};
    // The connection stays open after "partial" with 93 of the 100 promised bytes missing, so the
    // stall limit ends the read.
    reply.holdOpenMs = 60000;
    return reply;
  });
  PageRequest r;
  const Bytes body = requestPage(Text(server.address("/")), r);
  // The bytes read before the stall are returned, and the head is kept.
  EXPECT_EQ(body.str(), "partial");
  EXPECT_EQ(r.rawHeaders.str(), head);
}

TEST_F(PageRequestTest, SlowButSteadyAnswerIsReadWhole) {
  TransportSettings limits = testing::shortLimits();
  limits.stallTimeoutMs = 1200;
  // WinINet reports the request as sent only once the whole head has come,
  // so there the connect limit also covers the dripped head: give it room,
  // as this row is about the stall limit.
  limits.connectTimeoutMs = 5000;
  ScopedTransportSettings scoped(limits);
  // About 160 bytes, one every 10 ms: longer in all than the stall limit, but
  // no header line takes more than a fifth of it.
  const std::string body(120, 'b');
  LoopbackServer server([body](const RecordedRequest&) {
    Reply reply{LoopbackServer::okResponse(body)};
    // The reply is sent one byte every 10 ms.
    reply.byteIntervalMs = 10;
    return reply;
  });
  EXPECT_EQ(requestPage(Text(server.address("/"))).str(), body);
}

TEST_F(PageRequestTest, EarlyCloseGivesTheFailureShape) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply;
    // The server closes without sending any answer.
    reply.closeEarly = true;
    return reply;
  });
  PageRequest r;
  EXPECT_TRUE(requestPage(Text(server.address("/")), r).empty());
  EXPECT_EQ(r.rawHeaders.str(), kSpaces);
  EXPECT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(PageRequestTest, RedirectsToOtherSchemesAreNotFollowed) {
  const std::string marker = "local file content 7f3a";
  const std::string path = ::testing::TempDir() + "kelvora_redirect_target.txt";
  // The file holds a marker that must never show up in a body.
  std::ofstream(path) << marker;
  LoopbackServer other;
  LoopbackServer server([&](const RecordedRequest& request) {
    const std::string location =
        request.target == "/file" ? "file://" + path : "ftp://" + other.hostPort() + "/x";
    return Reply{LoopbackServer::response("HTTP/1.1 302 Found", {"Location: " + location}, "")};
  });
  for (const char* target : {"/file", "/ftp"}) {
    SCOPED_TRACE(target);
    PageRequest r;
    const Bytes body = requestPage(Text(server.address(target)), r);
    // Neither the file nor the ftp address is fetched: the body lacks the marker and the 302 head
    // is the one recorded.
    EXPECT_EQ(body.str().find(marker), std::string::npos);
    EXPECT_TRUE(r.rawHeaders.str().starts_with("HTTP/1.1 302 Found\r\n"));
  }
  // The ftp target never gets a connection.
  EXPECT_EQ(other.settledConnectionCount(), 0);
  std::remove(path.c_str());
}

TEST_F(PageRequestTest, PlainHttpGoesThroughTheGivenProxy) {
  LoopbackServer proxy(answer(LoopbackServer::okResponse("from proxy")));
  PageRequest r;
  r.proxy = Text(proxy.hostPort());
  // Port 1 on loopback: a direct connection would be refused.
  const std::string address = "http://127.0.0.1:1/via?x=1";
  const Bytes body = requestPage(Text(address), r);
  EXPECT_EQ(body.str(), "from proxy");
  ASSERT_EQ(proxy.requestCount(), 1u);
  // Through the proxy, the request line carries the absolute address, while Host keeps the
  // original host and port.
  EXPECT_EQ(proxy.requests()[0].raw,
            requestHead("GET http://127.0.0.1:1/via?x=1 HTTP/1.1",
                        {"Host: 127.0.0.1:1", "User-Agent: " + kAgent, "Referer: " + address, "Accept: */*",
                         "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"}));
}

TEST_F(PageRequestTest, SecureAddressesBypassTheGivenProxy) {
  TransportSettings limits = testing::shortLimits();
  limits.connectTimeoutMs = 500;
  ScopedTransportSettings scoped(limits);
  LoopbackServer proxy;
  // Speaks no TLS: the handshake never completes, but the connection shows it was direct.
  LoopbackServer target;
  PageRequest r;
  r.proxy = Text(proxy.hostPort());
  // The target speaks no TLS, so the call fails with an empty body.
  EXPECT_TRUE(requestPage(Text("https://127.0.0.1:" + std::to_string(target.port()) + "/"), r).empty());
  EXPECT_EQ(proxy.settledConnectionCount(), 0);
  // The single connection went straight to the target, and none went to the proxy.
  EXPECT_EQ(target.settledConnectionCount(), 1);
  EXPECT_EQ(target.requestCount(), 0u);
}

TEST_F(PageRequestTest, EnvironmentProxyIsIgnored) {
  LoopbackServer proxy;
  LoopbackServer target(answer(LoopbackServer::okResponse("direct")));
  testing::ScopedEnv http("http_proxy", "http://" + proxy.hostPort());
  testing::ScopedEnv all("ALL_PROXY", "http://" + proxy.hostPort());
  // Both variables point at the proxy, yet the answer comes straight from the target.
  EXPECT_EQ(requestPage(Text(target.address("/"))).str(), "direct");
  EXPECT_EQ(proxy.settledConnectionCount(), 0);
  EXPECT_EQ(target.requestCount(), 1u);
}

}  // namespace
}  // namespace kelvora::web
