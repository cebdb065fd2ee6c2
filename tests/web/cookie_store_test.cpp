// A caller's cookie store: what it keeps, what it sends where, its bounds,
// and a site that floods every answer with cookies.
#include "web/cookie_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
using testing::WebTest;
using text::Text;

CookieTarget at(const char* host, const char* path = "/", bool secure = false) {
  return CookieTarget{secure, host, path};
}

// The names in a Cookie line's value, in order.
std::vector<std::string> namesIn(const std::string& header) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < header.size()) {
    auto end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    const std::string item = header.substr(start, end - start);
    names.push_back(item.substr(0, item.find('=')));
    start = end + 2;
  }
  return names;
}

TEST(CookieStoreLimits, AFullHostDropsTheCookieSetLongestAgo) {
  CookieStore store;
  for (int i = 0; i < 50; ++i) store.receive(at("a.test"), "c" + std::to_string(i) + "=v");
  // Setting c0 again makes it the newest; c1 is then the oldest.
  store.receive(at("a.test"), "c0=again");
  store.receive(at("a.test"), "c50=v");
  store.receive(at("a.test"), "c51=v");
  EXPECT_EQ(store.sizeForDomain("a.test"), CookieStore::kMaxPerHost);
  const std::vector<std::string> sent = namesIn(store.cookieHeader(at("a.test")));
  ASSERT_EQ(sent.size(), 50u);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "c1"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "c2"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "c0"), 1);
  EXPECT_EQ(sent.back(), "c51");
  // Another host is not touched by a full one.
  store.receive(at("b.test"), "b=1");
  EXPECT_EQ(store.sizeForDomain("b.test"), 1u);
  EXPECT_EQ(store.size(), 51u);
}

TEST(CookieStoreLimits, ACookieOfMoreThan4096BytesIsNotKept) {
  CookieStore store;
  const std::string attributes = "; Path=/";
  const std::string fits = "k=" + std::string(4096 - 2 - attributes.size(), 'v') + attributes;
  ASSERT_EQ(fits.size(), CookieStore::kMaxCookieBytes);
  store.receive(at("a.test"), fits);
  EXPECT_EQ(store.size(), 1u);
  store.receive(at("a.test"), "l=" + std::string(4096 - 2, 'v') + "x");
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(namesIn(store.cookieHeader(at("a.test"))), std::vector<std::string>{"k"});
}

TEST(CookieStoreLimits, AFullStoreDropsItsOldestCookie) {
  CookieStore store;
  for (int host = 0; host <= 60; ++host) {
    const std::string name = "h" + std::to_string(host) + ".test";
    for (int i = 0; i < 50; ++i) store.receive(at(name.c_str()), "c" + std::to_string(i) + "=v");
  }
  EXPECT_EQ(store.size(), CookieStore::kMaxCookies);
  // 61 hosts of 50: the 50 set first (all of the first host's) went.
  EXPECT_EQ(store.sizeForDomain("h0.test"), 0u);
  EXPECT_EQ(store.sizeForDomain("h1.test"), 50u);
  EXPECT_EQ(store.sizeForDomain("h60.test"), 50u);
}

