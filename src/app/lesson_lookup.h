// The lesson lookup shared by the window's fetch button and the command-line
// companion: from a lesson page address to the lesson's texts and media
// addresses, through the site's frame page and the lesson's index page.
#pragma once

#include <functional>
#include <memory>

#include "app/settings.h"
#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::app {

// How a lookup ended. Every kind but found and badAddress means the frame
// page gave no usable lesson folder, and says why.
enum class LookupResult {
  found,        // the five texts are filled (cells missing from the index page stay empty)
  badAddress,   // the address holds no lesson id; nothing was requested
  unreachable,  // the frame page's fetch found no server, or broke off
  timeout,      // the frame page's fetch ran out of time
  tooLarge,     // the frame page was larger than the body cap
  refused,      // the frame page's address or its redirects were refused
  httpStatus,   // the frame page's answer had a status of 400 or above (`httpStatus`)
  noFolder,     // the frame page held no redirect to an http or https folder
  cancelled,    // the caller cancelled the lookup
};

struct Lesson {
  text::Text lessonId;
  text::Text topic;
  text::Text lecturer;
  text::Text description;
  text::Text video;
  text::Text vga;
};

struct LookupOutcome {
  LookupResult result = LookupResult::badAddress;
  int httpStatus = 0;  // with httpStatus: the frame page's status
  Lesson lesson;       // lessonId is set once the address held one; the rest only when found
  // With found: how the index page's fetch went. Anything but ok (or a
  // status of 400 and above) means the lesson's texts could not be read and
  // stay empty.
  web::FetchReport indexPage;
  // The cookie store the lookup's fetches used when it had one of its own
  // (Settings::cookieStorePerLookup), so that later fetches for the same
  // lesson can share it; null otherwise.
  std::shared_ptr<web::CookieStore> cookies;
};

// The patterns and names the lookup knows the site by.
inline constexpr char idPattern[] = "id=(.+)";
inline constexpr char redirectPattern[] = "<script>window.location.href='(.*)/.+htm';</script>\r\n";
inline constexpr char cellPattern[] = "<td >(.+[\\u4e00-\\u9fa5]?)</td>";
inline constexpr char indexPageName[] = "frmleftdown.htm";
inline constexpr char videoFileName[] = "000.asf";
inline constexpr char screenFileName[] = "Screen.vga";

// The frame page of a lesson: the id goes into the query byte for byte.
text::Text framePageAddress(const text::Text& siteHost, const text::Text& lessonId);

// Looks up the lesson of `address` (GBK). `beforeFirstRequest` runs once,
// after the address has been accepted and before anything goes over the
// network. `cancel`, when given, stops the fetches in flight from another
// thread; the lookup then ends as cancelled.
LookupOutcome lookUpLesson(const text::Text& address, const Settings& settings,
                           const std::function<void()>& beforeFirstRequest = {},
                           const web::Cancellation* cancel = nullptr);

// True when a found lesson's index page could not be had (its texts are empty).
bool indexPageMissing(const LookupOutcome& outcome);

// Why a fetch failed, in a few words of the window's language (GBK), e.g.
// "无法连接到服务器" or "服务器返回 404"; empty for ok.
text::Text reasonText(web::FetchReport report);

// The GBK text that tells the user why a lookup failed ("网址似乎有误", or
// "获取失败：" and the reason); empty for found and cancelled.
text::Text failureText(const LookupOutcome& outcome);

}  // namespace kelvora::app
