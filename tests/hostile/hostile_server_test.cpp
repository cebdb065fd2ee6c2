// Servers that misbehave on purpose: the fetch routines and the whole lookup
// end within the transport's limits, return what their rules say, and never
// send anything a page injected.
#include <gtest/gtest.h>

#include <string>

#include "app/lesson_lookup.h"
#include "support/fake_site.h"
#include "support/gbk.h"
#include "support/loopback_server.h"
#include "support/platform.h"
#include "text/text.h"
#include "web/download.h"
#include "web/page_request.h"
#include "web/transport.h"
#include "web/web_test_util.h"

namespace kelvora {
namespace {

using testing::framePageBody;
using testing::gbk;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;
using text::Bytes;
using text::Text;

// Short limits so that stalls end quickly; restored after each test.
web::TransportSettings quickLimits() {
  // Starts from the settings now in force, so every other field keeps its value. Only the two
  // timeouts shrink; the 400 ms stall limit is what the delays in the tests below are measured
  // against.
  web::TransportSettings quick = web::transportSettings();
  quick.connectTimeoutMs = 2000;
  quick.stallTimeoutMs = 400;
  return quick;
}

// Every test inherits limits_, so the short limits are in place before the test body runs and stay
// until the fixture is destroyed.
class HostileServer : public ::testing::Test {
 protected:
  app::Settings siteAt(const LoopbackServer& server) {
    return {Text(server.hostPort()), "http://127.0.0.1:1/contact", std::nullopt};
  }

 private:
  web::testing::ScopedTransportSettings limits_{quickLimits()};
};

TEST_F(HostileServer, ServerThatNeverAnswersEndsWithNothing) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply;
    // No byte is sent for 5000 ms, so both routines must give up on their own. rawHeaders then
    // equals blankText(5000), the value the tests below expect whenever no header block was taken.
    reply.delayMs = 5000;  // longer than the stall limit
    return reply;
  });
  web::PageRequest request;
  EXPECT_TRUE(web::requestPage(Text(server.address("/a")), request).empty());
  EXPECT_EQ(request.rawHeaders, text::blankText(5000));
  EXPECT_TRUE(web::downloadUrl(Text(server.address("/a"))).empty());
}

TEST_F(HostileServer, TrickleSlowerThanTheStallLimitEndsKeepingWhatArrived) {
  const std::string answer = LoopbackServer::okResponse(std::string(40, 'x'));
  LoopbackServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.bytes = answer;
    // With trickleFrom left unset, even the status line trickles, so the client never sees a full
    // head before the stall limit runs out.
    reply.byteIntervalMs = 2000;  // a pause five times the stall limit before every byte
    return reply;
  });
  web::PageRequest request;
  const Bytes body = web::requestPage(Text(server.address("/slow")), request);
  EXPECT_TRUE(body.empty());  // the header block never completed
  EXPECT_EQ(request.rawHeaders, text::blankText(5000));
}

TEST_F(HostileServer, TrickleFasterThanTheStallLimitCompletes) {
  // The head at once, then the body a byte every 20 ms: 600 ms in all, longer
  // than the 400 ms stall limit, but no pause longer than a twentieth of it.
  const std::string body(30, 't');
  const std::string answer = LoopbackServer::okResponse(body);
  LoopbackServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.bytes = answer;
    reply.byteIntervalMs = 20;
    // The head length: the status line and headers go out at once, and only the 30 body bytes are
    // spaced 20 ms apart.
    reply.trickleFrom = answer.size() - body.size();
    return reply;
  });
  // Both routines must return the whole body. The stall limit therefore restarts with each byte
  // that arrives rather than capping the whole transfer.
  EXPECT_EQ(web::downloadUrl(Text(server.address("/drip"))).view(), body);
  EXPECT_EQ(web::requestPage(Text(server.address("/drip"))).view(), body);
}

TEST_F(HostileServer, CloseInTheMiddleOfTheBodyKeepsWhatWasRead) {
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply;
    // Content-Length promises 1000 bytes but only 300 are sent. Each routine must hand back the
    // 300 it read rather than nothing.
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'p');
    return reply;
  });
  EXPECT_EQ(web::requestPage(Text(server.address("/cut"))).view(), std::string(300, 'p'));
  EXPECT_EQ(web::downloadUrl(Text(server.address("/cut"))).view(), std::string(300, 'p'));
}

TEST_F(HostileServer, BytesThatAreNotHttpGiveNoHeaders) {
#ifdef _WIN32
  GTEST_SKIP() << "the platform reads bytes that are not HTTP as an HTTP/0.9 answer";
#endif
  LoopbackServer server([](const RecordedRequest&) {
    Reply reply;
    // The explicit length of 20 keeps the embedded zero byte and the bytes after it; without it
    // the string would end at the zero, after 10 bytes.
    reply.bytes = std::string("\x16\x03\x01garbage\0\xff\r\n\r\nmore", 20);
    return reply;
  });
  web::PageRequest request;
  const Bytes body = web::requestPage(Text(server.address("/x")), request);
  EXPECT_EQ(request.rawHeaders, text::blankText(5000));
  // No status line may be passed off as page content.
  EXPECT_EQ(body.view().find("HTTP/"), std::string_view::npos);
}

