// Every fetch ends within its budget whatever a server does, and says why:
// each row is a server's behaviour and the outcome both fetch routines
// report for it. The lookup built on them fails with that reason, and never
// takes a folder that is not an http or https address.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/lesson_lookup.h"
#include "support/fake_site.h"
#include "support/loopback_server.h"
#include "text/text.h"
#include "web/download.h"
#include "web/fetch.h"
#include "web/page_request.h"
#include "web/transport.h"
#include "web/web_test_util.h"

namespace kelvora {
namespace {

using testing::framePageBody;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;
using text::Bytes;
using text::Text;
using web::FetchOutcome;
using web::testing::ScopedTransportSettings;

// A deadline far below the stall limit, so that a server that keeps sending
// a little can only be stopped by the deadline; a small body cap.
web::TransportSettings boundedSettings() {
  web::TransportSettings settings;
  settings.connectTimeoutMs = 5000;
  settings.stallTimeoutMs = 5000;
  settings.deadlineMs = 1000;
  settings.maxBody = 1 << 20;
  return settings;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A 3xx answer pointing at the next hop of an endless chain. The fixture
// closes every connection after its answer, and says so.
Reply hop(const RecordedRequest& request, const char* statusLine) {
  const std::string next = request.target + "x";
  return Reply{LoopbackServer::response(statusLine, {"Location: " + next, "Connection: close"}, "")};
}

struct ServerCase {
  const char* name;
  std::function<Reply(const RecordedRequest&)> behaviour;
  FetchOutcome outcome;
  int status;               // the final status reported
  std::size_t maxRequests;  // how many requests the server may see for one fetch
  bool bodyKept;            // the routine returns body bytes
  std::size_t maxBody = 1 << 20;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
  *os << c.name;
}

const ServerCase kServerCases[] = {
    {"Answers", [](const RecordedRequest&) { return Reply{LoopbackServer::okResponse("page")}; },
     FetchOutcome::ok, 200, 1, true},
    {"AnswersNotFound",
     [](const RecordedRequest&) {
       return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "no")};
     },
     FetchOutcome::ok, 404, 1, true},
    {"DripsOneByteAtATime",
     [](const RecordedRequest&) {
       const std::string body(100000, 'd');
       Reply reply{LoopbackServer::okResponse(body)};
       reply.byteIntervalMs = 10;  // far below the stall limit, for longer than the deadline
       // The head at once: on a busy machine a dripped head alone can take
       // most of the deadline, and no body byte would be left to keep.
       reply.trickleFrom = reply.bytes.size() - body.size();
       return reply;
     },
     // What arrived before the deadline is kept.
     FetchOutcome::timeout, 200, 1, true},
    {"SendsInterimLinesForEver",
     [](const RecordedRequest&) {
       Reply reply{repeat("HTTP/1.1 100 Continue\r\n\r\n", 1000)};
       reply.byteIntervalMs = 10;
       return reply;
     },
     FetchOutcome::timeout, 0, 1, false},
    {"SendsABodyWithoutLengthPastTheCap",
     [](const RecordedRequest&) {
       return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 << 20, 'e')};
     },
     FetchOutcome::tooLarge, 200, 1, false},
    {"AnnouncesAnAbsurdLength",
     [](const RecordedRequest&) {
       return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\nsome bytes"};
     },
     FetchOutcome::tooLarge, 200, 1, false, web::kMaxBody},
    {"MovesPermanentlyForEver",
     [](const RecordedRequest& r) { return hop(r, "HTTP/1.1 301 Moved Permanently"); }, FetchOutcome::refused,
     301, 11, false},
    {"FoundElsewhereForEver", [](const RecordedRequest& r) { return hop(r, "HTTP/1.1 302 Found"); },
     FetchOutcome::refused, 302, 11, false},
    {"RedirectsToAnotherScheme",
     [](const RecordedRequest&) {
       return Reply{LoopbackServer::response("HTTP/1.1 302 Found", {"Location: ftp://127.0.0.1/x"}, "")};
     },
     FetchOutcome::refused, 302, 1, false},
};

class FetchLimits : public ::testing::TestWithParam<ServerCase> {};

TEST_P(FetchLimits, EndTheFetchAndSayWhy) {
  const ServerCase& c = GetParam();
  web::TransportSettings settings = boundedSettings();
  settings.maxBody = c.maxBody;
  ScopedTransportSettings scoped(settings);
  LoopbackServer server(c.behaviour);

  web::FetchContext download;
  const Bytes downloaded = web::downloadUrl(Text(server.address("/d")), download);
  EXPECT_EQ(download.report.outcome, c.outcome) << "downloadUrl";
  EXPECT_EQ(download.report.httpStatus, c.status) << "downloadUrl";
  EXPECT_EQ(!downloaded.empty(), c.bodyKept) << "downloadUrl";
  const std::size_t afterDownload = server.requestCount();
  EXPECT_GE(afterDownload, 1u);
  EXPECT_LE(afterDownload, c.maxRequests);

  web::PageRequest request;
  web::FetchContext page;
  const Bytes body = web::requestPage(Text(server.address("/p")), request, page);
  EXPECT_EQ(page.report.outcome, c.outcome) << "requestPage";
  EXPECT_EQ(page.report.httpStatus, c.status) << "requestPage";
  if (c.outcome == FetchOutcome::tooLarge) {
    EXPECT_TRUE(body.empty());
  }
  EXPECT_LE(server.requestCount() - afterDownload, c.maxRequests);
}

