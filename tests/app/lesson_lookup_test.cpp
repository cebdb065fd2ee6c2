// The lesson lookup end to end against a loopback stand-in for the site.
#include "app/lesson_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/fixed_text.h"
#include "support/fake_site.h"
#include "text/regex_object.h"
#include "text/storage.h"
#include "web/transport.h"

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
  // It starts at 99 so that a hook which never ran cannot pass for one that ran before any
  // request.
  std::size_t requestsAtHook = 99;
};

HookedLookup lookUp(const FakeSite& site, const std::string& address) {
  HookedLookup run;
  // The third argument is the hook. The tests show it runs once for any address with a usable id,
  // before the first request, and never for a bad address.
  run.outcome = lookUpLesson(Text(address), siteAt(site.host()), [&] {
    ++run.hookRuns;
    run.requestsAtHook = site.requestCount();
  });
  return run;
}

TEST(LessonLookup, FillsTheLessonFromGbkPagesAndRequestsBothPages) {
  FakeSite site;
  // Four index cells: the first gives the topic, the second the lecturer and the fourth the
  // description. The third is read past.
  site.serveLesson("123", "/lessons/a/b",
                   {gbkOf("面向对象编程"), gbkOf("王老师"), gbkOf("第三格不用"), gbkOf("类与继承的入门")});

  const HookedLookup run = lookUp(site, "http://www.site.test/show.aspx?id=123");

  ASSERT_EQ(run.outcome.result, LookupResult::found);
  const Lesson& lesson = run.outcome.lesson;
  EXPECT_EQ(lesson.lessonId, Text("123"));
  EXPECT_EQ(lesson.topic, gbk("面向对象编程"));
  EXPECT_EQ(lesson.lecturer, gbk("王老师"));
  EXPECT_EQ(lesson.description, gbk("类与继承的入门"));
  // Both media addresses are the folder named by the frame page plus a fixed file name.
  EXPECT_EQ(lesson.video, Text(site.address("/lessons/a/b/000.asf")));
  EXPECT_EQ(lesson.vga, Text(site.address("/lessons/a/b/Screen.vga")));
  // The frame page is asked for with the id as its url parameter, then frmleftdown.htm under the
  // folder that page names. Exactly these two requests are made, in this order.
  EXPECT_THAT(site.targets(), ElementsAre("/iframe.aspx?url=123", "/lessons/a/b/frmleftdown.htm"));
  EXPECT_EQ(run.hookRuns, 1);
  // Zero requests when the hook ran: the hook comes before any fetch.
  EXPECT_EQ(run.requestsAtHook, 0u);
  for (const auto& request : site.requests()) EXPECT_EQ(request.method, "GET");
}

// The key is found whatever its letter case, and the id runs to the end of the address, so later
// parameters come along. "vid=" holds "id=", so "vid=77&id=5" gives "77&id=5", not "5".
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
    // The site serves the lesson only under the expected id, so a wrong id makes the frame request
    // miss.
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
  // Each of the three addresses fails before any network work: the empty one, one with no id key,
  // and one whose id is empty.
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
  // The header claims UTF-8, yet the cells are read as GBK, as the expectations below show.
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
    // When this serve is skipped, the index request gets a 404, yet the lookup still counts as
    // found.
    if (!c.indexResponse.empty()) site.serve("/x/y/frmleftdown.htm", c.indexResponse);

    const HookedLookup run = lookUp(site, "http://www.site.test/?id=4");

    // Found depends on the frame page alone. A missing or short index page only leaves text fields
    // empty.
    ASSERT_EQ(run.outcome.result, LookupResult::found);
    EXPECT_EQ(run.outcome.lesson.topic, Text(c.topic));
    EXPECT_EQ(run.outcome.lesson.lecturer, Text(c.lecturer));
    EXPECT_EQ(run.outcome.lesson.description, Text(c.description));
    // The media addresses come from the folder alone, so they are set even when the index page is
    // missing.
    EXPECT_EQ(run.outcome.lesson.video, Text(site.address("/x/y/000.asf")));
    EXPECT_EQ(run.outcome.lesson.vga, Text(site.address("/x/y/Screen.vga")));
  }
}