TEST_F(HostileServer, OversizedHeaderBlockIsNotSeen) {
  if (kelvora::testing::underWine()) GTEST_SKIP() << "Wine cuts header lines longer than about 4 KiB";
  std::vector<std::string> headers = {"Set-Cookie: a=1", "Location: http://127.0.0.1:1/elsewhere"};
  // A 5000-byte header line makes the head too large. The body must still come back, while the
  // cookie and the redirect target in the same head must be ignored.
  headers.push_back("X-Filler: " + std::string(5000, 'f'));
  LoopbackServer server([&](const RecordedRequest&) {
    Reply reply;
    reply.bytes = LoopbackServer::response("HTTP/1.1 200 OK", headers, "body");
    return reply;
  });
  web::PageRequest request;
  request.cookies = Text();
  EXPECT_EQ(web::requestPage(Text(server.address("/big")), request).view(), "body");
  EXPECT_EQ(request.rawHeaders, text::blankText(5000));
  EXPECT_TRUE(request.returnedCookies.empty());
  EXPECT_EQ(request.redirectAddress, text::blankText(5000));
}

TEST_F(HostileServer, RedirectLoopsEnd) {
  LoopbackServer server;
  // The handler is set after construction because the Location header needs the server's own port,
  // which exists only once the server is running.
  server.setHandler([&](const RecordedRequest&) {
    Reply reply;
    reply.bytes =
        LoopbackServer::response("HTTP/1.1 302 Found", {"Location: " + server.address("/loop")}, "");
    return reply;
  });
  web::downloadUrl(Text(server.address("/loop")));
  // At most 11 requests: the first one and no more than ten follow-ups.
  EXPECT_LE(server.requestCount(), 11u);

  LoopbackServer moved;
  moved.setHandler([&](const RecordedRequest&) {
    Reply reply;
    reply.bytes = LoopbackServer::response("HTTP/1.1 301 Moved Permanently",
                                           {"Location: http://" + moved.hostPort()}, "again");
    return reply;
  });
  web::PageRequest request;
  request.forbidRedirect = true;
  EXPECT_EQ(web::requestPage(Text(moved.address("/m")), request).view(), "again");
  // The body returned is the one carried by the last 301 that was fetched.
  EXPECT_EQ(moved.requestCount(), 11u);  // the request and ten follow-ups
}

TEST_F(HostileServer, RedirectsToOtherSchemesAreNotFollowed) {
  for (const char* target :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x", "dict://127.0.0.1/x"}) {
    SCOPED_TRACE(target);
    // Each target gets a fresh server, so requestCount counts only this target's two fetches.
    // Exactly 2 means neither routine made another request after the 302.
    LoopbackServer server([&](const RecordedRequest&) {
      Reply reply;
      reply.bytes = LoopbackServer::response("HTTP/1.1 302 Found", {std::string("Location: ") + target}, "");
      return reply;
    });
    const Bytes page = web::requestPage(Text(server.address("/r")));
    const Bytes plain = web::downloadUrl(Text(server.address("/r")));
    // "root:" in either body would mean that the file named by the first target had been read and
    // returned.
    EXPECT_EQ(page.view().find("root:"), std::string_view::npos);
    EXPECT_EQ(plain.view().find("root:"), std::string_view::npos);
    EXPECT_EQ(server.requestCount(), 2u);
  }
}

TEST_F(HostileServer, PageTextCannotInjectIntoTheIndexRequest) {
  // Folders whose text would add a header line or split the request line.
  for (const std::string& injected :
       std::vector<std::string>{"/a\rX-Injected: 1", "/a b HTTP/1.1\r\nX-Injected: 1", "/a b", "/a\x7f"}) {
    SCOPED_TRACE(injected);
    LoopbackServer server;
    server.setHandler([&](const RecordedRequest& r) {
      Reply reply;
      if (r.target.starts_with("/iframe.aspx")) {
        // The frame page names a folder whose address ends in the injected text. lookUpLesson then
        // builds the index request from that folder; any other target gets a one-cell page.
        reply.bytes = LoopbackServer::okResponse(framePageBody("http://" + server.hostPort() + injected));
      } else {
        reply.bytes = LoopbackServer::okResponse("<td >x</td>\n");
      }
      return reply;
    });
    app::lookUpLesson("http://site/page?id=1", siteAt(server));
    for (const RecordedRequest& r : server.requests()) {
      EXPECT_EQ(r.header("X-Injected"), std::nullopt) << r.head;
      // The next space after the method must be the one that follows the target, so the target
      // held no space that splits the line. For example, "GET /l/x HTTP/1.1" puts that space at 3
      // + 1 + 4 = 8.
      EXPECT_EQ(r.requestLine.find(' ', r.method.size() + 1), r.method.size() + 1 + r.target.size())
          << r.requestLine;
      EXPECT_EQ(r.target.find_first_of(" \r\n\x7f"), std::string::npos) << r.requestLine;
    }
  }
}

