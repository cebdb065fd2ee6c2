// The bundled demo site, run as the demo runs it, answers the lookup with
// every demo lesson and nothing else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/lesson_lookup.h"
#include "app/settings.h"
#include "support/process.h"
#include "text/code_page.h"

namespace kelvora::app {
namespace {

// Starts the demo site on a free loopback port; it stops with the object.
class DemoSiteProcess {
 public:
  // Port 0 lets the demo site choose a free port, which it reports on its first output line;
  // captured() turns on output capture so that line can be read. If no line arrives within 30
  // seconds, or the line has another shape, hostPort_ stays empty and SetUp fails the test.
  DemoSiteProcess() : process_({KELVORA_DEMO_SITE_BINARY, "--port", "0"}, captured()) {
    // The first line names the address, "http://127.0.0.1:<port>/".
    const std::string line = process_.readLine(std::chrono::seconds(30)).value_or("");
    const std::string prefix = "http://127.0.0.1:";
    if (line.starts_with(prefix) && line.ends_with("/")) {
      hostPort_ = line.substr(7, line.size() - 8);
      // stoi reads the digits after the prefix and stops at the trailing '/'.
      port_ = std::stoi(line.substr(prefix.size()));
    }
  }

  const std::string& hostPort() const { return hostPort_; }
  int port() const { return port_; }

 private:
  static testing::ProcessOptions captured() {
    testing::ProcessOptions options;
    options.captureOutput = true;
    return options;
  }

  testing::Process process_;
  std::string hostPort_;
  int port_ = 0;
};

// Sends one raw request and returns the whole answer.
std::string rawAnswer(int port, std::string_view request) {
  // Returns an empty string when socket, connect or send fails. Otherwise it reads until recv
  // returns 0 or an error, so the read ends only once the site closes the connection after its
  // answer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string statusLineOf(int port, std::string_view request) {
  const std::string answer = rawAnswer(port, request);
  // If there is no CRLF, find gives npos and the whole answer, possibly empty, is returned.
  return answer.substr(0, answer.find("\r\n"));
}

std::string utf8(const text::Text& gbk) {
  // Lesson fields come back as GBK text; converting them to UTF-8 lets them be compared with the
  // UTF-8 literals below.
  return text::gbkToUtf8(gbk.view());
}

class DemoSiteTest : public ::testing::Test {
 protected:
  // The fixture's constructor starts a fresh demo site process for each test before SetUp runs,
  // and the process stops when the fixture is destroyed.
  void SetUp() override { ASSERT_FALSE(site_.hostPort().empty()) << "the demo site did not start"; }

  Settings settings() const {
    // The site host is the demo process's own address, so lesson addresses are looked up on the
    // loopback site.
    return {text::Text(site_.hostPort()), text::Text("http://127.0.0.1/"), std::nullopt};
  }

