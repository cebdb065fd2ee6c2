#include "app/presenter.h"

#include <utility>
#include <vector>

#include "app/download_list.h"
#include "app/fixed_text.h"
#include "app/lesson_lookup.h"

namespace kelvora::app {

Presenter::Presenter(View& view, Settings settings) : view_(view), settings_(std::move(settings)) {}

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

void Presenter::lookupLesson() {
  const LookupOutcome outcome = lookUpLesson(view_.boxText(Control::addressBox), settings_,
                                             [this] { view_.setStatusText(gbk("正在获取...")); });
  switch (outcome.result) {
    case LookupResult::found:
      break;
    case LookupResult::badAddress:
      // Nothing else changes: the boxes and the status text keep what they held.
      view_.showMessage(failureText(outcome), errorIcon, gbk("出错啦！"));
      return;
    case LookupResult::cancelled:
      return;
    default:
      view_.showMessage(failureText(outcome), errorIcon, gbk("出错啦！"));
      view_.setStatusText(gbk("获取失败！"));
      return;
  }
  const Lesson& lesson = outcome.lesson;
  view_.setBoxText(Control::topicBox, lesson.topic);
  view_.setBoxText(Control::lecturerBox, lesson.lecturer);
  view_.setBoxText(Control::descriptionBox, lesson.description);
  view_.setBoxText(Control::videoBox, lesson.video);
  view_.setBoxText(Control::vgaBox, lesson.vga);
  view_.showMessage(gbk("获取完成"), informationIcon, gbk("成功啦！"));
  // Only once the box has been dismissed.
  view_.setStatusText(gbk("完成！"));
}

void Presenter::exportList() {
  std::vector<DownloadRow> rows;
  const int count = view_.rowCount();
  rows.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int row = 0; row < count; ++row) {
    rows.push_back({view_.cellText(row, 0), view_.cellText(row, 1), view_.cellText(row, 2)});
  }
  if (writeDownloadList(downloadListFileName, rows)) {
    view_.showMessage(gbk("导出成功"), informationIcon, "ok!");
  }
}

void Presenter::batchClicked() {
  view_.showMessage(gbk("抱歉，此功能暂不公开！"), informationIcon, gbk("！"));
}

void Presenter::exitClicked() {
  view_.exitProcess(0);
}

void Presenter::aboutSelected() {
  view_.showMessage(gbk("kelvora视频教程下载器 V2.0\nby qerin"), informationIcon, gbk("关于"));
}

void Presenter::contactSelected() {
  view_.openAddress(settings_.contactPageAddress);
}

}  // namespace kelvora::app
