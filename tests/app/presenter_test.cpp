// The window's handlers, driven through a recording view: the small
// handlers, the lookup on its worker (against a loopback site, and against a
// stand-in the test releases step by step), closing, and the export.
#include "app/presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/fake_view.h"
#include "app/fixed_text.h"
#include "app/temp_dir.h"
#include "support/fake_site.h"
#include "text/storage.h"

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

// The contact page handed to every Window's settings; the contact item must open exactly this
// text, after "open ".
constexpr char contactPage[] = "http://127.0.0.1/contact/qerin";

// The bound on every wait in these tests, from settling the window to waiting for the site or a
// lookup: a hang fails the test after ten seconds instead of blocking the run.
constexpr std::chrono::seconds patient{10};

// A presenter wired to a recording view, as the window wires it.
struct Window {
  // By default the presenter gets port 1 on the loopback address as its site and the real
  // lookUpLesson. Tests pass either a FakeSite's host or a SteppedLookup, and the settings' third
  // value is left empty.
  explicit Window(std::string siteHost = "127.0.0.1:1", LookupFunction lookup = &lookUpLesson)
      : presenter(view, Settings{Text(siteHost), Text(contactPage), std::nullopt}, std::move(lookup)) {
    // The view calls back into the presenter through this pointer, so it can only be set once the
    // presenter exists.
    view.presenter = &presenter;
  }
  // Plays the interface thread until the running lookup's outcome has been
  // shown (or has to wait for a box).
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + patient;
    // Each round notes how many tasks have been posted, runs what is queued, and waits for one
    // more post than it saw if nothing ran. Because the count is taken first, a post the worker
    // makes while runPosted runs still ends the wait at once.
    while (presenter.lookupRunning() && std::chrono::steady_clock::now() < deadline) {
      const std::size_t seen = view.postedCount();
      if (view.runPosted() == 0) view.waitForPosted(seen + 1);
    }
    // On a timeout this returns from settle only, not from the calling test, but the failure is
    // still recorded.
    ASSERT_FALSE(presenter.lookupRunning()) << "the lookup never ended";
  }
  // Declared before the presenter, so the view is constructed first and destroyed last; the
  // presenter is given it in its constructor.
  FakeView view;
  Presenter presenter;
};

// A lookup that runs the progress hook, then waits until the test gives it
// an outcome (or, when it honours cancellation, until it is cancelled).
class SteppedLookup {
 public:
  // `lateProgress`: runs the progress hook once more just before returning,
  // as a late transport callback might.
  explicit SteppedLookup(bool honoursCancel = true, bool lateProgress = false)
      : state_(std::make_shared<State>()) {
    // The flags live in the shared state because the function below captures only the state
    // pointer, not this object.
    state_->honoursCancel = honoursCancel;
    state_->lateProgress = lateProgress;
  }

  // The returned function holds its own reference to the state, so the state stays alive as long
  // as any copy of the function does, even after this object is gone.
  LookupFunction function() const {
    return [state = state_](const Text& address, const Settings&, const std::function<void()>& progress,
                            const web::Cancellation* cancel) {
      // The progress hook runs before the address is recorded. So once waitUntilCalled returns,
      // the presenter's progress text has already been posted, and a following runPosted shows it.
      if (progress) progress();
      std::unique_lock lock(state->mutex);
      state->addresses.push_back(address);
      state->changed.notify_all();
      // The flag raises no signal of its own: look at it now and then, as a
      // transport does.
      while (!state->outcome && !(state->honoursCancel && cancel != nullptr && cancel->requested())) {
        // wait_for releases the lock while it sleeps, letting finish store an outcome; the 5 ms
        // timeout also bounds how late a cancellation is noticed.
        state->changed.wait_for(lock, std::chrono::milliseconds(5));
      }
      LookupOutcome result;
      // An outcome is used once and then cleared, so a second call waits for a second finish. With
      // no outcome, the loop ended through cancellation and the result is cancelled.
      if (state->outcome) {
        result = *state->outcome;
        state->outcome.reset();
      } else {
        result.result = LookupResult::cancelled;
      }
      // Records whether cancellation was requested at the moment of returning, whichever way the
      // wait ended.
      state->sawCancel = cancel != nullptr && cancel->requested();
      // Progress after the outcome is decided, and after any close, is what
      // ClosingLetsGoOfAWorkerThatDoesNotEnd checks posts nothing to the view.
      if (state->lateProgress && progress) progress();
      ++state->returned;
      state->changed.notify_all();
      return result;
    };
  }