  DemoSiteProcess site_;
};

TEST_F(DemoSiteTest, EveryDemoLessonIsFound) {
  struct Case {
    const char* id;
    const char* topic;
    const char* lecturer;
  };
  for (const Case& c : {Case{"1001", "Qt 6 界面编程入门", "林晓峰"}, Case{"1002", "正则表达式实战", "周文博"},
                        Case{"1003", "HTTP 协议基础", "陈思远"}}) {
    SCOPED_TRACE(c.id);
    const text::Text address(std::string("http://www.kelvora-study.com/lesson.aspx?id=") + c.id);
    const LookupOutcome outcome = lookUpLesson(address, settings());
    ASSERT_EQ(outcome.result, LookupResult::found);
    EXPECT_EQ(utf8(outcome.lesson.topic), c.topic);
    EXPECT_EQ(utf8(outcome.lesson.lecturer), c.lecturer);
    EXPECT_FALSE(outcome.lesson.description.empty());
    // Media addresses use the demo site's host and port, not the host of the lesson address, under
    // /video/<id>/.
    const std::string folder = "http://" + site_.hostPort() + "/video/" + c.id + "/";
    EXPECT_EQ(outcome.lesson.video.str(), folder + "000.asf");
    EXPECT_EQ(outcome.lesson.vga.str(), folder + "Screen.vga");
  }
}

TEST_F(DemoSiteTest, AnUnknownLessonHasNoFramePage) {
  const LookupOutcome outcome =
      lookUpLesson(text::Text("http://www.kelvora-study.com/lesson.aspx?id=9999"), settings());
  // For an id the site does not know, the frame page answers 404, and lookUpLesson reports that as
  // an HTTP status.
  EXPECT_EQ(outcome.result, LookupResult::httpStatus);
  EXPECT_EQ(outcome.httpStatus, 404);
}

TEST_F(DemoSiteTest, ServesOnlyFramePagesAndLessonFolderFiles) {
  struct Case {
    const char* request;
    const char* statusLine;
  };
  // Only GET of the frame page with a known id, and of files that exist in a known lesson's
  // folder, succeed. An empty id, the root, other paths (including one that climbs out with ..)
  // and unknown lessons get 404; the POST gets 405. The HTTP/1.0 request is still answered with an
  // HTTP/1.1 status line.
  for (const Case& c : {
           Case{"GET /iframe.aspx?url=1002 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
           Case{"GET /video/1002/frmleftdown.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
           Case{"GET /video/1002/index.htm HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
           Case{"GET /iframe.aspx?url= HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"GET /lessons.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"GET /frame.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"GET /video/1002/../../lessons.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"GET /video/1002/missing.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"GET /video/1004/frmleftdown.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
           Case{"POST /iframe.aspx?url=1002 HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                "HTTP/1.1 405 Method Not Allowed"},
       }) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(statusLineOf(site_.port(), c.request), c.statusLine);
  }
}

TEST_F(DemoSiteTest, ServesEachLessonsMediaWithRanges) {
  // 2 << 20 is 2097152 bytes, the file size the checks assume. The last byte index is 2097151, so
  // a range starting at 2096000 covers 1152 bytes.
  const std::string size = std::to_string(2 << 20);
  const std::string ranged =
      rawAnswer(site_.port(), "GET /video/1003/Screen.vga HTTP/1.1\r\nRange: bytes=2096000-\r\n\r\n");
  ASSERT_TRUE(ranged.starts_with("HTTP/1.1 206 Partial Content\r\n")) << ranged.substr(0, 200);
  EXPECT_NE(ranged.find("\r\nContent-Range: bytes 2096000-2097151/" + size + "\r\n"), std::string::npos);
  const std::string tail = ranged.substr(ranged.find("\r\n\r\n") + 4);
  EXPECT_EQ(tail.size(), 1152u);
  const std::size_t etagAt = ranged.find("ETag: ");
  ASSERT_NE(etagAt, std::string::npos);
  // The ETag value runs from after "ETag: " up to the CRLF of that line, taken as sent so it can
  // be echoed back unchanged in If-Range.
  const std::string etag = ranged.substr(etagAt + 6, ranged.find("\r\n", etagAt) - etagAt - 6);

  // Another validator: the whole file, whose end is the range sent before.
  const std::string whole = rawAnswer(
      site_.port(),
      "GET /video/1003/Screen.vga HTTP/1.1\r\nRange: bytes=2096000-\r\nIf-Range: \"other\"\r\n\r\n");
  // An If-Range that does not match the ETag makes the site ignore Range and send the whole file
  // with 200.
  ASSERT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n"));
  const std::string body = whole.substr(whole.find("\r\n\r\n") + 4);
  EXPECT_EQ(body.size(), std::size_t{2} << 20);
  // Comparing the ranged tail with the end of the full body shows that both answers carry the same
  // bytes.
  EXPECT_TRUE(body.substr(2096000) == tail);

  // With a matching If-Range the Range header is honoured, and a start equal to the file size lies
  // past the last byte, so the answer is 416.
  EXPECT_EQ(statusLineOf(site_.port(), "GET /video/1003/Screen.vga HTTP/1.1\r\nRange: bytes=" + size +
                                           "-\r\nIf-Range: " + etag + "\r\n\r\n"),
            "HTTP/1.1 416 Range Not Satisfiable");
  // Media of an unknown lesson gets 404 even under a file name that the known lessons use.
  EXPECT_EQ(statusLineOf(site_.port(), "GET /video/1004/Screen.vga HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found");
}

TEST_F(DemoSiteTest, FramePageEndsItsRedirectScriptInCrLf) {
  const std::string answer = rawAnswer(site_.port(), "GET /iframe.aspx?url=1003 HTTP/1.1\r\n\r\n");
  const std::string script =
      "<script>window.location.href='http://" + site_.hostPort() + "/video/1003/index.htm';</script>\r\n";
  // The redirect goes to the index page in the demo site's own folder for the lesson, and the
  // script line must end in CRLF, not a bare LF.
  EXPECT_NE(answer.find(script), std::string::npos) << answer;
  EXPECT_NE(answer.find("charset=gb2312"), std::string::npos);
}

}  // namespace
}  // namespace kelvora::app
