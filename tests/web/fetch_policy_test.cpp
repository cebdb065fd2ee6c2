// The one policy every transport obeys: its built-in limits, the address
// rules of the plain download, and the budget of a single fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_server.h"
#include "text/text.h"
#include "web/download.h"
#include "web/page_request.h"
#include "web/transport.h"
#include "web_test_util.h"

namespace kelvora::web {
namespace {

using kelvora::testing::LoopbackServer;
using text::Bytes;
using text::Text;

// Changing a built-in limit is a decision: each value is the one the tool's
// design states.
TEST(FetchPolicy, BuiltInLimitsAreTheDesignedValues) {
  const TransportSettings defaults;
  struct Row {
    const char* name;
    long long value;
    long long expected;
  };
  const Row rows[] = {
      {"connect limit (ms)", defaults.connectTimeoutMs, 15000},
      {"stall limit (ms)", defaults.stallTimeoutMs, 30000},
      {"whole-fetch deadline (ms)", defaults.deadlineMs, 60000},
      {"redirects per fetch", defaults.maxRedirects, 10},
      {"body cap (bytes)", static_cast<long long>(defaults.maxBody), 64LL * 1024 * 1024},
      {"body cap constant (bytes)", static_cast<long long>(kMaxBody), 64LL * 1024 * 1024},
      {"raw header block (bytes)", static_cast<long long>(kMaxRawHeaderBlock), 5000},
      {"download host (bytes)", static_cast<long long>(kMaxHost), 256},
      {"download path and query (bytes)", static_cast<long long>(kMaxPathAndQuery), 2048},
      {"download user name or password (bytes)", static_cast<long long>(kMaxCredential), 128},
      {"poll slice (ms)", kPollSliceMs, 50},
  };
  for (const Row& row : rows) EXPECT_EQ(row.value, row.expected) << row.name;
  EXPECT_TRUE(defaults.caFile.empty()) << "the system's certificates by default";
  // The live settings start out as the defaults.
  const TransportSettings live = transportSettings();
  EXPECT_EQ(live.connectTimeoutMs, 15000);
  EXPECT_EQ(live.stallTimeoutMs, 30000);
  EXPECT_EQ(live.deadlineMs, 60000);
  EXPECT_EQ(live.maxRedirects, 10);
  EXPECT_EQ(live.maxBody, kMaxBody);
}

struct LimitCase {
  const char* name;
  std::string address;
  bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadAddressRule : public ::testing::TestWithParam<LimitCase> {};

// The plain download's address rules, as a pure function both backends answer to.
TEST_P(DownloadAddressRule, DecideWhetherAnAddressMayBeFetched) {
  const std::optional<AddressParts> parts = splitAddress(GetParam().address);
  EXPECT_EQ(parts.has_value() && withinDownloadLimits(*parts), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadAddressRule,
    ::testing::Values(
        LimitCase{"Http", "http://h.test/a?b", true}, LimitCase{"Https", "HTTPS://h.test/", true},
        LimitCase{"Ftp", "ftp://h.test/a", false}, LimitCase{"NoScheme", "h.test/a", false},
        LimitCase{"Host256", "http://" + std::string(256, 'h') + "/", true},
        LimitCase{"Host257", "http://" + std::string(257, 'h') + "/", false},
        LimitCase{"EmptyHost", "http:///a", false},
        LimitCase{"PathAndQuery2048", "http://h/" + std::string(2043, 'p') + "?qqq", true},
        LimitCase{"PathAndQuery2049", "http://h/" + std::string(2044, 'p') + "?qqq", false},
        LimitCase{"User128", "http://" + std::string(128, 'u') + "@h/", true},
        LimitCase{"User129", "http://" + std::string(129, 'u') + "@h/", false},
        LimitCase{"Password128", "http://u:" + std::string(128, 'p') + "@h/", true},
        LimitCase{"Password129", "http://u:" + std::string(129, 'p') + "@h/", false},
        LimitCase{"Port65535", "http://h:65535/", true}, LimitCase{"Port65536", "http://h:65536/", false},
        LimitCase{"PortWrappingTo80", "http://h:4294967376/", false},
        LimitCase{"PortZero", "http://h:0/", false}, LimitCase{"PortNotANumber", "http://h:8o/", false},
        LimitCase{"Ipv6LiteralWithPort", "http://[::1]:81/", true},
        LimitCase{"FragmentNotCounted", "http://h/" + std::string(2047, 'p') + "#" + std::string(100, 'f'),
                  true}));

TEST(FetchPolicy, SplitsTheAddressIntoItsParts) {
  const std::optional<AddressParts> parts = splitAddress("HtTp://us:pw@Host.test:8080/a/b?c=d#e");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->scheme, "http");
  EXPECT_EQ(parts->user, "us");
  EXPECT_EQ(parts->password, "pw");
  EXPECT_EQ(parts->host, "Host.test");
  EXPECT_EQ(parts->port, 8080);
  EXPECT_EQ(parts->pathAndQuery, "/a/b?c=d");
}

TEST(FetchPolicy, HeaderNamesMatchOnlyBeforeAColon) {
  EXPECT_TRUE(namesHeader("accept: */*", "Accept"));
  EXPECT_TRUE(namesHeader("ACCEPT:", "Accept"));
  EXPECT_FALSE(namesHeader("Accept;", "Accept"));
  EXPECT_FALSE(namesHeader("Accept-Language: zh", "Accept"));
  EXPECT_FALSE(namesHeader("Accept", "Accept"));
}

TEST(FetchPolicy, AnAgentThatCouldEndItsLineIsNotSent) {
  EXPECT_EQ(sendableAgent("A/1 (x)"), std::optional<std::string>("A/1 (x)"));
  EXPECT_EQ(sendableAgent(""), std::nullopt);
  EXPECT_EQ(sendableAgent("A\r\nX: 1"), std::nullopt);
  EXPECT_EQ(sendableAgent("A\x7F"), std::nullopt);
}

// A proxy or a site named "HOST[:PORT]", as the command line takes them.
TEST(FetchPolicy, HostAndPortFollowThePortRule) {
  struct Row {
    const char* text;
    bool portRequired;
    bool accepted;
  };
  const Row rows[] = {{"h.test", false, true},       {"h.test", true, false},
                      {"h.test:1", true, true},      {"h.test:65535", true, true},
                      {"h.test:65536", true, false}, {"h.test:0", true, false},
                      {"h.test:", false, false},     {"h.test:4294967376", true, false},
                      {"h.test:8o", true, false},    {"h.test:080", true, true},
                      {"[::1]", false, true},        {"[::1]:81", true, true},
                      {"[::1]:", false, false},      {"[]", false, false},
                      {"[::1]x", false, false},      {"::1", false, false},
                      {":80", true, false},          {"h test:80", true, false},
                      {"h\x7f:80", true, false},     {"h\t:80", true, false},
                      {"u@h:80", true, false},       {"h/x:80", true, false},
                      {"h\\x:80", true, false},      {"h?:80", true, false},
                      {"h#:80", true, false},        {"\xE4\xB8\xAD.test:80", true, true}};
  for (const Row& row : rows) {
    EXPECT_EQ(isHostAndPort(row.text, row.portRequired), row.accepted)
        << '"' << row.text << "\" port required: " << row.portRequired;
  }
}

struct ReferenceCase {
  const char* reference;
  const char* resolved;
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
  *os << '"' << c.reference << '"';
}

class RedirectReference : public ::testing::TestWithParam<ReferenceCase> {};

// Where a Location value leads from http://h.test:81/a/b/c?q=1, as every
// transport follows it.
TEST_P(RedirectReference, ResolvesAgainstTheAddressItCameFrom) {
  EXPECT_EQ(resolveReference("http://h.test:81/a/b/c?q=1", GetParam().reference), GetParam().resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectReference,
    ::testing::Values(
        ReferenceCase{"https://o.test/x/../y?z#f", "https://o.test/y?z"},
        ReferenceCase{"HTTP://O.test", "HTTP://O.test"}, ReferenceCase{"ftp://o.test/x", "ftp://o.test/x"},
        ReferenceCase{"file:///etc/passwd", "file:///etc/passwd"},
        ReferenceCase{"mailto:a@o.test", "mailto:a@o.test"},
        ReferenceCase{"//o.test/p/./q", "http://o.test/p/q"}, ReferenceCase{"/x", "http://h.test:81/x"},
        ReferenceCase{"/x/../../y", "http://h.test:81/y"}, ReferenceCase{"d", "http://h.test:81/a/b/d"},
        ReferenceCase{"../d?e", "http://h.test:81/a/d?e"}, ReferenceCase{"./", "http://h.test:81/a/b/"},
        ReferenceCase{"?r=2", "http://h.test:81/a/b/c?r=2"}, ReferenceCase{"", "http://h.test:81/a/b/c?q=1"},
        ReferenceCase{"#only", "http://h.test:81/a/b/c?q=1"}, ReferenceCase{"x:y/z", "x:y/z"},
        ReferenceCase{"p/x:y", "http://h.test:81/a/b/p/x:y"}));

TEST(FetchPolicy, DotSegmentsGoFromAPath) {
  const std::pair<const char*, const char*> rows[] = {{"/a/b/c/./../../g", "/a/g"},
                                                      {"mid/content=5/../6", "mid/6"},
                                                      {"/..", "/"},
                                                      {"/a/..", "/"},
                                                      {"/a/.", "/a/"},
                                                      {"/a//b", "/a//b"},
                                                      {"", ""},
                                                      {"/a/b", "/a/b"}};
  for (const auto& [path, expected] : rows) EXPECT_EQ(withoutDotSegments(path), expected) << path;
}

// --- the budget of one fetch ----------------------------------------------------

TransportSettings capped(std::size_t maxBody) {
  TransportSettings settings;
  settings.maxBody = maxBody;
  return settings;
}

TEST(FetchBudgetTest, KeepsABodyUpToTheCapAndNothingPastIt) {
  FetchBudget budget(capped(10), nullptr);
  Bytes body;
  EXPECT_TRUE(budget.receive(body, "12345"));
  EXPECT_TRUE(budget.receive(body, "67890"));
  EXPECT_EQ(body.size(), 10u);
  EXPECT_FALSE(budget.ended());
  EXPECT_FALSE(budget.receive(body, "x"));
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(budget.report().outcome, FetchOutcome::tooLarge);
}

TEST(FetchBudgetTest, AnAnnouncedLengthAboveTheCapFailsWithoutReserving) {
  {
    FetchBudget budget(capped(100), nullptr);
    Bytes body;
    EXPECT_TRUE(budget.announce(body, 100));
    EXPECT_GE(body.capacity(), 100u);
  }
  {
    FetchBudget budget(TransportSettings(), nullptr);
    Bytes body;
    // Reserving this would end the process; it must be refused first.
    EXPECT_FALSE(budget.announce(body, 1000000000000ULL));
    EXPECT_LT(body.capacity(), 1024u);
    EXPECT_EQ(budget.report().outcome, FetchOutcome::tooLarge);
  }
}

TEST(FetchBudgetTest, CountsRedirectsAcrossWhoeverFollowsThem) {
  TransportSettings settings;
  settings.maxRedirects = 3;
  FetchBudget budget(settings, nullptr);
  EXPECT_EQ(budget.redirectsLeft(), 3);
  EXPECT_TRUE(budget.takeRedirect());
  EXPECT_TRUE(budget.takeRedirect());
  EXPECT_EQ(budget.redirectsLeft(), 1);
  EXPECT_TRUE(budget.takeRedirect());
  EXPECT_FALSE(budget.takeRedirect());
  EXPECT_EQ(budget.redirectsLeft(), 0);
  EXPECT_EQ(budget.report().outcome, FetchOutcome::refused);
}

TEST(FetchBudgetTest, TheFirstReasonAFetchEndsForIsTheOneReported) {
  FetchBudget budget(TransportSettings(), nullptr);
  EXPECT_EQ(budget.report().outcome, FetchOutcome::ok);
  budget.end(FetchOutcome::ok);
  EXPECT_FALSE(budget.ended());
  budget.end(FetchOutcome::timeout);
  budget.end(FetchOutcome::unreachable);
  EXPECT_EQ(budget.report().outcome, FetchOutcome::timeout);
}

TEST(FetchBudgetTest, ExpiresOnCancellationAndOnTheDeadline) {
  Cancellation cancel;
  FetchBudget running(TransportSettings(), &cancel);
  EXPECT_EQ(running.expired(), std::nullopt);
  EXPECT_GE(running.slice().count(), 1);
  EXPECT_LE(running.slice().count(), kPollSliceMs);
  cancel.cancel();
  EXPECT_EQ(running.expired(), FetchOutcome::cancelled);

  TransportSettings none;
  none.deadlineMs = 0;
  FetchBudget late(none, nullptr);
  EXPECT_EQ(late.expired(), FetchOutcome::timeout);
}

// Which time limit applies, read from a clock the test moves by hand: the
// connect limit until the request is out, then the stall limit from the last
// sign of life, and the deadline over both.
struct TimeLimitCase {
  const char* name;
  int connectMs;
  int stallMs;
  std::optional<int> sentAt;    // when requestSent() is called, if at all
  std::vector<int> activityAt;  // when activity() is called
  int at;                       // when expired() and slice() are asked
  std::optional<FetchOutcome> expected;
  int sliceMs;  // slice() at `at` while the fetch may go on
};

void PrintTo(const TimeLimitCase& c, std::ostream* os) {
  *os << c.name;
}

class BudgetTimeLimits : public ::testing::TestWithParam<TimeLimitCase> {};

TEST_P(BudgetTimeLimits, ApplyInTurn) {
  const TimeLimitCase& c = GetParam();
  TransportSettings settings;
  settings.connectTimeoutMs = c.connectMs;
  settings.stallTimeoutMs = c.stallMs;
  settings.deadlineMs = 5000;
  // Any starting point will do; the budget only measures differences.
  FetchBudget::Clock::time_point now = FetchBudget::Clock::time_point() + std::chrono::hours(1);
  const FetchBudget::Clock::time_point start = now;
  FetchBudget budget(settings, nullptr, [&now] { return now; });
  auto moveTo = [&](int ms) { now = start + std::chrono::milliseconds(ms); };

  std::vector<std::pair<int, bool>> events;  // (time, is the request going out)
  if (c.sentAt) events.emplace_back(*c.sentAt, true);
  for (const int t : c.activityAt) events.emplace_back(t, false);
  std::sort(events.begin(), events.end());
  for (const auto& [t, sent] : events) {
    moveTo(t);
    ASSERT_EQ(budget.expired(), std::nullopt) << "already expired at " << t << " ms";
    if (sent) {
      budget.requestSent();
    } else {
      budget.activity();
    }
  }
  moveTo(c.at);
  EXPECT_EQ(budget.expired(), c.expected);
  if (!c.expected) {
    EXPECT_EQ(budget.slice().count(), c.sliceMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BudgetTimeLimits,
    ::testing::Values(
        // Connect 100 ms, stall 1,000 ms.
        TimeLimitCase{"connect limit not yet reached", 100, 1000, {}, {}, 99, std::nullopt, 1},
        TimeLimitCase{"connect limit reached", 100, 1000, {}, {}, 100, FetchOutcome::timeout, 0},
        TimeLimitCase{"slice ends at the connect limit", 100, 1000, {}, {}, 70, std::nullopt, 30},
        TimeLimitCase{"stall limit, not connect limit, once the request is out",
                      100,
                      1000,
                      50,
                      {},
                      1049,
                      std::nullopt,
                      1},
        TimeLimitCase{"stall limit reached", 100, 1000, 50, {}, 1050, FetchOutcome::timeout, 0},
        TimeLimitCase{
            "slice is the poll slice far from a limit", 100, 1000, 50, {}, 500, std::nullopt, kPollSliceMs},
        TimeLimitCase{"activity restarts the stall clock", 100, 1000, 50, {900}, 1899, std::nullopt, 1},
        TimeLimitCase{
            "stall limit from the last activity", 100, 1000, 50, {900}, 1900, FetchOutcome::timeout, 0},
        // Connect 1,000 ms, stall 100 ms: the shorter stall limit waits for the request.
        TimeLimitCase{"stall limit not before the request is out", 1000, 100, {}, {}, 999, std::nullopt, 1},
        TimeLimitCase{"connect limit still applies without a request",
                      1000,
                      100,
                      {},
                      {},
                      1000,
                      FetchOutcome::timeout,
                      0},
        TimeLimitCase{"short stall limit not yet reached", 1000, 100, 50, {}, 149, std::nullopt, 1},
        TimeLimitCase{"short stall limit reached", 1000, 100, 50, {}, 150, FetchOutcome::timeout, 0},
        // The deadline ends a fetch that keeps showing signs of life.
        TimeLimitCase{"deadline not yet reached",
                      100,
                      1000,
                      0,
                      {800, 1600, 2400, 3200, 4000, 4800},
                      4999,
                      std::nullopt,
                      1},
        TimeLimitCase{"deadline reached",
                      100,
                      1000,
                      0,
                      {800, 1600, 2400, 3200, 4000, 4800},
                      5000,
                      FetchOutcome::timeout,
                      0},
        TimeLimitCase{"slice ends at the deadline",
                      100,
                      1000,
                      0,
                      {800, 1600, 2400, 3200, 4000, 4800},
                      4980,
                      std::nullopt,
                      20}));

// --- what reaches the wire -----------------------------------------------------------

class RequestTarget : public testing::WebTest {};

// Percent escapes go out as the address writes them, on both routines.
TEST_F(RequestTarget, IsSentAsTheAddressWritesIt) {
  LoopbackServer server;
  const std::string target = "/A%4Ab/%7e?q=%4A&r=%2f";
  PageRequest request;
  requestPage(Text(server.address(target)), request);
  downloadUrl(Text(server.address(target)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, target);
  EXPECT_EQ(requests[1].target, target);
}

}  // namespace
}  // namespace kelvora::web
