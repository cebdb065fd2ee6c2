#include "app/lesson_lookup.h"

#include <string_view>
#include <utility>

#include "app/fixed_text.h"
#include "text/regex_object.h"
#include "web/download.h"
#include "web/page_request.h"

namespace kelvora::app {

using text::Text;

Text framePageAddress(const Text& siteHost, const Text& lessonId) {
  return text::concatText("http://", siteHost, "/iframe.aspx?", "url=", lessonId);
}

LookupOutcome lookUpLesson(const Text& address, const Settings& settings,
                           const std::function<void()>& beforeFirstRequest) {
  LookupOutcome outcome;
  text::RegexObject regex;

  regex.create(idPattern, address);
  if (regex.matchCount() == 0) {
    outcome.result = LookupResult::badAddress;
    return outcome;
  }
  if (beforeFirstRequest) beforeFirstRequest();
  Lesson& lesson = outcome.lesson;
  lesson.lessonId = regex.submatchText(1, 1);

  // The frame page may be large; it is moved into the regular expression.
  Text framePage = text::toText(web::downloadUrl(framePageAddress(settings.siteHost, lesson.lessonId)));
  if (framePage.empty()) {
    outcome.result = LookupResult::framePageFailed;
    return outcome;
  }
  regex.create(redirectPattern, std::move(framePage));
  // Without a redirect (or with one to an empty folder) there is no lesson
  // folder to read from, and the media addresses would be bare file names.
  Text folder = regex.submatchText(1, 1);
  if (regex.matchCount() == 0 || folder.empty()) {
    outcome.result = LookupResult::framePageFailed;
    return outcome;
  }
  folder += std::string_view("/");

  regex.create(cellPattern, text::toText(web::requestPage(text::concatText(folder, indexPageName))));
  lesson.topic = regex.submatchText(1, 1);
  lesson.lecturer = regex.submatchText(2, 1);
  lesson.description = regex.submatchText(4, 1);
  lesson.video = text::concatText(folder, videoFileName);
  lesson.vga = text::concatText(folder, screenFileName);
  outcome.result = LookupResult::found;
  return outcome;
}

Text failureText(LookupResult result) {
  switch (result) {
    case LookupResult::badAddress:
      return gbk("网址似乎有误");
    case LookupResult::framePageFailed:
      return gbk("获取失败，未找到该课程的信息");
    case LookupResult::found:
      break;
  }
  return {};
}

}  // namespace kelvora::app
