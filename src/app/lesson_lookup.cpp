#include "app/lesson_lookup.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "app/fixed_text.h"
#include "text/code_page.h"
#include "text/regex_object.h"
#include "text/storage.h"
#include "web/download.h"
#include "web/page_request.h"
#include "web/transport.h"

namespace kelvora::app {

using text::Text;

Text framePageAddress(const Text& siteHost, const Text& lessonId) {
  return text::concatText("http://", siteHost, "/iframe.aspx?", "url=", lessonId);
}

namespace {

// The length of the scheme a lesson folder starts with ("http://" or
// "https://", any case); 0 for any other.
int schemeLength(const Text& folder) {
  const Text head = text::toLower(text::leftText(folder, 8));
  return text::findText(head, "http://") == 1 ? 7 : text::findText(head, "https://") == 1 ? 8 : 0;
}

// A lesson folder is an http or https address with something after the scheme.
bool isWebFolder(const Text& folder) {
  const int length = schemeLength(folder);
  return length > 0 && text::textLength(folder) > length;
}

// --- the redirect, found in one pass -------------------------------------------
//
// The pattern's options: letter case ignored, "." anything but a line feed.
// Every piece of the pattern but "(.*)" and ".+" is ASCII, and no two-byte
// GBK character stands for an ASCII character or is one of its other cases,
// so the pattern can be followed over the GBK bytes character by character,
// as the engine follows it over their UTF-16 form (one unit per character).
//
// A match lies within one line, and its closing piece "htm';</script>\r\n"
// ends at that line's line feed. So a line matches exactly when it ends in
// the closing piece, holds the opening piece, and has a '/' after the first
// opening piece with at least one character between it and the closing
// piece; group 1 runs from the first opening piece to the last such '/'
// (the greedy "(.*)"). Later openings on the same line can only do worse.

constexpr std::string_view scriptOpening = "<script>window.location.href='";
constexpr std::string_view scriptClosing = "htm';</script>\r\n";

bool isLeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}
bool isTrailByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

unsigned char asciiLower(unsigned char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// How many leading bytes of `text` equal `piece` (lower case ASCII) with
// ASCII letter case ignored; `piece.size()` when all do.
std::size_t matchingLength(std::string_view text, std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && i < text.size() &&
         asciiLower(static_cast<unsigned char>(text[i])) == static_cast<unsigned char>(piece[i])) {
    ++i;
  }
  return i;
}

// The text the engine gives for a group over these GBK bytes (which start
// and end at character boundaries): their UTF-16 form back in GBK.
Text groupText(std::string_view bytes) {
  Text text;
  text::appendUtf16AsGbk(text::gbkToUtf16(bytes), text.storage());
  return Text(text.view());  // cut at a zero byte, as every Text is
}

}  // namespace

RedirectScan scanForRedirect(std::string_view page, const std::function<bool()>& stop) {
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  RedirectScan scan;
  std::size_t nextCheck = 0;
  std::size_t opened = none;    // where group 1 starts on this line: after its first opening piece
  std::size_t lastPair = none;  // start of the latest two-byte character
  std::array<std::size_t, 3> slashes{none, none, none};  // the line's latest '/' after `opened`, latest first
  std::size_t lineStart = 0;
  std::size_t at = 0;
  while (at < page.size()) {
    // Checked by the work done, not the position reached: the time between
    // two checks stays bounded whatever the page holds.
    if (scan.work >= nextCheck) {
      if (stop && stop()) {
        scan.stopped = true;
        return scan;
      }
      nextCheck = scan.work + redirectScanStep;
    }
    const auto byte = static_cast<unsigned char>(page[at]);
    ++scan.work;
    if (byte == '\n') {
      const std::size_t lineEnd = at + 1;
      if (opened != none && lineEnd - lineStart >= scriptClosing.size()) {
        const std::size_t closing = lineEnd - scriptClosing.size();
        // The closing piece must start a character: not be the trail of a pair.
        const bool atBoundary = lastPair == none || lastPair + 1 != closing;
        scan.work += scriptClosing.size();
        if (atBoundary && matchingLength(page.substr(closing), scriptClosing) == scriptClosing.size()) {
          for (const std::size_t slash : slashes) {
            if (slash != none && slash + 2 <= closing) {
              scan.matched = true;
              scan.folder = groupText(page.substr(opened, slash - opened));
              return scan;
            }
          }
        }
      }
      opened = none;
      slashes = {none, none, none};
      lineStart = lineEnd;
      ++at;
      continue;
    }
    if (isLeadByte(byte) && at + 1 < page.size() && isTrailByte(static_cast<unsigned char>(page[at + 1]))) {
      lastPair = at;
      at += 2;
      continue;
    }
    if (opened == none) {
      if (byte == '<') {
        const std::size_t same = matchingLength(page.substr(at), scriptOpening);
        scan.work += same;
        if (same == scriptOpening.size()) {
          // Every byte of the opening piece is a character of its own.
          opened = at + same;
          at = opened;
          continue;
        }
      }
    } else if (byte == '/') {
      slashes = {at, slashes[0], slashes[1]};
    }
    ++at;
  }
  return scan;
}

bool hasPlainAuthority(const Text& folder) {
  const std::string_view address = folder.view();
  const int scheme = schemeLength(folder);
  if (scheme == 0) return false;
  std::string_view authority = address.substr(static_cast<std::size_t>(scheme));
  authority = authority.substr(0, authority.find('/'));
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  for (const char c : host) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!plain) return false;
  }
  return colon == std::string_view::npos || web::portNumber(authority.substr(colon + 1)) > 0;
}