struct MatchCase {
  const char* name;
  std::vector<std::pair<CookieTarget, std::string>> received;  // where from, Set-Cookie value
  CookieTarget to;
  std::string header;  // what goes out to `to`
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class CookieStoreMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CookieStoreMatch, SendsWhatAppliesToTheRequest) {
  CookieStore store;
  for (const auto& [from, value] : GetParam().received) store.receive(from, value);
  EXPECT_EQ(store.cookieHeader(GetParam().to), GetParam().header);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieStoreMatch,
    ::testing::Values(
        MatchCase{"HostOnlyNotToASubdomain", {{at("a.test"), "k=v"}}, at("x.a.test"), ""},
        MatchCase{"HostOnlyToTheHostInAnyCase", {{at("A.test"), " k = v "}}, at("a.TEST"), "k=v"},
        MatchCase{"DomainToASubdomain", {{at("a.test"), "k=v; Domain=.A.test"}}, at("x.a.test"), "k=v"},
        MatchCase{
            "DomainNotCoveringTheHostIgnored", {{at("a.test"), "k=v; Domain=b.test"}}, at("b.test"), ""},
        MatchCase{"SingleLabelDomainIgnored", {{at("a.test"), "k=v; Domain=test"}}, at("a.test"), ""},
        MatchCase{"AddressLiteralMatchesOnlyItself",
                  {{at("127.0.0.1"), "k=v; Domain=0.0.1"}, {at("127.0.0.1"), "m=w"}},
                  at("127.0.0.1"),
                  "m=w"},
        MatchCase{"DefaultPathIsTheDirectory",
                  {{at("a.test", "/d/page.htm?q=/x"), "k=v"}},
                  at("a.test", "/d/other.htm"),
                  "k=v"},
        MatchCase{
            "DefaultPathNotAbove", {{at("a.test", "/d/page.htm"), "k=v"}}, at("a.test", "/other.htm"), ""},
        MatchCase{
            "PathNotAPrefixOfAnotherSegment", {{at("a.test"), "k=v; Path=/d"}}, at("a.test", "/dd/x"), ""},
        MatchCase{"LongerPathsFirst",
                  {{at("a.test"), "short=1; Path=/"}, {at("a.test"), "long=2; Path=/d/e"}},
                  at("a.test", "/d/e/f"),
                  "long=2; short=1"},
        MatchCase{"SamePathInTheOrderSet",
                  {{at("a.test"), "b=1"}, {at("a.test"), "a=2"}, {at("a.test"), "b=3"}},
                  at("a.test"),
                  "a=2; b=3"},
        MatchCase{"SecureOnlyOverHttps", {{at("a.test"), "k=v; Secure"}}, at("a.test"), ""},
        MatchCase{"SecureOverHttps", {{at("a.test"), "k=v; Secure"}}, at("a.test", "/", true), "k=v"},
        MatchCase{
            "MaxAgeZeroRemoves", {{at("a.test"), "k=v"}, {at("a.test"), "k=; Max-Age=0"}}, at("a.test"), ""},
        MatchCase{"PastExpiryRemoves",
                  {{at("a.test"), "k=v"}, {at("a.test"), "k=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT"}},
                  at("a.test"),
                  ""},
        MatchCase{"MaxAgeWinsOverExpires",
                  {{at("a.test"), "k=v; expires=Thu, 01-Jan-1970 00:00:01 GMT; Max-Age=100"}},
                  at("a.test"),
                  "k=v"},
        MatchCase{"FutureExpiryKept",
                  {{at("a.test"), "k=v; Expires=soon; expires=Fri, 31 Dec 2100 23:59:59 GMT"}},
                  at("a.test"),
                  "k=v"},
        MatchCase{
            "NoNameOrNoEqualsIgnored", {{at("a.test"), "=v"}, {at("a.test"), "flag"}}, at("a.test"), ""},
        MatchCase{"ControlByteIgnored", {{at("a.test"), std::string("k=a\x01z")}}, at("a.test"), ""}));

struct DateCase {
  const char* text;
  long long seconds;  // -1: no date
};