TEST(LessonLookup, CookiesSetByTheFramePageReachTheIndexRequest) {
  FakeSite site;
  // The cookie arrives on the frame page's response, the first of the lookup's two requests.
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
  // find is used because the Cookie header may carry other cookies beside this one.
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
  // With this flag set, each lookup starts from a cookie store of its own and hands it back in its
  // outcome.
  settings.cookieStorePerLookup = true;

  const LookupOutcome first = lookUpLesson(Text("http://www.site.test/?id=c2"), settings);
  const LookupOutcome second = lookUpLesson(Text("http://www.site.test/?id=c2"), settings);

  ASSERT_EQ(first.result, LookupResult::found);
  ASSERT_EQ(second.result, LookupResult::found);
  ASSERT_NE(first.cookies, nullptr);
  ASSERT_NE(second.cookies, nullptr);
  // Two distinct stores, and the first holds just the cookie the frame page set.
  EXPECT_NE(first.cookies, second.cookies);
  EXPECT_EQ(first.cookies->size(), 1u);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Frame requests 0 and 2 carry no Cookie header, so the second lookup did not inherit the first
  // lookup's cookie.
  for (const std::size_t frame : {0u, 2u}) EXPECT_EQ(requests[frame].headerCount("Cookie"), 0) << frame;
  // Each index request carries exactly the cookie its own frame page set.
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
    // 300 body bytes, each 10 ms apart, take about 3 s, far past the 200 ms deadline.
    kelvora::testing::Reply reply{LoopbackServer::okResponse(std::string(300, 'd'))};
    reply.byteIntervalMs = 10;
    return reply;
  });
  Settings settings = siteAt(site.hostPort());
  settings.deadlineMs = 200;
  const LookupOutcome outcome = lookUpLesson(Text("http://www.site.test/?id=slow"), settings);
  EXPECT_EQ(outcome.result, LookupResult::timeout);
  // One request only: the lookup ends at the frame page and never asks for the index.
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
         // The same page with lines ending in LF alone yields no folder, so the script line must
         // end in CRLF.
         return LoopbackServer::okResponse(framePageBody(site.address("/l"), "\n"));
       },
       LookupResult::noFolder, noFolder},
      {"no script at all",
       [](const FakeSite&) { return LoopbackServer::okResponse("<html><body>gone</body></html>\r\n"); },
       LookupResult::noFolder, noFolder},
      {"script naming an empty folder",
       [](const FakeSite&) {
         // The folder is what comes before the file name after the last '/', and "/index.htm"
         // leaves nothing there.
         return LoopbackServer::okResponse("<script>window.location.href='/index.htm';</script>\r\n");
       },
       LookupResult::noFolder, noFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.serveOk("/l/frmleftdown.htm", indexPageBody({"T"}));
    const std::string frame = c.frameResponse(site);
    // With no answer served, the fake site answers the frame request with 404.
    if (!frame.empty()) site.serve("/iframe.aspx?url=5", frame);

    const HookedLookup run = lookUp(site, "http://www.site.test/?id=5");

    EXPECT_EQ(run.outcome.result, c.result);
    // Each case stops after the frame page: the hook ran once, only the frame page was requested
    // and no media address was set.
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
    // The server closes when the block ends, so connecting to the saved port is refused.
    host = closed.hostPort();
  }  // nothing listens on the port any more
  int hookRuns = 0;
  const LookupOutcome outcome =
      lookUpLesson(Text("http://www.site.test/?id=1"), siteAt(host), [&] { ++hookRuns; });
  EXPECT_EQ(outcome.result, LookupResult::unreachable);
  EXPECT_EQ(failureText(outcome), gbk("获取失败：无法连接到服务器"));
  // The hook still ran once, since it comes before the connect.
  EXPECT_EQ(hookRuns, 1);
}

// --- the redirect scan against the pattern it stands for ------------------------

// What the pattern itself gives, with the lookup's options.
RedirectScan patternResult(const std::string& page) {
  // The regex object, given the lookup's redirect pattern, serves as the reference that the
  // hand-written scan must agree with.
  text::RegexObject regex;
  RedirectScan result;
  EXPECT_TRUE(regex.create(redirectPattern, Text(page)));
  result.matched = regex.matchCount() > 0;
  // The folder is the regex object's capture text, which is empty when nothing matched.
  result.folder = regex.submatchText(1, 1);
  return result;
}

void expectSameAsThePattern(const std::string& page) {
  // With no bound check given, the scan must never report itself stopped.
  const RedirectScan scan = scanForRedirect(Text(page).view());
  const RedirectScan pattern = patternResult(page);
  EXPECT_EQ(scan.matched, pattern.matched);
  EXPECT_EQ(scan.folder, pattern.folder);
  EXPECT_FALSE(scan.stopped);
}