INSTANTIATE_TEST_SUITE_P(Servers, FetchLimits, ::testing::ValuesIn(kServerCases));

// A refused connection is told apart from a time limit running out. The
// port stays bound (never listening) for the whole test, so no server of a
// test running beside this one can take it. Every limit is 20 s, five times
// and more what a refusal takes on a cold Wine prefix or on Windows itself,
// which retries a refused loopback connection for a second or two.
TEST(FetchLimitsTest, ARefusedConnectionIsUnreachable) {
  testing::RefusingPort refusing;
  const std::string address = refusing.address("/x");
  web::TransportSettings settings;
  settings.connectTimeoutMs = 20000;
  settings.stallTimeoutMs = 20000;
  settings.deadlineMs = 20000;
  ScopedTransportSettings scoped(settings);
  web::FetchContext download;
  EXPECT_TRUE(web::downloadUrl(Text(address), download).empty());
  EXPECT_EQ(download.report.outcome, FetchOutcome::unreachable);
  web::PageRequest request;
  web::FetchContext page;
  EXPECT_TRUE(web::requestPage(Text(address), request, page).empty());
  EXPECT_EQ(page.report.outcome, FetchOutcome::unreachable);
  EXPECT_EQ(page.report.httpStatus, 0);
}

TEST(FetchLimitsTest, AnAddressTheRulesRefuseIsNeverRequested) {
  LoopbackServer server;
  const std::string addresses[] = {
      "http://127.0.0.1:" + std::to_string(server.port() + 65536 * 65536LL) + "/wrapped",
      "http://127.0.0.1:70000/x",
      server.address("/a\r\nX: 1"),
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    web::FetchContext download;
    web::downloadUrl(Text(address), download);
    EXPECT_EQ(download.report.outcome, FetchOutcome::refused);
    web::PageRequest request;
    web::FetchContext page;
    web::requestPage(Text(address), request, page);
    EXPECT_EQ(page.report.outcome, FetchOutcome::refused);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(FetchLimitsTest, ACancelledFetchEndsAsCancelledAndKeepsNothing) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply{LoopbackServer::okResponse(std::string(1000, 's'))};
    reply.byteIntervalMs = 10;
    return reply;
  });
  web::TransportSettings settings = boundedSettings();
  settings.deadlineMs = 30000;
  ScopedTransportSettings scoped(settings);
  web::Cancellation cancel;
  cancel.cancel();
  web::FetchContext download;
  download.cancel = &cancel;
  EXPECT_TRUE(web::downloadUrl(Text(server.address("/c")), download).empty());
  EXPECT_EQ(download.report.outcome, FetchOutcome::cancelled);
  web::PageRequest request;
  web::FetchContext page;
  page.cancel = &cancel;
  EXPECT_TRUE(web::requestPage(Text(server.address("/c")), request, page).empty());
  EXPECT_EQ(page.report.outcome, FetchOutcome::cancelled);
}

// --- the lookup ------------------------------------------------------------------------

app::Settings siteAt(const LoopbackServer& server) {
  return {Text(server.hostPort()), "http://127.0.0.1:1/contact", std::nullopt};
}

