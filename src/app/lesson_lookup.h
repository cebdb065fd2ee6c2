// The lesson lookup shared by the window's fetch button and the command-line
// companion: from a lesson page address to the lesson's texts and media
// addresses, through the site's frame page and the lesson's index page.
#pragma once

#include <functional>

#include "app/settings.h"
#include "text/text.h"

namespace kelvora::app {

enum class LookupResult {
  found,            // the five texts are filled (cells missing from the index page stay empty)
  badAddress,       // the address holds no lesson id; nothing was requested
  framePageFailed,  // the frame page was empty or held no redirect to a lesson folder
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
  Lesson lesson;  // lessonId is set once the address held one; the rest only when found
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
// network.
LookupOutcome lookUpLesson(const text::Text& address, const Settings& settings,
                           const std::function<void()>& beforeFirstRequest = {});

// The short GBK text that tells the user why a lookup failed; empty for found.
text::Text failureText(LookupResult result);

}  // namespace kelvora::app
