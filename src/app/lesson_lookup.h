// The lesson lookup shared by the window's fetch button and the command-line
// companion: from a lesson page address to the lesson's texts and media
// addresses, through the site's frame page and the lesson's index page.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "app/failure_kinds.h"
#include "app/settings.h"
#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::app {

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
  // With found: the cell lines the index page gave (the lesson reads the
  // first four), and whether its text ended early at a zero byte.
  int indexCells = 0;
  bool indexPageCut = false;
};

// The cell lines a lesson reads: topic, lecturer, an unused one, description.
inline constexpr int lessonCells = 4;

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
// thread, and the matching at its next bound check; the lookup then ends as
// cancelled.
//
// The whole lookup is bounded: each fetch by the transport's limits, the
// matching by a linear scan for the redirect and bound checks between the
// match attempts of the other patterns. A match its engine gives up on, and
// a page-sized allocation that fails, end the lookup as tooLarge; nothing is
// thrown out of it.
LookupOutcome lookUpLesson(const text::Text& address, const Settings& settings,
                           const std::function<void()>& beforeFirstRequest = {},
                           const web::Cancellation* cancel = nullptr);

// The same with every hook a caller may give.
struct LookupHooks {
  std::function<void()> beforeFirstRequest;
  const web::Cancellation* cancel = nullptr;
  // Runs at every bound check of the matching, just before the cancellation
  // is looked at (tests raise it from here).
  std::function<void()> atBoundCheck;
};
LookupOutcome lookUpLessonWith(const text::Text& address, const Settings& settings, const LookupHooks& hooks);

// The redirect of a frame page, found as `redirectPattern` finds it with the
// lookup's options (match 1, group 1), in one pass over the page: the
// pattern itself backtracks quadratically over a line of slashes.
struct RedirectScan {
  bool matched = false;  // the page holds the redirect script
  bool stopped = false;  // `stop` ended the scan first
  text::Text folder;     // group 1: the folder without its last "/"
  std::size_t work = 0;  // bytes looked at, each time it was looked at
};
// `stop` is asked before the first byte and then once per bound step of
// work, so that the number of checks counts the work done.
RedirectScan scanForRedirect(std::string_view framePage, const std::function<bool()>& stop = {});
// Work (bytes looked at) of the scan between two bound checks.
inline constexpr std::size_t redirectScanStep = std::size_t{1} << 20;

// True when `folder` (an http or https address) has an authority the lookup
// accepts: a plain host of letters, digits, '-' and '.', and optionally ':'
// and a port as every fetch reads one; no user part, no other characters.
bool hasPlainAuthority(const text::Text& folder);

// True when a found lesson's index page could not be had (its texts are empty).
bool indexPageMissing(const LookupOutcome& outcome);

// Why a fetch failed, in a few words of the window's language (GBK), e.g.
// "无法连接到服务器" or "服务器返回 404"; empty for ok and cancelled.
text::Text reasonText(web::FetchReport report);

// The GBK text that tells the user why a lookup failed ("网址似乎有误", or
// "获取失败：" and the reason); empty for found and cancelled.
text::Text failureText(const LookupOutcome& outcome);

}  // namespace kelvora::app
