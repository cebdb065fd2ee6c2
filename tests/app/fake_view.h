// A View that records every call in order, in readable UTF-8, and keeps the
// state a window would: box texts, status text, rows, enabled controls. Work
// posted to the interface thread waits in a queue until the test runs it on
// its own thread, which plays the interface thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/control_table.h"
#include "app/presenter.h"
#include "app/view.h"
#include "text/code_page.h"

namespace kelvora::testing {

inline std::string utf8(const text::Text& gbk) {
  return text::gbkToUtf8(gbk.view());
}

class FakeView : public app::View {
 public:
  // When set, a write of addressBox reports the change as the window does.
  app::Presenter* presenter = nullptr;
  // Runs after every recorded call with the entry just recorded.
  std::function<void(const std::string&)> observer;

  std::vector<std::string> calls;
  std::map<app::Control, text::Text> boxes;
  text::Text status;
  std::vector<std::vector<text::Text>> rows;
  std::map<app::Control, bool> enabled;

  text::Text boxText(app::Control box) const override {
    const auto found = boxes.find(box);
    return found == boxes.end() ? text::Text() : found->second;
  }
  void setBoxText(app::Control box, const text::Text& text) override {
    boxes[box] = text;
    record("box " + name(box) + "=" + utf8(text));
    if (box == app::Control::addressBox && presenter != nullptr) presenter->addressChanged();
  }
  void setStatusText(const text::Text& text) override {
    status = text;
    record("status " + utf8(text));
  }
  void showMessage(const text::Text& text, app::MessageIcon icon, const text::Text& title) override {
    record("message " + utf8(text) + "|" + (icon == app::MessageIcon::information ? "information" : "error") +
           "|" + utf8(title));
  }
  int rowCount() const override { return static_cast<int>(rows.size()); }
  text::Text cellText(int row, int column) const override {
    return rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
  }
  void removeAllRows() override {
    rows.clear();
    record("removeAllRows");
  }
  void setControlEnabled(app::Control control, bool on) override {
    enabled[control] = on;
    record("enable " + name(control) + (on ? "=1" : "=0"));
  }
  void openAddress(const text::Text& address) override { record("open " + utf8(address)); }
  void exitProcess(int code) override { record("exit " + std::to_string(code)); }
  void postToInterface(std::function<void()> task) override {
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back(std::move(task));
      ++postedCount_;
    }
    queueChanged_.notify_all();
  }

  // Waits up to `timeout` until `count` tasks have been posted in all.
  bool waitForPosted(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(queueMutex_);
    return queueChanged_.wait_for(lock, timeout, [&] { return postedCount_ >= count; });
  }
  std::size_t postedCount() {
    std::lock_guard lock(queueMutex_);
    return postedCount_;
  }
  // Runs the queued tasks in order, also those they post; returns how many ran.
  int runPosted() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty()) return ran;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
      ++ran;
    }
  }

 private:
  static std::string name(app::Control control) { return std::string(app::controlSpec(control).name); }
  void record(std::string entry) {
    calls.push_back(std::move(entry));
    if (observer) observer(calls.back());
  }

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;
  std::size_t postedCount_ = 0;
};

}  // namespace kelvora::testing
