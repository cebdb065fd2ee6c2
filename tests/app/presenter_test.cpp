// The window's handlers, driven through a recording view.
#include "app/presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/fake_site.h"
#include "app/fake_view.h"
#include "app/fixed_text.h"
#include "app/temp_dir.h"

namespace kelvora::app {
namespace {

using kelvora::testing::FakeSite;
using kelvora::testing::FakeView;
using kelvora::testing::framePageBody;
using kelvora::testing::gbkOf;
using kelvora::testing::readFileBytes;
using kelvora::testing::ScratchWorkingDir;
using kelvora::testing::writeFileBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using text::Text;

constexpr char contactPage[] = "http://127.0.0.1/contact/qerin";

// A presenter wired to a recording view, as the window wires it.
struct Window {
  explicit Window(std::string siteHost = "127.0.0.1:1")
      : presenter(view, Settings{Text(siteHost), Text(contactPage), std::nullopt}) {
    view.presenter = &presenter;
  }
  FakeView view;
  Presenter presenter;
};

TEST(Presenter, SmallHandlersMakeExactlyTheirCalls) {
  struct Case {
    std::string name;
    void (Presenter::*handler)();
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"window created", &Presenter::windowCreated, {"status 就绪！"}},
      {"address changed", &Presenter::addressChanged, {"removeAllRows", "enable exportButton=0"}},
      {"address pressed",
       &Presenter::addressPressed,
       {"box addressBox=", "removeAllRows", "enable exportButton=0"}},
      {"batch button", &Presenter::batchClicked, {"message 抱歉，此功能暂不公开！|64|！"}},
      {"exit button", &Presenter::exitClicked, {"exit 0"}},
      {"about item", &Presenter::aboutSelected, {"message kelvora视频教程下载器 V2.0\nby qerin|64|关于"}},
      {"contact item", &Presenter::contactSelected, {std::string("open ") + contactPage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    (window.presenter.*c.handler)();
    EXPECT_EQ(window.view.calls, c.calls);
  }
}

TEST(Presenter, PressingTheAddressBoxEmptiesItAndTheList) {
  Window window;
  window.view.boxes[Control::addressBox] = Text("http://www.site.test/?id=1");
  window.view.rows = {{"A", "va", "ga"}};
  window.view.enabled[Control::exportButton] = true;

  window.presenter.addressPressed();

  EXPECT_EQ(window.view.boxText(Control::addressBox), Text());
  EXPECT_EQ(window.view.rowCount(), 0);
  EXPECT_FALSE(window.view.enabled.at(Control::exportButton));
}

// A view holding the texts of an earlier lookup.
void fillEarlierLesson(FakeView& view, const std::string& address) {
  view.boxes[Control::addressBox] = Text(address);
  for (Control box : {Control::topicBox, Control::lecturerBox, Control::descriptionBox, Control::videoBox,
                      Control::vgaBox}) {
    view.boxes[box] = Text("earlier");
  }
  view.status = Text("earlier status");
}

TEST(Presenter, LookupFillsTheBoxesThenReportsSuccessThenSaysDone) {
  FakeSite site;
  site.serveLesson("42", "/lesson/42",
                   {gbkOf("网络编程"), gbkOf("陈老师"), gbkOf("不用"), gbkOf("套接字基础")});
  Window window(site.host());
  window.view.boxes[Control::addressBox] = Text("http://www.site.test/play.aspx?id=42");
  std::vector<std::size_t> requestsAtCall;
  window.view.observer = [&](const std::string&) { requestsAtCall.push_back(site.requestCount()); };

  window.presenter.lookupLesson();

  const std::string folder = site.address("/lesson/42/");
  EXPECT_THAT(
      window.view.calls,
      ElementsAre("status 正在获取...", "box topicBox=网络编程", "box lecturerBox=陈老师",
                  "box descriptionBox=套接字基础", "box videoBox=" + folder + "000.asf",
                  "box vgaBox=" + folder + "Screen.vga", "message 获取完成|64|成功啦！", "status 完成！"));
  // The progress text goes up before the first request; both requests are done before the boxes fill.
  EXPECT_THAT(requestsAtCall, ElementsAre(0u, 2u, 2u, 2u, 2u, 2u, 2u, 2u));
  EXPECT_EQ(window.view.boxText(Control::addressBox), Text("http://www.site.test/play.aspx?id=42"));
}

TEST(Presenter, LookupOfAnAddressWithoutIdShowsOnlyTheErrorBox) {
  FakeSite site;
  Window window(site.host());
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?page=3");

  window.presenter.lookupLesson();

  EXPECT_THAT(window.view.calls, ElementsAre("message 网址似乎有误|16|出错啦！"));
  EXPECT_EQ(window.view.status, Text("earlier status"));
  EXPECT_EQ(window.view.boxText(Control::videoBox), Text("earlier"));
  EXPECT_EQ(site.requestCount(), 0u);
}

TEST(Presenter, LookupWhoseFramePageFailsReportsTheFailureAndKeepsTheBoxes) {
  FakeSite site;
  site.serveOk("/iframe.aspx?url=7", framePageBody(site.address("/l"), "\n"));
  Window window(site.host());
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?id=7");

  window.presenter.lookupLesson();

  EXPECT_THAT(window.view.calls,
              ElementsAre("status 正在获取...", "message 获取失败：页面中没有找到课程地址|16|出错啦！",
                          "status 获取失败！"));
  for (Control box : {Control::topicBox, Control::lecturerBox, Control::descriptionBox, Control::videoBox,
                      Control::vgaBox}) {
    EXPECT_EQ(window.view.boxText(box), Text("earlier"));
  }
}

TEST(Presenter, LookupWithAMissingIndexPageStillSucceedsWithEmptyTexts) {
  FakeSite site;
  site.serveOk("/iframe.aspx?url=8", framePageBody(site.address("/m")));
  Window window(site.host());
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?id=8");

  window.presenter.lookupLesson();

  EXPECT_THAT(
      window.view.calls,
      ElementsAre("status 正在获取...", "box topicBox=", "box lecturerBox=", "box descriptionBox=",
                  "box videoBox=" + site.address("/m/000.asf"), "box vgaBox=" + site.address("/m/Screen.vga"),
                  "message 获取完成|64|成功啦！", "status 完成！"));
}

TEST(Presenter, ExportWritesTheRowsInReverseAndConfirms) {
  ScratchWorkingDir dir;
  writeFileBytes(dir / "downlist.txt", std::string(300, 'o'));  // replaced, never appended to
  Window window;
  window.view.rows = {{"A", "va", "ga"}, {Text(gbkOf("第二课")), "vb", "gb"}};

  window.presenter.exportList();

  EXPECT_EQ(readFileBytes(dir / "downlist.txt"),
            "filename=" + gbkOf("第二课") + "&fileurl=vb\r\nfilename=" + gbkOf("第二课") +
                "&fileurl=gb\r\nfilename=A&fileurl=va\r\nfilename=A&fileurl=ga\r\n");
  EXPECT_THAT(window.view.calls, ElementsAre("message 导出成功|64|ok!"));
}

TEST(Presenter, ExportOfAnEmptyListWritesAnEmptyFileAndConfirms) {
  ScratchWorkingDir dir;
  writeFileBytes(dir / "downlist.txt", "old contents\r\n");
  Window window;

  window.presenter.exportList();

  ASSERT_TRUE(std::filesystem::exists(dir / "downlist.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "downlist.txt"), 0u);
  EXPECT_THAT(window.view.calls, ElementsAre("message 导出成功|64|ok!"));
}

TEST(Presenter, ExportThatCannotWriteShowsNothing) {
  ScratchWorkingDir dir;
  std::filesystem::create_directory(dir / "downlist.txt");  // no file can take that name
  Window window;
  window.view.rows = {{"A", "va", "ga"}};

  window.presenter.exportList();

  EXPECT_THAT(window.view.calls, IsEmpty());
}

}  // namespace
}  // namespace kelvora::app