TEST_F(HostileServer, ZeroBytesEndTheTextThePatternsSee) {
  LoopbackServer server;
  server.setHandler([&](const RecordedRequest& r) {
    Reply reply;
    if (r.target.starts_with("/iframe.aspx")) {
      // The zero byte comes first, so the script after it must stay unseen, and the lookup must
      // report noFolder.
      reply.bytes = LoopbackServer::okResponse(std::string("\0", 1) +
                                               framePageBody("http://" + server.hostPort() + "/l"));
    } else {
      reply.bytes = LoopbackServer::okResponse("<td >one</td>\n");
    }
    return reply;
  });
  // The script lies after a zero byte: the frame page holds no redirect.
  EXPECT_EQ(app::lookUpLesson("http://site/page?id=1", siteAt(server)).result, app::LookupResult::noFolder);

  server.setHandler([&](const RecordedRequest& r) {
    Reply reply;
    if (r.target.starts_with("/iframe.aspx")) {
      reply.bytes = LoopbackServer::okResponse(framePageBody("http://" + server.hostPort() + "/l"));
    } else {
      // The length of 29 is 14 + 1 + 14: two 14-byte cell lines with the zero byte between them,
      // which the explicit length keeps.
      reply.bytes = LoopbackServer::okResponse(std::string("<td >one</td>\n\0<td >two</td>\n", 29));
    }
    return reply;
  });
  const app::LookupOutcome outcome = app::lookUpLesson("http://site/page?id=1", siteAt(server));
  ASSERT_EQ(outcome.result, app::LookupResult::found);
  EXPECT_EQ(outcome.lesson.topic, "one");
  // The second cell lies after the zero byte, so no lecturer is read.
  EXPECT_TRUE(outcome.lesson.lecturer.empty());
}

TEST_F(HostileServer, PageThatDeclaresUtf8AndIsNotStillGivesText) {
  LoopbackServer server;
  // The GBK bytes of a UTF-8 fixture, served under a header that declares UTF-8.
  const Text topic = gbk("主题");
  server.setHandler([&](const RecordedRequest& r) {
    Reply reply;
    if (r.target.starts_with("/iframe.aspx")) {
      reply.bytes = LoopbackServer::okResponse(framePageBody("http://" + server.hostPort() + "/l"));
    } else {
      reply.bytes = LoopbackServer::okResponse({"Content-Type: text/html; charset=utf-8"},
                                               "<td >" + topic.str() + "</td>\n<td >b</td>\n");
    }
    return reply;
  });
  const app::LookupOutcome outcome = app::lookUpLesson("http://site/page?id=1", siteAt(server));
  ASSERT_EQ(outcome.result, app::LookupResult::found);
  // GBK bytes are not UTF-8: each bad sequence became a replacement, then "?".
  EXPECT_FALSE(outcome.lesson.topic.empty());
  // When find_first_not_of('?') is npos, every character of the topic is '?'.
  EXPECT_EQ(outcome.lesson.topic.view().find_first_not_of('?'), std::string_view::npos);
  EXPECT_EQ(outcome.lesson.lecturer, "b");
}

TEST_F(HostileServer, HundredMebibyteSingleLineIndexPageEnds) {
  // One line: a cell opened and never closed, then a cell that is closed.
  const std::size_t size = 100u << 20;
  std::string line = "<td >";
  // Reserved up front so that appending 100 MiB does not reallocate and copy the buffer as it
  // grows.
  line.reserve(size + 64);
  line.append(size, 'a');
  line += "</td>\n";
  // The response is built once, outside the handler, and the handler reads it by reference.
  const std::string index = LoopbackServer::okResponse(line);
  // Drops line's contents once index holds the whole page.
  line = std::string();
  LoopbackServer server;
  server.setHandler([&](const RecordedRequest& r) {
    Reply reply;
    reply.bytes = r.target.starts_with("/iframe.aspx")
                      ? LoopbackServer::okResponse(framePageBody("http://" + server.hostPort() + "/l"))
                      : index;
    return reply;
  });
  const app::LookupOutcome outcome = app::lookUpLesson("http://site/page?id=1", siteAt(server));
  ASSERT_EQ(outcome.result, app::LookupResult::found);
  // The video address comes from the frame page's folder, so it must be right however the long
  // cell was matched.
  EXPECT_EQ(outcome.lesson.video, Text(("http://" + server.hostPort() + "/l/000.asf").c_str()));
  // Either the engine matched the whole line or its limits ended the run;
  // either way the topic is the cell text or empty, never something else.
  EXPECT_TRUE(outcome.lesson.topic.empty() || outcome.lesson.topic.size() == size);
}

}  // namespace
}  // namespace kelvora
