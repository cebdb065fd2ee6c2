#include "app/presenter.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "app/download_list.h"
#include "app/fixed_text.h"

namespace kelvora::app {

// What one lookup's worker shares with the interface thread. The worker
// reaches the view only through `view` under the mutex, and the presenter
// clears it when it closes, so a worker that outlives the window posts
// nothing. `presenter` is read and cleared on the interface thread only.
struct Presenter::Job {
  Text address;
  Settings settings;
  LookupFunction lookup;
  web::Cancellation cancel;

  std::mutex mutex;
  std::condition_variable endedSignal;
  bool ended = false;
  View* view = nullptr;
  Presenter* presenter = nullptr;

  // Queues `step` for the interface thread, unless the window has let go.
  void post(const std::shared_ptr<Job>& self, std::function<void(Presenter&, Job&)> step) {
    std::lock_guard lock(mutex);
    if (view == nullptr) return;
    view->postToInterface([self, step = std::move(step)] {
      if (self->presenter != nullptr) step(*self->presenter, *self);
    });
  }
};

Presenter::Presenter(View& view, Settings settings, LookupFunction lookup)
    : view_(view), settings_(std::move(settings)), lookup_(std::move(lookup)) {}

Presenter::~Presenter() {
  close();
}

void Presenter::windowCreated() {
  view_.setStatusText(gbk("就绪！"));
}

void Presenter::addressChanged() {
  view_.removeAllRows();
  view_.setControlEnabled(Control::exportButton, false);
}

void Presenter::addressPressed() {
  view_.setBoxText(Control::addressBox, Text());
}

void Presenter::run(Command command) {
  if (closed_) return;
  switch (command) {
    case Command::fetch:
      lookupLesson();
      break;
    case Command::batch:
      batchClicked();
      break;
    case Command::exportList:
      exportList();
      break;
    case Command::exit:
      exitClicked();
      break;
    case Command::about:
      aboutSelected();
      break;
    case Command::contact:
      contactSelected();
      break;
  }
}

bool Presenter::close(std::chrono::milliseconds patience) {
  closed_ = true;
  waiting_.reset();
  std::shared_ptr<Job> job = std::move(job_);
  if (job == nullptr) return true;
  bool ended = false;
  {
    std::unique_lock lock(job->mutex);
    job->view = nullptr;
    job->presenter = nullptr;
    job->cancel.cancel();
    ended = job->endedSignal.wait_for(lock, patience, [&] { return job->ended; });
  }
  if (ended) {
    worker_.join();
  } else {
    // Blocked where the transport cannot be interrupted: the worker holds
    // everything it uses and touches nothing of the window, so it is left to
    // end on its own (or with the process).
    worker_.detach();
  }
  return ended;
}

void Presenter::lookupLesson() {
  if (job_ != nullptr) return;  // one lookup at a time
  auto job = std::make_shared<Job>();
  job->address = view_.boxText(Control::addressBox);
  job->settings = settings_;
  job->lookup = lookup_;
  job->view = &view_;
  job->presenter = this;
  job_ = job;
  worker_ = std::thread([job] {
    LookupOutcome outcome = job->lookup(
        job->address, job->settings,
        [&job] { job->post(job, [](Presenter& presenter, Job& self) { presenter.lookupStarted(self); }); },
        &job->cancel);
    job->post(job, [outcome = std::move(outcome)](Presenter& presenter, Job& self) {
      presenter.lookupEnded(self, outcome);
    });
    {
      std::lock_guard lock(job->mutex);
      job->ended = true;
    }
    job->endedSignal.notify_all();
  });
}

void Presenter::lookupStarted(const Job& job) {
  if (&job != job_.get()) return;
  view_.setStatusText(gbk("正在获取..."));
}

void Presenter::lookupEnded(const Job& job, LookupOutcome outcome) {
  if (&job != job_.get()) return;
  worker_.join();  // it has nothing left to do but return
  job_.reset();
  if (boxesOpen_ > 0) {
    waiting_ = std::move(outcome);
    return;
  }
  showOutcome(outcome);
}

void Presenter::showOutcome(const LookupOutcome& outcome) {
  switch (outcome.result) {
    case LookupResult::found:
      break;
    case LookupResult::badAddress:
      // Nothing else changes: the boxes and the status text keep what they held.
      showMessage(failureText(outcome), MessageIcon::error, gbk("出错啦！"));
      return;
    case LookupResult::cancelled:
      return;
    case LookupResult::unreachable:
    case LookupResult::timeout:
    case LookupResult::tooLarge:
    case LookupResult::refused:
    case LookupResult::httpStatus:
    case LookupResult::noFolder:
    case LookupResult::writeFailed:
    case LookupResult::busy:
      showMessage(failureText(outcome), MessageIcon::error, gbk("出错啦！"));
      if (!closed_) view_.setStatusText(gbk("获取失败！"));
      return;
  }
  const Lesson& lesson = outcome.lesson;
  view_.setBoxText(Control::topicBox, lesson.topic);
  view_.setBoxText(Control::lecturerBox, lesson.lecturer);
  view_.setBoxText(Control::descriptionBox, lesson.description);
  view_.setBoxText(Control::videoBox, lesson.video);
  view_.setBoxText(Control::vgaBox, lesson.vga);
  showMessage(gbk("获取完成"), MessageIcon::information, gbk("成功啦！"));
  // Only once the box has been dismissed.
  if (!closed_) view_.setStatusText(gbk("完成！"));
}

void Presenter::showMessage(const Text& text, MessageIcon icon, const Text& title) {
  ++boxesOpen_;
  view_.showMessage(text, icon, title);
  --boxesOpen_;
  if (boxesOpen_ == 0 && waiting_ && !closed_) {
    const LookupOutcome outcome = std::move(*waiting_);
    waiting_.reset();
    showOutcome(outcome);
  }
}

void Presenter::exportList() {
  std::vector<DownloadRow> rows;
  const int count = view_.rowCount();
  rows.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int row = 0; row < count; ++row) {
    rows.push_back({view_.cellText(row, 0), view_.cellText(row, 1), view_.cellText(row, 2)});
  }
  if (writeDownloadList(kDownloadListFileName, rows)) {
    showMessage(gbk("导出成功"), MessageIcon::information, "ok!");
  }
}

void Presenter::batchClicked() {
  showMessage(gbk("抱歉，此功能暂不公开！"), MessageIcon::information, gbk("！"));
}

void Presenter::exitClicked() {
  // A running lookup is cancelled first; the process ends either way.
  close();
  view_.exitProcess(0);
}

void Presenter::aboutSelected() {
  showMessage(gbk("kelvora视频教程下载器 V2.0\nby qerin"), MessageIcon::information, gbk("关于"));
}

void Presenter::contactSelected() {
  view_.openAddress(settings_.contactPageAddress);
}

}  // namespace kelvora::app
