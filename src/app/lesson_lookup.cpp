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

namespace {

// A lesson folder is an http or https address with something after the scheme.
bool isWebFolder(const Text& folder) {
  const Text head = text::toLower(text::leftText(folder, 8));
  const int schemeLength = text::findText(head, "http://") == 1    ? 7
                           : text::findText(head, "https://") == 1 ? 8
                                                                   : 0;
  return schemeLength > 0 && text::textLength(folder) > schemeLength;
}

// The kind of a failed lookup whose frame page gave no folder.
LookupResult failureOf(const web::FetchReport& report) {
  switch (report.outcome) {
    case web::FetchOutcome::unreachable:
      return LookupResult::unreachable;
    case web::FetchOutcome::timeout:
      return LookupResult::timeout;
    case web::FetchOutcome::tooLarge:
      return LookupResult::tooLarge;
    case web::FetchOutcome::refused:
      return LookupResult::refused;
    case web::FetchOutcome::cancelled:
      return LookupResult::cancelled;
    case web::FetchOutcome::ok:
      break;
  }
  return report.httpStatus >= 400 ? LookupResult::httpStatus : LookupResult::noFolder;
}

}  // namespace

LookupOutcome lookUpLesson(const Text& address, const Settings& settings,
                           const std::function<void()>& beforeFirstRequest, const web::Cancellation* cancel) {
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
  if (settings.cookieStorePerLookup) outcome.cookies = std::make_shared<web::CookieStore>();

  web::FetchContext frameFetch;
  frameFetch.cancel = cancel;
  frameFetch.httpProxy = settings.httpProxy;
  frameFetch.cookies = outcome.cookies;
  frameFetch.deadlineMs = settings.deadlineMs;
  // The frame page may be large; it is moved into the regular expression.
  Text framePage =
      text::toText(web::downloadUrl(framePageAddress(settings.siteHost, lesson.lessonId), frameFetch));
  const bool hasPage = !framePage.empty();
  if (hasPage) regex.create(redirectPattern, std::move(framePage));
  // Without a redirect to an http or https folder there is no lesson to read
  // from: the media addresses would be bare file names or some other scheme.
  Text folder = hasPage && regex.matchCount() > 0 ? regex.submatchText(1, 1) : Text();
  const bool cancelled = cancel != nullptr && cancel->requested();
  if (cancelled || !isWebFolder(folder)) {
    outcome.result = cancelled ? LookupResult::cancelled : failureOf(frameFetch.report);
    if (outcome.result == LookupResult::httpStatus) outcome.httpStatus = frameFetch.report.httpStatus;
    return outcome;
  }
  folder += std::string_view("/");

  web::PageRequest indexRequest;
  if (settings.httpProxy) indexRequest.proxy = Text(*settings.httpProxy);
  web::FetchContext indexFetch;
  indexFetch.cancel = cancel;
  indexFetch.cookies = outcome.cookies;
  indexFetch.deadlineMs = settings.deadlineMs;
  regex.create(cellPattern, text::toText(web::requestPage(text::concatText(folder, indexPageName),
                                                          indexRequest, indexFetch)));
  if (indexFetch.report.outcome == web::FetchOutcome::cancelled) {
    outcome.result = LookupResult::cancelled;
    return outcome;
  }
  outcome.indexPage = indexFetch.report;
  lesson.topic = regex.submatchText(1, 1);
  lesson.lecturer = regex.submatchText(2, 1);
  lesson.description = regex.submatchText(4, 1);
  lesson.video = text::concatText(folder, videoFileName);
  lesson.vga = text::concatText(folder, screenFileName);
  outcome.result = LookupResult::found;
  return outcome;
}

bool indexPageMissing(const LookupOutcome& outcome) {
  return outcome.result == LookupResult::found &&
         (outcome.indexPage.outcome != web::FetchOutcome::ok || outcome.indexPage.httpStatus >= 400);
}

Text reasonText(web::FetchReport report) {
  switch (report.outcome) {
    case web::FetchOutcome::unreachable:
      return gbk("无法连接到服务器");
    case web::FetchOutcome::timeout:
      return gbk("服务器长时间没有响应");
    case web::FetchOutcome::tooLarge:
      return gbk("页面过大");
    case web::FetchOutcome::refused:
      return gbk("地址或跳转不被接受");
    case web::FetchOutcome::cancelled:
      return gbk("已取消");
    case web::FetchOutcome::ok:
      break;
  }
  if (report.httpStatus >= 400)
    return text::concatText(gbk("服务器返回 "), Text(std::to_string(report.httpStatus)));
  return {};
}

Text failureText(const LookupOutcome& outcome) {
  web::FetchReport report;
  switch (outcome.result) {
    case LookupResult::badAddress:
      return gbk("网址似乎有误");
    case LookupResult::noFolder:
      return gbk("获取失败：页面中没有找到课程地址");
    case LookupResult::unreachable:
      report.outcome = web::FetchOutcome::unreachable;
      break;
    case LookupResult::timeout:
      report.outcome = web::FetchOutcome::timeout;
      break;
    case LookupResult::tooLarge:
      report.outcome = web::FetchOutcome::tooLarge;
      break;
    case LookupResult::refused:
      report.outcome = web::FetchOutcome::refused;
      break;
    case LookupResult::httpStatus:
      report.httpStatus = outcome.httpStatus;
      break;
    case LookupResult::found:
    case LookupResult::cancelled:
      return {};
  }
  return text::concatText(gbk("获取失败："), reasonText(report));
}

}  // namespace kelvora::app