  // Waits until the lookup has been called `count` times in all.
  bool waitUntilCalled(std::size_t count = 1) {
    std::unique_lock lock(state_->mutex);
    // The predicate is checked before sleeping and after each wake, so calls made before this wait
    // count. The result is false once the patience passes, which lets ASSERT_TRUE fail the test.
    return state_->changed.wait_for(lock, patient, [&] { return state_->addresses.size() >= count; });
  }
  bool waitUntilReturned(int count = 1) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, patient, [&] { return state_->returned >= count; });
  }
  // Sets the outcome under the lock and wakes the lookup after releasing it. A lookup not yet
  // called finds the outcome already there and returns it without waiting.
  void finish(LookupOutcome outcome) {
    {
      std::lock_guard lock(state_->mutex);
      state_->outcome = std::move(outcome);
    }
    state_->changed.notify_all();
  }
  std::size_t calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->addresses.size();
  }
  bool sawCancel() const {
    std::lock_guard lock(state_->mutex);
    return state_->sawCancel;
  }

 private:
  // Shared between the test thread and the presenter's worker; every field is read and written
  // under mutex.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool honoursCancel = true;
    bool lateProgress = false;
    std::vector<Text> addresses;
    std::optional<LookupOutcome> outcome;
    bool sawCancel = false;
    int returned = 0;
  };
  std::shared_ptr<State> state_;
};

// The six texts of a found lesson. foundCalls shows which box each of the last five reaches, while
// the first, "9", appears in none of them.
LookupOutcome foundLesson() {
  LookupOutcome outcome;
  outcome.result = LookupResult::found;
  outcome.lesson = {
      Text("9"), Text("T"), Text("L"), Text("D"), Text("http://f/000.asf"), Text("http://f/Screen.vga")};
  return outcome;
}

// The view calls a found outcome produces, in order after the progress status: the five boxes, the
// success message, then the final status.
const std::vector<std::string> foundCalls = {"box topicBox=T",
                                             "box lecturerBox=L",
                                             "box descriptionBox=D",
                                             "box videoBox=http://f/000.asf",
                                             "box vgaBox=http://f/Screen.vga",
                                             "message 获取完成|information|成功啦！",
                                             "status 完成！"};

TEST(Presenter, SmallHandlersMakeExactlyTheirCalls) {
  struct Case {
    std::string name;
    std::function<void(Presenter&)> handler;
    std::vector<std::string> calls;
  };
  // Wraps a command into the same handler type as the member pointers in the table, so every case
  // is called the same way.
  const auto command = [](Command c) { return [c](Presenter& presenter) { presenter.run(c); }; };
  const Case cases[] = {
      {"window created", &Presenter::windowCreated, {"status 就绪！"}},
      {"address changed", &Presenter::addressChanged, {"removeAllRows", "enable exportButton=0"}},
      {"address pressed",
       &Presenter::addressPressed,
       {"box addressBox=", "removeAllRows", "enable exportButton=0"}},
      {"batch button", command(Command::batch), {"message 抱歉，此功能暂不公开！|information|！"}},
      {"exit button", command(Command::exit), {"exit 0"}},
      {"about item",
       command(Command::about),
       {"message kelvora视频教程下载器 V2.0\nby qerin|information|关于"}},
      {"contact item", command(Command::contact), {std::string("open ") + contactPage}},
  };
  // A new Window per case keeps one case's calls and state out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    c.handler(window.presenter);
    EXPECT_EQ(window.view.calls, c.calls);
    // No posted task means the handler did all its work on the calling thread.
    EXPECT_EQ(window.view.postedCount(), 0u) << "no worker for the small handlers";
  }
}

// Checks the view's resulting state rather than its call log: the box text, the rows and the
// export button all end up empty or off.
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

