// The lesson lookup end to end against a loopback stand-in for the site.
#include "app/lesson_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/fixed_text.h"
#include "support/fake_site.h"

namespace kelvora::app {
namespace {

using kelvora::testing::FakeSite;
using kelvora::testing::framePageBody;
using kelvora::testing::gbkOf;
using kelvora::testing::indexPageBody;
using kelvora::testing::LoopbackServer;
using ::testing::ElementsAre;
using text::Text;

Settings siteAt(const std::string& host) {
  return {Text(host), Text("http://127.0.0.1/contact"), std::nullopt};
}

// Runs a lookup and counts how often the hook ran and how many requests the
// site had seen when it did.
struct HookedLookup {
  LookupOutcome outcome;
  int hookRuns = 0;
  std::size_t requestsAtHook = 99;
};

HookedLookup lookUp(const FakeSite& site, const std::string& address) {
  HookedLookup run;
  run.outcome = lookUpLesson(Text(address), siteAt(site.host()), [&] {
    ++run.hookRuns;
    run.requestsAtHook = site.requestCount();
  });
  return run;
}

TEST(LessonLookup, FillsTheLessonFromGbkPagesAndRequestsBothPages) {
  FakeSite site;
  site.serveLesson("123", "/lessons/a/b",
                   {gbkOf("面向对象编程"), gbkOf("王老师"), gbkOf("第三格不用"), gbkOf("类与继承的入门")});

  const HookedLookup run = lookUp(site, "http://www.site.test/show.aspx?id=123");

  ASSERT_EQ(run.outcome.result, LookupResult::found);
  const Lesson& lesson = run.outcome.lesson;
  EXPECT_EQ(lesson.lessonId, Text("123"));
  EXPECT_EQ(lesson.topic, gbk("面向对象编程"));
  EXPECT_EQ(lesson.lecturer, gbk("王老师"));
  EXPECT_EQ(lesson.description, gbk("类与继承的入门"));
  EXPECT_EQ(lesson.video, Text(site.address("/lessons/a/b/000.asf")));
  EXPECT_EQ(lesson.vga, Text(site.address("/lessons/a/b/Screen.vga")));
  EXPECT_THAT(site.targets(), ElementsAre("/iframe.aspx?url=123", "/lessons/a/b/frmleftdown.htm"));
  EXPECT_EQ(run.hookRuns, 1);
  EXPECT_EQ(run.requestsAtHook, 0u);
  for (const auto& request : site.requests()) EXPECT_EQ(request.method, "GET");
}

TEST(LessonLookup, TakesTheIdFromTheFirstIdKeyToTheEndOfTheAddress) {
  struct Case {
    std::string address;
    std::string lessonId;
  };
  const Case cases[] = {
      {"http://www.site.test/show.aspx?id=123", "123"},
      {"http://www.site.test/show.aspx?ID=123", "123"},
      {"http://www.site.test/show.aspx?Id=123&p=2", "123&p=2"},
      {"http://www.site.test/show.aspx?vid=77&id=5", "77&id=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    FakeSite site;
    site.serveLesson(c.lessonId, "/l", {"T"});
    const HookedLookup run = lookUp(site, c.address);
    EXPECT_EQ(run.outcome.result, LookupResult::found);
    EXPECT_EQ(run.outcome.lesson.lessonId, Text(c.lessonId));
    EXPECT_EQ(run.outcome.lesson.topic, Text("T"));
    ASSERT_FALSE(site.requests().empty());
    EXPECT_EQ(site.requests().front().target, "/iframe.aspx?url=" + c.lessonId);
  }
}

TEST(LessonLookup, AnAddressWithoutAnIdRequestsNothing) {
  const std::string addresses[] = {"", "http://www.site.test/show.aspx?page=1",
                                   "http://www.site.test/show.aspx?id="};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    FakeSite site;
    site.serveLesson("1", "/l", {"T"});
    const HookedLookup run = lookUp(site, address);
    EXPECT_EQ(run.outcome.result, LookupResult::badAddress);
    EXPECT_EQ(run.hookRuns, 0);
    EXPECT_EQ(site.requestCount(), 0u);
    EXPECT_EQ(failureText(run.outcome), gbk("网址似乎有误"));
  }
}

TEST(LessonLookup, AnIndexPageDeclaringUtf8IsReadAsGbk) {
  FakeSite site;
  site.serveOk("/iframe.aspx?url=9", framePageBody(site.address("/u")));
  site.serve("/u/frmleftdown.htm",
             LoopbackServer::okResponse({"Content-Type: text/html; charset=utf-8"},
                                        indexPageBody({"数据结构", "李老师", "x", "链表与树"})));

  const HookedLookup run = lookUp(site, "http://www.site.test/?id=9");

  ASSERT_EQ(run.outcome.result, LookupResult::found);
  EXPECT_EQ(run.outcome.lesson.topic, gbk("数据结构"));
  EXPECT_EQ(run.outcome.lesson.lecturer, gbk("李老师"));
  EXPECT_EQ(run.outcome.lesson.description, gbk("链表与树"));
}

TEST(LessonLookup, CellLinesFillTheBoxesTheyReach) {
  struct Case {
    std::string name;
    std::string indexResponse;  // empty: the index page is missing (404)
    std::string topic, lecturer, description;
  };
  const Case cases[] = {
      // Two cells on one line count as one, from the first opening tag to the last closing tag.
      {"two cells on a line",
       LoopbackServer::okResponse("<tr><td >A</td><td >B</td></tr>\r\n<td >L</td>\r\n"), "A</td><td >B", "L",
       ""},
      {"one cell line", LoopbackServer::okResponse(indexPageBody({"Only"})), "Only", "", ""},
      {"three cell lines", LoopbackServer::okResponse(indexPageBody({"1", "2", "3"})), "1", "2", ""},
      {"missing index page", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.serveOk("/iframe.aspx?url=4", framePageBody(site.address("/x/y")));
    if (!c.indexResponse.empty()) site.serve("/x/y/frmleftdown.htm", c.indexResponse);

    const HookedLookup run = lookUp(site, "http://www.site.test/?id=4");

    ASSERT_EQ(run.outcome.result, LookupResult::found);
    EXPECT_EQ(run.outcome.lesson.topic, Text(c.topic));
    EXPECT_EQ(run.outcome.lesson.lecturer, Text(c.lecturer));
    EXPECT_EQ(run.outcome.lesson.description, Text(c.description));
    EXPECT_EQ(run.outcome.lesson.video, Text(site.address("/x/y/000.asf")));
    EXPECT_EQ(run.outcome.lesson.vga, Text(site.address("/x/y/Screen.vga")));
  }
}

TEST(LessonLookup, CookiesSetByTheFramePageReachTheIndexRequest) {
  FakeSite site;
  site.serve("/iframe.aspx?url=c1", LoopbackServer::okResponse({"Set-Cookie: lessonsession=k7q2; path=/"},
                                                               framePageBody(site.address("/c"))));
  site.serveOk("/c/frmleftdown.htm", indexPageBody({"T"}));

  const HookedLookup run = lookUp(site, "http://www.site.test/?id=c1");

  ASSERT_EQ(run.outcome.result, LookupResult::found);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/c/frmleftdown.htm");
  const auto cookie = requests[1].header("Cookie");
  ASSERT_TRUE(cookie.has_value());
  EXPECT_NE(cookie->find("lessonsession=k7q2"), std::string::npos) << *cookie;
}

// The companion's lookups each start from a store of their own: the frame
// page's cookie reaches that lookup's index request and no other lookup.
TEST(LessonLookup, ALookupWithAStoreOfItsOwnKeepsItsCookiesToItself) {
  FakeSite site;
  site.serve("/iframe.aspx?url=c2",
             LoopbackServer::okResponse({"Set-Cookie: own=s1; path=/"}, framePageBody(site.address("/c"))));
  site.serveOk("/c/frmleftdown.htm", indexPageBody({"T"}));
  Settings settings = siteAt(site.host());
  settings.cookieStorePerLookup = true;

  const LookupOutcome first = lookUpLesson(Text("http://www.site.test/?id=c2"), settings);
  const LookupOutcome second = lookUpLesson(Text("http://www.site.test/?id=c2"), settings);

  ASSERT_EQ(first.result, LookupResult::found);
  ASSERT_EQ(second.result, LookupResult::found);
  ASSERT_NE(first.cookies, nullptr);
  ASSERT_NE(second.cookies, nullptr);
  EXPECT_NE(first.cookies, second.cookies);
  EXPECT_EQ(first.cookies->size(), 1u);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const std::size_t frame : {0u, 2u}) EXPECT_EQ(requests[frame].headerCount("Cookie"), 0) << frame;
  for (const std::size_t index : {1u, 3u}) EXPECT_EQ(requests[index].header("Cookie"), "own=s1") << index;

  // The window's lookups share the process's store and hand none back.
  settings.cookieStorePerLookup = false;
  EXPECT_EQ(lookUpLesson(Text("http://www.site.test/?id=c2"), settings).cookies, nullptr);
}

// The companion's --timeout reaches the lookup's fetches: a frame page that
// takes about 3 s to arrive, a byte at a time, ends as a timeout under a
// deadline of 200 ms (without it the page arrives whole and holds no folder).
TEST(LessonLookup, TheDeadlineOfTheSettingsEndsASlowFetch) {
  LoopbackServer site([](const kelvora::testing::RecordedRequest&) {
    kelvora::testing::Reply reply{LoopbackServer::okResponse(std::string(300, 'd'))};
    reply.byteIntervalMs = 10;
    return reply;
  });
  Settings settings = siteAt(site.hostPort());
  settings.deadlineMs = 200;
  const LookupOutcome outcome = lookUpLesson(Text("http://www.site.test/?id=slow"), settings);
  EXPECT_EQ(outcome.result, LookupResult::timeout);
  EXPECT_EQ(site.requestCount(), 1u);
}

TEST(LessonLookup, AFramePageWithoutAUsableRedirectFailsTheLookup) {
  struct Case {
    std::string name;
    // The frame page's response, given the site; empty: missing (404, empty body).
    std::function<std::string(const FakeSite&)> frameResponse;
    LookupResult result;
    std::string text;
  };
  const std::string noFolder = "获取失败：页面中没有找到课程地址";
  const Case cases[] = {
      {"404 with an empty body", [](const FakeSite&) { return std::string(); }, LookupResult::httpStatus,
       "获取失败：服务器返回 404"},
      {"script lines ending in LF alone",
       [](const FakeSite& site) {
         return LoopbackServer::okResponse(framePageBody(site.address("/l"), "\n"));
       },
       LookupResult::noFolder, noFolder},
      {"no script at all",
       [](const FakeSite&) { return LoopbackServer::okResponse("<html><body>gone</body></html>\r\n"); },
       LookupResult::noFolder, noFolder},
      {"script naming an empty folder",
       [](const FakeSite&) {
         return LoopbackServer::okResponse("<script>window.location.href='/index.htm';</script>\r\n");
       },
       LookupResult::noFolder, noFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.serveOk("/l/frmleftdown.htm", indexPageBody({"T"}));
    const std::string frame = c.frameResponse(site);
    if (!frame.empty()) site.serve("/iframe.aspx?url=5", frame);

    const HookedLookup run = lookUp(site, "http://www.site.test/?id=5");

    EXPECT_EQ(run.outcome.result, c.result);
    EXPECT_EQ(run.hookRuns, 1);
    EXPECT_THAT(site.targets(), ElementsAre("/iframe.aspx?url=5"));
    EXPECT_EQ(run.outcome.lesson.video, Text());
    EXPECT_EQ(failureText(run.outcome), gbk(c.text));
  }
}

TEST(LessonLookup, ARefusedConnectionFailsTheLookup) {
  std::string host;
  {
    LoopbackServer closed;
    host = closed.hostPort();
  }  // nothing listens on the port any more
  int hookRuns = 0;
  const LookupOutcome outcome =
      lookUpLesson(Text("http://www.site.test/?id=1"), siteAt(host), [&] { ++hookRuns; });
  EXPECT_EQ(outcome.result, LookupResult::unreachable);
  EXPECT_EQ(failureText(outcome), gbk("获取失败：无法连接到服务器"));
  EXPECT_EQ(hookRuns, 1);
}

TEST(LessonLookup, TheFramePageAddressCarriesTheIdUnescaped) {
  EXPECT_EQ(framePageAddress(Text("h.test:81"), Text("a b&c=%d")),
            Text("http://h.test:81/iframe.aspx?url=a b&c=%d"));
}

}  // namespace
}  // namespace kelvora::app
