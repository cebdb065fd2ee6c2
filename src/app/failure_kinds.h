// How a lookup ends, and one row per way it can fail: the name the companion
// prints, the text the window shows and the line of the companion's help.
// Every place that tells a failure reads this table; a new kind is a new
// enumerator and a new row here (switches over kinds have no default, so the
// compiler names every other place it must reach).
#pragma once

#include <string_view>

#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::app {

// How a lookup ended. Every kind but found and cancelled is a failure with a
// row in failureKinds.
enum class LookupResult {
  found,        // the five texts are filled (cells missing from the index page stay empty)
  badAddress,   // the address holds no lesson id; nothing was requested
  unreachable,  // the frame page's fetch found no server, or broke off
  timeout,      // the frame page's fetch ran out of time
  tooLarge,     // a page was larger than the body cap, than memory allows, or than matching may take
  refused,      // an address, a redirect or the lesson folder the rules refuse
  httpStatus,   // the frame page's answer had a status of 400 or above (`httpStatus`)
  noFolder,     // the frame page held no redirect to an http or https folder
  writeFailed,  // a downloaded file could not be written (the companion's downloads only)
  busy,         // another download holds the file's part (the companion's downloads only)
  cancelled,    // the caller cancelled the lookup
};

struct FailureKind {
  LookupResult kind;
  std::string_view name;  // the companion's error_kind
  // The window's text, written here in UTF-8 and handed out as GBK; "%d"
  // stands for the HTTP status. A failed fetch reads "获取失败：" and its reason.
  std::string_view windowText;
  std::string_view help;  // the companion's help line for the kind
};

inline constexpr std::string_view failedPrefix = "获取失败：";

inline constexpr FailureKind failureKinds[] = {
    {LookupResult::badAddress, "bad_address", "网址似乎有误",
     "the address holds no \"id=\"; nothing was requested"},
    {LookupResult::unreachable, "unreachable", "获取失败：无法连接到服务器",
     "no connection to the site, or it broke off"},
    {LookupResult::timeout, "timeout", "获取失败：服务器长时间没有响应", "the site did not answer in time"},
    {LookupResult::tooLarge, "too_large", "获取失败：页面过大",
     "a page of the lesson is larger than 64 MiB, than memory allows, or than its search may take"},
    {LookupResult::refused, "refused", "获取失败：地址或跳转不被接受",
     "an address, a redirect or a lesson folder the rules refuse"},
    {LookupResult::httpStatus, "http_status", "获取失败：服务器返回 %d",
     "the frame page's answer had a status of 400 or above"},
    {LookupResult::noFolder, "no_folder", "获取失败：页面中没有找到课程地址",
     "the frame page names no http or https lesson folder"},
    {LookupResult::writeFailed, "write_failed", "下载失败：无法写入文件",
     "a downloaded file could not be written: the disk is full or the folder cannot be written"},
    {LookupResult::busy, "busy", "下载失败：文件正被另一个下载使用",
     "another download is writing the same file (its .part) right now"},
};

// The row of `kind`; null for found and cancelled.
constexpr const FailureKind* failureKindOf(LookupResult kind) {
  for (const FailureKind& row : failureKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// The window's text of `kind` as GBK, with `httpStatus` in place of "%d";
// empty for found and cancelled.
text::Text windowTextOf(LookupResult kind, int httpStatus = 0);

// The lookup's kind for a fetch that ended so (the one place where the two
// levels meet): a failed fetch gives its own kind, an answer of 400 or above
// httpStatus, any other answer noFolder (it gave no folder).
LookupResult resultOfFetch(const web::FetchReport& report);

}  // namespace kelvora::app