TEST(Presenter, LookupSaysItIsFetchingWhileTheSiteIsSlowThenFillsTheBoxesThenReportsSuccess) {
  FakeSite site;
  site.serveLesson("42", "/lesson/42",
                   {gbkOf("网络编程"), gbkOf("陈老师"), gbkOf("不用"), gbkOf("套接字基础")});
  site.hold("/iframe.aspx?url=42");
  Window window(site.host());
  window.view.boxes[Control::addressBox] = Text("http://www.site.test/play.aspx?id=42");
  std::vector<std::size_t> requestsAtCall;
  // Records the site's request count at each view call, to show how far the lookup had got when
  // each box was filled.
  window.view.observer = [&](const std::string&) { requestsAtCall.push_back(site.requestCount()); };

  window.presenter.run(Command::fetch);
  EXPECT_THAT(window.view.calls, IsEmpty()) << "the click returns at once";
  // The site holds the frame page request, so the lookup is known to be running while the view is
  // checked.
  ASSERT_TRUE(site.waitUntilHolding(1, patient));
  // Only the progress text has been posted so far; running it shows the status while the site
  // still holds the request.
  window.view.runPosted();
  EXPECT_THAT(window.view.calls, ElementsAre("status 正在获取..."));
  EXPECT_TRUE(window.presenter.lookupRunning());

  site.release();
  window.settle();

  const std::string folder = site.address("/lesson/42/");
  EXPECT_THAT(window.view.calls,
              ElementsAre("status 正在获取...", "box topicBox=网络编程", "box lecturerBox=陈老师",
                          "box descriptionBox=套接字基础", "box videoBox=" + folder + "000.asf",
                          "box vgaBox=" + folder + "Screen.vga", "message 获取完成|information|成功啦！",
                          "status 完成！"));
  // Both requests are done before the boxes fill.
  ASSERT_EQ(requestsAtCall.size(), 8u);
  // Entry 0 is the progress status and entry 1 the topic box, so this is the count at the moment
  // the first box was filled.
  EXPECT_EQ(requestsAtCall[1], 2u);
  // The fetch reads the address box but leaves its text as it was.
  EXPECT_EQ(window.view.boxText(Control::addressBox), Text("http://www.site.test/play.aspx?id=42"));
}

TEST(Presenter, FetchWhileALookupRunsIsIgnored) {
  SteppedLookup lookup;
  Window window("127.0.0.1:1", lookup.function());
  window.view.boxes[Control::addressBox] = Text("http://h/?id=9");

  window.presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled());
  // Both extra fetches arrive while the first lookup waits for its outcome, so neither starts a
  // lookup; calls() staying at 2 below shows this.
  window.presenter.run(Command::fetch);
  window.presenter.run(Command::fetch);
  lookup.finish(foundLesson());
  window.settle();
  // And a fetch after the outcome starts a new lookup.
  window.presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled(2));
  lookup.finish(foundLesson());
  window.settle();

  EXPECT_EQ(lookup.calls(), 2u);
  // The expected calls are two full rounds of progress status followed by the found outcome.
  std::vector<std::string> expected{"status 正在获取..."};
  expected.insert(expected.end(), foundCalls.begin(), foundCalls.end());
  expected.push_back("status 正在获取...");
  expected.insert(expected.end(), foundCalls.begin(), foundCalls.end());
  EXPECT_EQ(window.view.calls, expected);
}

TEST(Presenter, OutcomeArrivingWhileTheUsersBoxIsOpenWaitsForIt) {
  SteppedLookup lookup;
  Window window("127.0.0.1:1", lookup.function());
  window.view.boxes[Control::addressBox] = Text("http://h/?id=9");
  window.presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled());
  // Shows the progress status before the box opens, so the count of calls while open starts at
  // one.
  window.view.runPosted();

  bool waitedWhileOpen = false;
  std::size_t callsWhileOpen = 0;
  // The observer runs when the view records a call. Reacting to the about message plays a modal
  // box that keeps the interface thread's queue running while it is open.
  window.view.observer = [&](const std::string& entry) {
    // Only the first about message acts; every later call passes through.
    if (entry.find("|关于") == std::string::npos || waitedWhileOpen) return;
    // The about box is up: the lookup ends and its outcome reaches the
    // interface thread, which goes on running queued work under the box.
    const std::size_t seen = window.view.postedCount();
    lookup.finish(foundLesson());
    // Waits for the worker to post its outcome, then runs it while the box is still open.
    ASSERT_TRUE(window.view.waitForPosted(seen + 1));
    window.view.runPosted();
    // A true outcomeWaiting here means the presenter kept the outcome back instead of showing it
    // over the box.
    waitedWhileOpen = window.presenter.outcomeWaiting();
    callsWhileOpen = window.view.calls.size();
  };
  window.presenter.run(Command::about);

  EXPECT_TRUE(waitedWhileOpen);
  EXPECT_EQ(callsWhileOpen, 2u) << "nothing but the progress text and the about box";
  // Once run returns the box is closed, and the kept outcome has been shown, so nothing is left
  // waiting.
  EXPECT_FALSE(window.presenter.outcomeWaiting());
  std::vector<std::string> expected{"status 正在获取...",
                                    "message kelvora视频教程下载器 V2.0\nby qerin|information|关于"};
  expected.insert(expected.end(), foundCalls.begin(), foundCalls.end());
  EXPECT_EQ(window.view.calls, expected);
}