struct FolderCase {
  const char* name;
  const char* folder;  // {HOST} stands for the site's host and port, {PORT} for its port
  app::LookupResult result = app::LookupResult::noFolder;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class LessonFolder : public ::testing::TestWithParam<FolderCase> {};

constexpr app::LookupResult refused = app::LookupResult::refused;

// Only an http or https folder is a lesson: any other text, even one holding
// an http address further on, fails the lookup before an index request. An
// http or https folder whose authority is not a plain host with an optional
// port of 1 to 65535 is refused, as a refused redirect is, also before any
// index request (wherever its parts would have sent it).
TEST_P(LessonFolder, ThatIsNoPlainWebAddressFailsTheLookup) {
  LoopbackServer server;
  std::string folder = GetParam().folder;
  if (const auto at = folder.find("{HOST}"); at != std::string::npos)
    folder.replace(at, 6, server.hostPort());
  if (const auto at = folder.find("{PORT}"); at != std::string::npos)
    folder.replace(at, 6, std::to_string(server.port()));
  server.setHandler([&](const RecordedRequest& r) {
    if (r.target.starts_with("/iframe.aspx")) return Reply{LoopbackServer::okResponse(framePageBody(folder))};
    return Reply{LoopbackServer::okResponse("<td >T</td>\n<td >L</td>\n")};
  });
  const app::LookupOutcome outcome = app::lookUpLesson(Text("http://site/lesson?id=9"), siteAt(server));
  EXPECT_EQ(outcome.result, GetParam().result);
  EXPECT_TRUE(outcome.lesson.video.empty());
  EXPECT_TRUE(outcome.lesson.vga.empty());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/iframe.aspx?url=9");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LessonFolder,
    ::testing::Values(FolderCase{"Javascript", "javascript:alert('http://{HOST}/course/9')"},
                      FolderCase{"Ftp", "ftp://x/a?next=http://{HOST}/course"},
                      FolderCase{"File", "file:///tmp/http://{HOST}/course"},
                      FolderCase{"Data", "data:text/html,http://{HOST}/course"},
                      FolderCase{"NoScheme", "{HOST}/course"}, FolderCase{"SchemeAlone", "http://"},
                      FolderCase{"UserPartNamingTheSite", "http://{HOST}@127.0.0.9:{PORT}/course", refused},
                      FolderCase{"UserPartAfterTheSite", "http://localhost:x@{HOST}/course", refused},
                      FolderCase{"UserName", "http://user@{HOST}/course", refused},
                      FolderCase{"PortZero", "http://127.0.0.1:0/course", refused},
                      FolderCase{"FullWidthPort", "http://127.0.0.1:\xa3\xb8\xa3\xb0/course", refused},
                      FolderCase{"JunkAfterThePort", "http://{HOST}abc/course", refused},
                      FolderCase{"SignedPort", "http://127.0.0.1:+{PORT}/course", refused},
                      FolderCase{"Ipv6Literal", "http://[::1]:{PORT}/course", refused},
                      FolderCase{"Ipv4InBrackets", "http://[127.0.0.1]:{PORT}/course", refused},
                      FolderCase{"PercentInTheHost", "http://127.0.0.%31:{PORT}/course", refused},
                      FolderCase{"NoHost", "http://:{PORT}/course", refused}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(LessonFolderTest, AnHttpsFolderInAnyCaseIsALesson) {
  LoopbackServer server;
  server.setHandler([](const RecordedRequest&) {
    return Reply{LoopbackServer::okResponse(framePageBody("HTTPS://127.0.0.1:1/course"))};
  });
  web::TransportSettings settings = boundedSettings();
  ScopedTransportSettings scoped(settings);
  const app::LookupOutcome outcome = app::lookUpLesson(Text("http://site/lesson?id=9"), siteAt(server));
  ASSERT_EQ(outcome.result, app::LookupResult::found);
  EXPECT_EQ(outcome.lesson.video, Text("HTTPS://127.0.0.1:1/course/000.asf"));
  // Nothing answers there: the lesson stays found with empty texts, and says why.
  EXPECT_TRUE(app::indexPageMissing(outcome));
  EXPECT_EQ(outcome.indexPage.outcome, FetchOutcome::unreachable);
}

struct FrameCase {
  const char* name;
  std::function<Reply(const RecordedRequest&)> behaviour;
  app::LookupResult result;
  int status;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class FramePageFailure : public ::testing::TestWithParam<FrameCase> {};

// A frame page that gives no folder fails the lookup with the reason its
// fetch ended for, and nothing more is requested.
TEST_P(FramePageFailure, NamesTheReason) {
  ScopedTransportSettings scoped(boundedSettings());
  LoopbackServer server(GetParam().behaviour);
  const app::LookupOutcome outcome = app::lookUpLesson(Text("http://site/lesson?id=4"), siteAt(server));
  EXPECT_EQ(outcome.result, GetParam().result);
  EXPECT_EQ(outcome.httpStatus, GetParam().status);
  EXPECT_FALSE(app::failureText(outcome).empty());
  EXPECT_LE(server.requestCount(), 11u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FramePageFailure,
    ::testing::Values(
        FrameCase{"NotFound",
                  [](const RecordedRequest&) {
                    return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "gone")};
                  },
                  app::LookupResult::httpStatus, 404},
        FrameCase{"ServerError",
                  [](const RecordedRequest&) {
                    return Reply{LoopbackServer::response("HTTP/1.1 500 Internal Server Error", {}, "")};
                  },
                  app::LookupResult::httpStatus, 500},
        FrameCase{"NoScript",
                  [](const RecordedRequest&) { return Reply{LoopbackServer::okResponse("<html></html>")}; },
                  app::LookupResult::noFolder, 0},
        FrameCase{"Drips",
                  [](const RecordedRequest&) {
                    Reply reply{LoopbackServer::okResponse(std::string(100000, 'd'))};
                    reply.byteIntervalMs = 10;
                    return reply;
                  },
                  app::LookupResult::timeout, 0},
        FrameCase{"TooLarge",
                  [](const RecordedRequest&) {
                    return Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 << 20, 'e')};
                  },
                  app::LookupResult::tooLarge, 0},
        FrameCase{"RedirectsForEver", [](const RecordedRequest& r) { return hop(r, "HTTP/1.1 302 Found"); },
                  app::LookupResult::refused, 0}));

}  // namespace
}  // namespace kelvora