TEST(RedirectScan, GivesWhatThePatternGivesOnKnownPages) {
  const std::string opening = "<script>window.location.href='";
  // The pages probe letter case, missing or doubled line ends, several openings on one line or
  // across lines, GBK pairs whose trail byte is 'h', and 3000-slash lines that a backtracking
  // match would take long over.
  const std::string pages[] = {
      framePageBody("http://h.test/a/b"),
      framePageBody("http://h.test/a/b", "\n"),
      framePageBody("http://h.test:81/" + gbkOf("课程") + "/x"),
      "<script>window.location.href='/index.htm';</script>\r\n",
      "<SCRIPT>Window.Location.HREF='http://h/a/b/c.HTM';</Script>\r\n",
      opening + "http://h/a/htm';</script>\r\n",          // nothing between the last '/' and "htm"
      opening + "http://h/a/xhtm';</script>\r\n",         // one character is enough
      opening + "http://h/a/b/c.htm';</script>\r\nmore",  // the last '/' that leaves a file name
      opening + "a/b.htm';</script>\r\n" + opening + "c/d.htm';</script>\r\n",  // the first line wins
      opening + opening + "a/b.htm';</script>\r\n",  // the first opening on the line starts the group
      opening + "a/b.htm';</script>\r\r\n",
      opening + "a/b.htm';</script>",
      opening + "a/b.htm';</script>\r",
      opening + "a/\x81htm';</script>\r\n",     // 'h' is the trail byte of a character
      opening + "a/\x81/b.htm';</script>\r\n",  // a lone lead byte before a '/'
      opening + "a/b" + gbkOf("中") + "htm';</script>\r\n",
      "x<script>window.location.href=" + std::string("'a/b.htm';</script>\r\n"),
      "<script>window.location.href=\xa1'a/b.htm';</script>\r\n",
      opening + std::string(3000, '/') + "\r\n",  // the slash line, without and with its end
      opening + std::string(3000, '/') + "x.htm';</script>\r\n",
      opening + "http://h/" + std::string(3000, '/') + "htm';</script>\r\n",
      "",
      "\r\n",
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page.substr(0, 120));
    expectSameAsThePattern(page);
  }
}