TEST(Presenter, ClosingCancelsTheLookupAndNothingReachesTheViewAfterwards) {
  SteppedLookup lookup;
  Window window("127.0.0.1:1", lookup.function());
  window.view.boxes[Control::addressBox] = Text("http://h/?id=9");
  window.presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled());

  EXPECT_TRUE(window.presenter.close(patient)) << "the worker saw the cancellation and was joined";
  EXPECT_TRUE(lookup.sawCancel());
  // The progress text was queued before the close; it shows nothing now.
  window.view.runPosted();
  // After closing, neither a fetch nor the about command makes a view call or starts a lookup.
  window.presenter.run(Command::fetch);
  window.presenter.run(Command::about);
  EXPECT_THAT(window.view.calls, IsEmpty());
  EXPECT_EQ(lookup.calls(), 1u);
}

TEST(Presenter, ClosingLetsGoOfAWorkerThatDoesNotEnd) {
  // This lookup ignores cancellation and runs the progress hook again after its outcome.
  SteppedLookup lookup(/*honoursCancel=*/false, /*lateProgress=*/true);
  auto window = std::make_unique<Window>("127.0.0.1:1", lookup.function());
  window->view.boxes[Control::addressBox] = Text("http://h/?id=9");
  window->presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled());

  // A worker blocked where cancelling cannot reach: closing does not wait
  // past its patience.
  EXPECT_FALSE(window->presenter.close(std::chrono::milliseconds(1)));
  // The number of posted tasks when close gave up, to compare against once the worker has
  // returned.
  const std::size_t postedAtClose = window->view.postedCount();
  // When the worker ends at last, it posts nothing to the window.
  lookup.finish(foundLesson());
  ASSERT_TRUE(lookup.waitUntilReturned());
  EXPECT_EQ(window->view.postedCount(), postedAtClose);
  window->view.runPosted();
  EXPECT_THAT(window->view.calls, IsEmpty());
  // The window, and with it the presenter, is destroyed only after the worker has returned.
  window.reset();
}

TEST(Presenter, ExitDuringALookupCancelsItThenEnds) {
  SteppedLookup lookup;
  Window window("127.0.0.1:1", lookup.function());
  window.view.boxes[Control::addressBox] = Text("http://h/?id=9");
  window.presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled());

  // Exit is run while the lookup waits; it cancels the lookup, and its only view call is the exit.
  window.presenter.run(Command::exit);

  EXPECT_TRUE(lookup.sawCancel());
  EXPECT_THAT(window.view.calls, ElementsAre("exit 0"));
}

TEST(Presenter, CancelledLookupShowsNothing) {
  // The lookup itself returns cancelled here, with no close involved.
  LookupOutcome cancelled;
  cancelled.result = LookupResult::cancelled;
  SteppedLookup lookup;
  Window window("127.0.0.1:1", lookup.function());
  fillEarlierLesson(window.view, "http://h/?id=9");
  window.presenter.run(Command::fetch);
  ASSERT_TRUE(lookup.waitUntilCalled());
  lookup.finish(cancelled);
  window.settle();
  // Only the progress status is shown; no message and no final status follow a cancelled outcome.
  EXPECT_THAT(window.view.calls, ElementsAre("status 正在获取..."));
  EXPECT_EQ(window.view.boxText(Control::videoBox), Text("earlier"));
}

TEST(Presenter, LookupOfAnAddressWithoutIdShowsOnlyTheErrorBox) {
  FakeSite site;
  Window window(site.host());
  // An address with a page parameter but no id.
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?page=3");

  window.presenter.run(Command::fetch);
  window.settle();

  // The address is rejected before any request: even the progress status is never shown, and the
  // site sees nothing.
  EXPECT_THAT(window.view.calls, ElementsAre("message 网址似乎有误|error|出错啦！"));
  EXPECT_EQ(window.view.status, Text("earlier status"));
  EXPECT_EQ(window.view.boxText(Control::videoBox), Text("earlier"));
  EXPECT_EQ(site.requestCount(), 0u);
}

TEST(Presenter, LookupWhoseFramePageFailsReportsTheFailureAndKeepsTheBoxes) {
  FakeSite site;
  // A frame page built with "\n" as its second argument, in which the lookup finds no lesson
  // folder, as the expected error text shows.
  site.serveOk("/iframe.aspx?url=7", framePageBody(site.address("/l"), "\n"));
  Window window(site.host());
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?id=7");

  window.presenter.run(Command::fetch);
  window.settle();

  EXPECT_THAT(window.view.calls,
              ElementsAre("status 正在获取...", "message 获取失败：页面中没有找到课程地址|error|出错啦！",
                          "status 获取失败！"));
  for (Control box : {Control::topicBox, Control::lecturerBox, Control::descriptionBox, Control::videoBox,
                      Control::vgaBox}) {
    EXPECT_EQ(window.view.boxText(box), Text("earlier"));
  }
}