TEST(CookieDate, IsReadTheForgivingWay) {
  const DateCase cases[] = {
      {"Thu, 01-Jan-1970 00:00:01 GMT", 1},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
      {"Wed Oct 21 07:28:00 2015", 1445412480},
      {"21 october 1999 7:8:9", 940489689},
      {"Wed, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Wed, 32 Oct 2015 07:28:00 GMT", -1},
      {"Wed, 21 Oct 2015 24:00:00 GMT", -1},
      {"Wed, 21 Oct 1600 07:28:00 GMT", -1},
      {"Wed, 21 Oct 2015", -1},
      {"", -1},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t seconds = -1;
    const bool parsed = parseCookieDate(c.text, seconds);
    EXPECT_EQ(parsed, c.seconds != -1);
    if (parsed) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

// --- on the wire -------------------------------------------------------------------

class CookieStoreFetches : public WebTest {};

// Both fetch routines read and fill the caller's store instead of the
// process's, which neither sees nor keeps anything of it.
TEST_F(CookieStoreFetches, BothRoutinesShareTheCallersStore) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target == "/frame") return Reply{LoopbackServer::okResponse({"Set-Cookie: f=1; Path=/"}, "")};
    return Reply{LoopbackServer::okResponse({"Set-Cookie: p=2; Path=/"}, "")};
  });
  auto store = std::make_shared<CookieStore>();
  FetchContext frame;
  frame.cookies = store;
  downloadUrl(Text(server.address("/frame")), frame);
  PageRequest page;
  FetchContext index;
  index.cookies = store;
  requestPage(Text(server.address("/index")), page, index);
  requestPage(Text(server.address("/again")), page, index);
  // Without a store of its own: the process's, still empty.
  downloadUrl(Text(server.address("/process")));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].headerCount("Cookie"), 0);
  EXPECT_EQ(requests[1].header("Cookie"), "f=1");
  EXPECT_EQ(requests[1].headerCount("Cookie"), 1);
  EXPECT_EQ(requests[2].header("Cookie"), "f=1; p=2");
  EXPECT_EQ(requests[3].headerCount("Cookie"), 0);
  EXPECT_EQ(store->size(), 2u);
}

// A site that sets 50 new cookies of about 4 KB on every answer: a lookup
// that starts from a store of its own sends and keeps the same amount
// whatever came before it, so a batch costs the same for each lookup.
TEST_F(CookieStoreFetches, AFloodCostsEveryLookupTheSame) {
  std::atomic<int> answers{0};
  LoopbackServer server([&answers](const RecordedRequest&) {
    // Names of one length, so that every lookup's requests are alike byte for byte.
    std::string tag = std::to_string(1000 + answers++);
    std::vector<std::string> headers;
    for (int i = 0; i < 50; ++i) {
      headers.push_back("Set-Cookie: n" + tag + "_" + std::to_string(i) + "=" + std::string(3900, 'v') +
                        "; Path=/");
    }
    return Reply{LoopbackServer::okResponse(headers, "page")};
  });
  constexpr int kLookups = 6;
  std::vector<std::size_t> cookieBytes;
  for (int lookup = 0; lookup < kLookups; ++lookup) {
    SCOPED_TRACE(lookup);
    auto store = std::make_shared<CookieStore>();
    FetchContext frame;
    frame.cookies = store;
    EXPECT_EQ(downloadUrl(Text(server.address("/iframe.aspx?url=1")), frame).str(), "page");
    PageRequest page;
    FetchContext index;
    index.cookies = store;
    EXPECT_EQ(requestPage(Text(server.address("/l/frmleftdown.htm")), page, index).str(), "page");
    EXPECT_EQ(store->size(), CookieStore::kMaxPerHost);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(2 * (lookup + 1)));
    const RecordedRequest& first = requests[requests.size() - 2];
    const RecordedRequest& second = requests.back();
    EXPECT_EQ(first.headerCount("Cookie"), 0);
    // The index request carries exactly the frame answer's 50 cookies.
    ASSERT_EQ(second.headerCount("Cookie"), 1);
    const std::vector<std::string> names = namesIn(*second.header("Cookie"));
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), "n" + std::to_string(1000 + 2 * lookup) + "_0");
    cookieBytes.push_back(first.raw.size() + second.raw.size());
  }
  for (const std::size_t bytes : cookieBytes) EXPECT_EQ(bytes, cookieBytes.front());

  // One store for all of them stays within its bounds as well.
  auto shared = std::make_shared<CookieStore>();
  for (int i = 0; i < kLookups; ++i) {
    FetchContext context;
    context.cookies = shared;
    downloadUrl(Text(server.address("/iframe.aspx?url=1")), context);
    EXPECT_EQ(shared->size(), CookieStore::kMaxPerHost);
  }
}

}  // namespace
}  // namespace kelvora::web