TEST(RedirectScan, GivesWhatThePatternGivesOnRandomScriptLines) {
  // Pieces of the script, in both letter cases, and the characters that
  // could trip a byte-wise reading of GBK: pairs whose trail byte is a
  // letter of "htm", lone lead bytes, the euro byte, 0xFF, CR without LF.
  const std::vector<std::string> pieces = {"<script>window.location.href='",
                                           "<SCRIPT>WINDOW.LOCATION.HREF='",
                                           "<script>window.location.href",
                                           "htm';</script>\r\n",
                                           "HTM';</SCRIPT>\r\n",
                                           "htm';</script>",
                                           "htm",
                                           "h",
                                           "tm",
                                           "'",
                                           ";",
                                           "</script>",
                                           "/",
                                           "//",
                                           "x",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           "<",
                                           "http://127.0.0.1:8/",
                                           gbkOf("中文"),
                                           "\x81h",
                                           "\x81",
                                           "\x81/",
                                           "\x81\x7f",
                                           "\x80",
                                           "\xff",
                                           "\xa1\xa1",
                                           " ",
                                           "a.htm"};
  // A fixed seed makes every round repeat, and the round number in the trace is enough to rebuild
  // a failing page.
  std::mt19937 random(19);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  // 20000 pages of 1 to 24 pieces each.
  for (int round = 0; round < 20000; ++round) {
    std::string page;
    const int count = length(random);
    for (int i = 0; i < count; ++i) page += pieces[pick(random)];
    // Most pages get a whole script somewhere, so that matches are common.
    if (round % 2 == 0) page.insert(page.size() / 2, "<script>window.location.href='");
    if (round % 3 == 0) page += "htm';</script>\r\n";
    SCOPED_TRACE(round);
    expectSameAsThePattern(page);
    // Stops at the first failing round rather than repeating the failure for every later round.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(RedirectScan, WorkGrowsWithThePageNotItsSquare) {
  const std::string opening = "<script>window.location.href='";
  struct Case {
    std::string name;
    std::string page;
    bool matched;
  };
  // 240 KiB of slashes, a line that would make a backtracking scan's work grow with the square of
  // its length.
  const std::size_t slashes = 240 * 1024;
  const Case cases[] = {
      {"slash line at 240 KB", opening + std::string(slashes, '/') + "\r\n", false},
      {"slash line at 240 KB that ends its script",
       opening + std::string(slashes, '/') + "x.htm';</script>\r\n", true},
      {"slash line at the body cap", opening + std::string(web::kMaxBody - opening.size() - 2, '/') + "\r\n",
       false},
      {"openings at the body cap",
       [&] {
         std::string page;
         while (page.size() + opening.size() < web::kMaxBody) page += opening.substr(0, opening.size() - 1);
         return page;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int checks = 0;
    // This bound check only counts its calls and never asks the scan to stop.
    const RedirectScan scan = scanForRedirect(c.page, [&] {
      ++checks;
      return false;
    });
    EXPECT_EQ(scan.matched, c.matched);
    // Each byte is looked at a bounded number of times.
    EXPECT_LE(scan.work, 3 * c.page.size());
    // Every byte is looked at at least once, so work is never less than the page size.
    EXPECT_GE(scan.work, c.page.size());
    // A bound check before the first byte and after every step of work.
    EXPECT_GE(static_cast<std::size_t>(checks), scan.work / redirectScanStep);
    EXPECT_LE(static_cast<std::size_t>(checks), scan.work / redirectScanStep + 1);
  }
}

TEST(RedirectScan, ABoundCheckThatAnswersTrueEndsTheScanAtOnce) {
  const std::string page =
      "<script>window.location.href='" + std::string(3 * redirectScanStep, '/') + "x.htm';</script>\r\n";
  for (const int stopAt : {1, 2, 4}) {
    SCOPED_TRACE(stopAt);
    int checks = 0;
    // The check answers true on its stopAt-th call and false before.
    const RedirectScan scan = scanForRedirect(page, [&] { return ++checks == stopAt; });
    EXPECT_TRUE(scan.stopped);
    EXPECT_FALSE(scan.matched);
    // No check runs after the one that stopped the scan.
    EXPECT_EQ(checks, stopAt);
    // The scan may go on at most 64 bytes past its last full step: with stopAt 1 it stops after at
    // most 64 bytes of work.
    EXPECT_LE(scan.work, static_cast<std::size_t>(stopAt - 1) * redirectScanStep + 64);
  }
}

// --- a lookup is bounded end to end ------------------------------------------------

// A raw answer announcing `announced` body bytes and sending `body`, then closing.
std::string announcing(std::size_t announced, std::string_view body) {
  // The Content-Length may promise more than is sent. Connection: close ends the body early, after
  // only the bytes given.
  return LoopbackServer::response(
      "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(announced), "Connection: close"}, body);
}

TEST(LessonLookup, EveryLookupIsBoundedAndSaysWhyItFailed) {
  const std::string opening = "<script>window.location.href='";
  const std::string slashLine = opening + std::string(240 * 1024, '/') + "\r\n";
  const std::string capLine = opening + std::string(web::kMaxBody - opening.size() - 2, '/') + "\r\n";
  // 64 MiB, announced but never sent.
  const std::size_t announced = std::size_t{64} << 20;
  // The folder the frame page names, given the site's "127.0.0.1:port".
  using Folder = std::function<std::string(const std::string& host)>;
  struct Case {
    std::string name;
    std::function<std::string(const FakeSite&)> frame;  // the frame page's raw answer
    std::string index;                                  // the index page's raw answer at /l (empty: 404)
    LookupResult result;
    bool indexRequested;
    int cells = 0;                 // with found
    bool cut = false;              // with found
    std::size_t failFrom = 0;      // allocations of this size and more fail on the lookup's thread
    bool throwInMatching = false;  // a bad_alloc thrown from within the matching
    bool cancelInScan = false;     // the cancel raised at the first bound check of the frame page
  };
  // Gives a frame answer whose script names the folder that `folder` builds from the site's host.
  const auto frameNaming = [](Folder folder) {
    return [folder](const FakeSite& site) {
      return LoopbackServer::okResponse(framePageBody(folder(site.host())));
    };
  };
  const auto plain = [](const std::string& host) { return "http://" + host + "/l"; };
  // Gives the same fixed raw answer whatever the site.
  const auto raw = [](std::string answer) { return [answer](const FakeSite&) { return answer; }; };
  const std::string fourCells = LoopbackServer::okResponse(indexPageBody({"T", "L", "-", "D"}));
  // Later fields are positional. In the cancel case the tenth value sets cancelInScan, and in the
  // bad_alloc case the ninth sets throwInMatching.
  const Case cases[] = {
      {"a plain folder", frameNaming(plain), fourCells, LookupResult::found, true, 4},
      {"the slash line at 240 KB", raw(LoopbackServer::okResponse(slashLine)), fourCells,
       LookupResult::noFolder, false},
      {"the slash line at the body cap", raw(LoopbackServer::okResponse(capLine)), fourCells,
       LookupResult::noFolder, false},
      {"the slash line, cancelled at its first bound check", raw(LoopbackServer::okResponse(slashLine)),
       fourCells, LookupResult::cancelled, false, 0, false, 0, false, true},
      {"a frame page announcing 64 MiB and sending 300 bytes",
       [&](const FakeSite& site) {
         std::string page = framePageBody(plain(site.host()));
         // The page is padded to exactly 300 bytes, the body actually sent while the header
         // announces 64 MiB. The lookup still finds the folder.
         page.resize(300, ' ');
         return announcing(announced, page);
       },
       fourCells, LookupResult::found, true, 4},
      {"an index page announcing 64 MiB and sending 300 bytes", frameNaming(plain),
       announcing(announced, indexPageBody({"T"}).substr(0, 300)), LookupResult::found, true, 1},
      {"memory exhausted by the frame page",
       raw(LoopbackServer::okResponse(slashLine + std::string(3 << 20, 'x'))), fourCells,
       LookupResult::tooLarge, false, 0, false, 2 << 20},
      {"memory exhausted by the index page", frameNaming(plain),
       LoopbackServer::okResponse(indexPageBody({"T", "L", "-", std::string(3 << 20, 'd')})),
       LookupResult::tooLarge, true, 0, false, 2 << 20},
      {"bad_alloc while matching", frameNaming(plain), fourCells, LookupResult::tooLarge, true, 0, false, 0,
       true},
      {"a folder with a user part",
       frameNaming([](const std::string& host) { return "http://localhost:x@" + host + "/l"; }), fourCells,
       LookupResult::refused, false},
      {"a folder with a user name",
       frameNaming([](const std::string& host) { return "http://user@" + host + "/l"; }), fourCells,
       LookupResult::refused, false},
      {"port 0", frameNaming([](const std::string&) { return std::string("http://127.0.0.1:0/l"); }),
       fourCells, LookupResult::refused, false},
      {"a full-width port",
       frameNaming([](const std::string&) { return "http://127.0.0.1:" + gbkOf("８０") + "/l"; }), fourCells,
       LookupResult::refused, false},
      {"junk after the port", frameNaming([](const std::string& host) { return "http://" + host + "abc/l"; }),
       fourCells, LookupResult::refused, false},
      {"a port of six digits",
       frameNaming([](const std::string&) { return std::string("http://127.0.0.1:000080/l"); }), fourCells,
       LookupResult::refused, false},
      {"an empty port", frameNaming([](const std::string&) { return std::string("http://127.0.0.1:/l"); }),
       fourCells, LookupResult::refused, false},
      {"an IPv6 literal", frameNaming([](const std::string& host) {
         return "http://[::1]:" + host.substr(host.find(':') + 1) + "/l";
       }),
       fourCells, LookupResult::refused, false},
      {"no host", frameNaming([](const std::string&) { return std::string("http:///l"); }), fourCells,
       LookupResult::refused, false},
      {"a host with a backslash",
       frameNaming([](const std::string& host) { return "http://" + host + "\\@127.0.0.9/l"; }), fourCells,
       LookupResult::refused, false},
      {"no web address at all", frameNaming([](const std::string& host) { return "ftp://" + host + "/l"; }),
       fourCells, LookupResult::noFolder, false},
      {"an index page with one cell", frameNaming(plain), LoopbackServer::okResponse(indexPageBody({"T"})),
       LookupResult::found, true, 1},
      {"an index page cut at a zero byte", frameNaming(plain),
       LoopbackServer::okResponse(std::string("<td >T</td>\r\n\0", 14) + indexPageBody({"L", "-", "D"})),
       LookupResult::found, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.serve("/iframe.aspx?url=7", c.frame(site));
    if (!c.index.empty()) site.serve("/l/frmleftdown.htm", c.index);
    web::Cancellation cancel;
    int checksAfterCancel = -1;
    LookupHooks hooks;
    hooks.cancel = &cancel;
    // Called at every bound check. It counts the checks that happen after the cancel, raises the
    // cancel at the first check once the frame page was requested, and throws bad_alloc in the
    // matching once both pages were requested.
    hooks.atBoundCheck = [&] {
      if (cancel.requested()) ++checksAfterCancel;
      if (c.cancelInScan && !cancel.requested() && site.requestCount() == 1) {
        cancel.cancel();
        checksAfterCancel = 0;
      }
      if (c.throwInMatching && site.requestCount() == 2) throw std::bad_alloc();
    };
    // Allocation failure is armed only around the lookup and reset to 0 afterwards, so the test's
    // own checks allocate normally. Cases with failFrom 0 fail no allocation.
    text::failAllocationsFrom(c.failFrom);
    const LookupOutcome outcome =
        lookUpLessonWith(Text("http://www.site.test/?id=7"), siteAt(site.host()), hooks);
    text::failAllocationsFrom(0);

    EXPECT_EQ(outcome.result, c.result) << failureText(outcome).str();
    // The id is set even on failures.
    EXPECT_EQ(outcome.lesson.lessonId, Text("7"));
    std::vector<std::string> targets = {"/iframe.aspx?url=7"};
    if (c.indexRequested) targets.push_back("/l/frmleftdown.htm");
    EXPECT_EQ(site.targets(), targets);
    // Cell count and cut flag are checked only for found lookups.
    if (c.result == LookupResult::found) {
      EXPECT_EQ(outcome.lesson.video, Text(plain(site.host()) + "/000.asf"));
      EXPECT_EQ(outcome.indexCells, c.cells);
      EXPECT_EQ(outcome.indexPageCut, c.cut);
    } else {
      EXPECT_EQ(outcome.lesson.video, Text());  // no media address for a failed lookup
    }
    if (c.cancelInScan) {
      EXPECT_EQ(checksAfterCancel, 0);  // seen at the check that raised it
    }
  }
}

TEST(LessonLookup, FailureKindsHaveOneRowEachWithADistinctName) {
  std::vector<std::string_view> names;
  for (const LookupResult kind :
       {LookupResult::found, LookupResult::badAddress, LookupResult::unreachable, LookupResult::timeout,
        LookupResult::tooLarge, LookupResult::refused, LookupResult::httpStatus, LookupResult::noFolder,
        LookupResult::writeFailed, LookupResult::busy, LookupResult::cancelled}) {
    const FailureKind* row = failureKindOf(kind);
    // Every kind but found and cancelled must have a row. Those two have none and no window text.
    const bool failure = kind != LookupResult::found && kind != LookupResult::cancelled;
    ASSERT_EQ(row != nullptr, failure);
    if (!failure) {
      EXPECT_EQ(windowTextOf(kind), Text());
      continue;
    }
    EXPECT_EQ(row->kind, kind);
    EXPECT_FALSE(row->help.empty());
    // A repeated name would count above zero here.
    EXPECT_EQ(std::count(names.begin(), names.end(), row->name), 0) << row->name;
    names.push_back(row->name);
  }
  // The table holds one row per failure kind, nine in all, with no rows beyond them.
  EXPECT_EQ(names.size(), std::size(failureKinds));
  LookupOutcome status;
  status.result = LookupResult::httpStatus;
  status.httpStatus = 503;
  EXPECT_EQ(failureText(status), gbk("获取失败：服务器返回 503"));
  // reasonText gives a status text for an ok fetch with a non-200 code and empty text for 200. A
  // timeout has its own text.
  EXPECT_EQ(reasonText({web::FetchOutcome::ok, 503}), gbk("服务器返回 503"));
  EXPECT_EQ(reasonText({web::FetchOutcome::timeout, 0}), gbk("服务器长时间没有响应"));
  EXPECT_EQ(reasonText({web::FetchOutcome::ok, 200}), Text());
}

TEST(LessonLookup, TheFramePageAddressCarriesTheIdUnescaped) {
  // The id is put in verbatim: the space, '&', '=' and '%' are not escaped.
  EXPECT_EQ(framePageAddress(Text("h.test:81"), Text("a b&c=%d")),
            Text("http://h.test:81/iframe.aspx?url=a b&c=%d"));
}

}  // namespace
}  // namespace kelvora::app