TEST(Presenter, ALookupThatRunsOutOfMemoryShowsTheTooLargeBoxAndKeepsTheBoxes) {
  FakeSite site;
  // The frame page starts with 3 << 20 = 3,145,728 spaces, three times the 1 << 20 passed to
  // failAllocationsFrom below.
  site.serveOk("/iframe.aspx?url=6", std::string(3 << 20, ' ') + framePageBody(site.address("/m")));
  // The window's own lookup, on a worker where page-sized memory cannot be had.
  Window window(site.host(), [](const Text& address, const Settings& settings,
                                const std::function<void()>& progress, const web::Cancellation* cancel) {
    // Set on the worker just before the lookup, and set back to 0 as soon as it returns.
    text::failAllocationsFrom(1 << 20);
    LookupOutcome outcome = lookUpLesson(address, settings, progress, cancel);
    text::failAllocationsFrom(0);
    return outcome;
  });
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?id=6");

  window.presenter.run(Command::fetch);
  window.settle();

  // Running out of memory is reported like other fetch failures: an error box and a failed status,
  // with the boxes kept.
  EXPECT_THAT(
      window.view.calls,
      ElementsAre("status 正在获取...", "message 获取失败：页面过大|error|出错啦！", "status 获取失败！"));
  EXPECT_EQ(window.view.boxText(Control::videoBox), Text("earlier"));
}

TEST(Presenter, LookupWithAMissingIndexPageStillSucceedsWithEmptyTexts) {
  FakeSite site;
  // Only the frame page is served, not the index page in folder /m, yet the lookup still counts as
  // found.
  site.serveOk("/iframe.aspx?url=8", framePageBody(site.address("/m")));
  Window window(site.host());
  fillEarlierLesson(window.view, "http://www.site.test/play.aspx?id=8");

  window.presenter.run(Command::fetch);
  window.settle();

  // The text boxes get empty text while the media boxes still get the folder's addresses.
  EXPECT_THAT(
      window.view.calls,
      ElementsAre("status 正在获取...", "box topicBox=", "box lecturerBox=", "box descriptionBox=",
                  "box videoBox=" + site.address("/m/000.asf"), "box vgaBox=" + site.address("/m/Screen.vga"),
                  "message 获取完成|information|成功啦！", "status 完成！"));
}

TEST(Presenter, ExportWritesTheRowsInReverseAndConfirms) {
  ScratchWorkingDir dir;
  writeFileBytes(dir / "downlist.txt", std::string(300, 'o'));  // replaced, never appended to
  Window window;
  // The second row's name is GBK bytes, which go into the file as they are.
  window.view.rows = {{"A", "va", "ga"}, {Text(gbkOf("第二课")), "vb", "gb"}};

  window.presenter.run(Command::exportList);

  // Rows go out last row first. Each row gives two CRLF lines pairing its first column with its
  // second column, then with its third.
  EXPECT_EQ(readFileBytes(dir / "downlist.txt"),
            "filename=" + gbkOf("第二课") + "&fileurl=vb\r\nfilename=" + gbkOf("第二课") +
                "&fileurl=gb\r\nfilename=A&fileurl=va\r\nfilename=A&fileurl=ga\r\n");
  EXPECT_THAT(window.view.calls, ElementsAre("message 导出成功|information|ok!"));
}

TEST(Presenter, ExportOfAnEmptyListWritesAnEmptyFileAndConfirms) {
  ScratchWorkingDir dir;
  // Old contents that must not survive: exporting no rows still replaces the file.
  writeFileBytes(dir / "downlist.txt", "old contents\r\n");
  Window window;

  window.presenter.run(Command::exportList);

  ASSERT_TRUE(std::filesystem::exists(dir / "downlist.txt"));
  // A size of 0 shows the old bytes were truncated away, not left behind.
  EXPECT_EQ(std::filesystem::file_size(dir / "downlist.txt"), 0u);
  EXPECT_THAT(window.view.calls, ElementsAre("message 导出成功|information|ok!"));
}

TEST(Presenter, ExportThatCannotWriteShowsNothing) {
  ScratchWorkingDir dir;
  std::filesystem::create_directory(dir / "downlist.txt");  // no file can take that name
  Window window;
  window.view.rows = {{"A", "va", "ga"}};

  window.presenter.run(Command::exportList);

  // A failed write shows no message at all, neither success nor error.
  EXPECT_THAT(window.view.calls, IsEmpty());
}

}  // namespace
}  // namespace kelvora::app
