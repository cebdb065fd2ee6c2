// A View that records every call in order, in readable UTF-8, and keeps the
// state a window would: box texts, status text, rows, enabled controls.
#pragma once

#include <functional>
#include <map>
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
  void showMessage(const text::Text& text, int icon, const text::Text& title) override {
    record("message " + utf8(text) + "|" + std::to_string(icon) + "|" + utf8(title));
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

 private:
  static std::string name(app::Control control) { return std::string(app::controlSpec(control).name); }
  void record(std::string entry) {
    calls.push_back(std::move(entry));
    if (observer) observer(calls.back());
  }
};

}  // namespace kelvora::testing