namespace {

// The lookup proper; lookUpLesson catches what exhausted memory throws.
void lookUp(const Text& address, const Settings& settings, const LookupHooks& hooks, LookupOutcome& outcome) {
  const web::Cancellation* cancel = hooks.cancel;
  const std::function<bool()> stopNow = [&hooks, cancel] {
    if (hooks.atBoundCheck) hooks.atBoundCheck();
    return cancel != nullptr && cancel->requested();
  };
  // A match cut short by the check was cancelled; one its engine gave up on
  // had too large a page to search.
  const auto stoppedResult = [cancel] {
    return cancel != nullptr && cancel->requested() ? LookupResult::cancelled : LookupResult::tooLarge;
  };
  text::RegexObject regex;
  regex.setStopCheck(stopNow);

  regex.create(idPattern, address);
  if (regex.stopped()) {
    outcome.result = stoppedResult();
    return;
  }
  if (regex.matchCount() == 0) {
    outcome.result = LookupResult::badAddress;
    return;
  }
  if (hooks.beforeFirstRequest) hooks.beforeFirstRequest();
  Lesson& lesson = outcome.lesson;
  lesson.lessonId = regex.submatchText(1, 1);
  if (settings.cookieStorePerLookup) outcome.cookies = std::make_shared<web::CookieStore>();

  web::FetchContext frameFetch;
  frameFetch.cancel = cancel;
  frameFetch.httpProxy = settings.httpProxy;
  frameFetch.cookies = outcome.cookies;
  frameFetch.deadlineMs = settings.deadlineMs;
  RedirectScan redirect;
  {
    // The frame page is let go before the index page is asked for.
    const Text framePage =
        text::toText(web::downloadUrl(framePageAddress(settings.siteHost, lesson.lessonId), frameFetch));
    if (!framePage.empty()) redirect = scanForRedirect(framePage.view(), stopNow);
  }
  // Without a redirect to an http or https folder there is no lesson to read
  // from: the media addresses would be bare file names or some other scheme.
  Text folder = std::move(redirect.folder);
  const bool cancelled = redirect.stopped || (cancel != nullptr && cancel->requested());
  if (cancelled || !isWebFolder(folder)) {
    outcome.result = cancelled ? LookupResult::cancelled : resultOfFetch(frameFetch.report);
    if (outcome.result == LookupResult::httpStatus) outcome.httpStatus = frameFetch.report.httpStatus;
    return;
  }
  // A web address, but one whose host the rules refuse, as a refused
  // redirect is: the index page is not asked for and no address is given.
  if (!hasPlainAuthority(folder)) {
    outcome.result = LookupResult::refused;
    return;
  }
  folder += std::string_view("/");

  web::PageRequest indexRequest;
  if (settings.httpProxy) indexRequest.proxy = Text(*settings.httpProxy);
  web::FetchContext indexFetch;
  indexFetch.cancel = cancel;
  indexFetch.cookies = outcome.cookies;
  indexFetch.deadlineMs = settings.deadlineMs;
  text::Bytes indexBody = web::requestPage(text::concatText(folder, indexPageName), indexRequest, indexFetch);
  if (indexFetch.report.outcome == web::FetchOutcome::cancelled) {
    outcome.result = LookupResult::cancelled;
    return;
  }
  outcome.indexPageCut = std::memchr(indexBody.data(), 0, indexBody.size()) != nullptr;
  regex.create(cellPattern, text::toText(std::move(indexBody)));
  if (regex.stopped()) {
    outcome.result = stoppedResult();
    return;
  }
  outcome.indexPage = indexFetch.report;
  outcome.indexCells = regex.matchCount();
  lesson.topic = regex.submatchText(1, 1);
  lesson.lecturer = regex.submatchText(2, 1);
  lesson.description = regex.submatchText(4, 1);
  lesson.video = text::concatText(folder, videoFileName);
  lesson.vga = text::concatText(folder, screenFileName);
  outcome.result = LookupResult::found;
}

}  // namespace

LookupOutcome lookUpLessonWith(const Text& address, const Settings& settings, const LookupHooks& hooks) {
  LookupOutcome outcome;
  try {
    const text::ExhaustionThrows pageSized;
    lookUp(address, settings, hooks, outcome);
  } catch (const std::bad_alloc&) {
    // What the lookup held is gone again; the id, known before, stays.
    Text lessonId = std::move(outcome.lesson.lessonId);
    outcome = LookupOutcome();
    outcome.result = LookupResult::tooLarge;
    outcome.lesson.lessonId = std::move(lessonId);
  }
  return outcome;
}

LookupOutcome lookUpLesson(const Text& address, const Settings& settings,
                           const std::function<void()>& beforeFirstRequest, const web::Cancellation* cancel) {
  LookupHooks hooks;
  hooks.beforeFirstRequest = beforeFirstRequest;
  hooks.cancel = cancel;
  return lookUpLessonWith(address, settings, hooks);
}

bool indexPageMissing(const LookupOutcome& outcome) {
  return outcome.result == LookupResult::found &&
         (outcome.indexPage.outcome != web::FetchOutcome::ok || outcome.indexPage.httpStatus >= 400);
}

Text reasonText(web::FetchReport report) {
  const LookupResult kind = resultOfFetch(report);
  if (kind == LookupResult::noFolder || kind == LookupResult::cancelled) return {};  // the fetch went well
  const Text text = windowTextOf(kind, report.httpStatus);
  const Text prefix = gbk(failedPrefix);
  return text::findText(text, prefix) == 1
             ? text::rightText(text, text::textLength(text) - text::textLength(prefix))
             : text;
}

Text failureText(const LookupOutcome& outcome) {
  return windowTextOf(outcome.result, outcome.httpStatus);
}

}  // namespace kelvora::app
