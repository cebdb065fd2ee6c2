/*
 * Turns a lookup's ending into the window's GBK text, and a fetch report into a lookup kind;
 * windowTextOf reads the kind's row from failureKinds, so it returns empty text for a kind that
 * has no row.
 */
#include "app/failure_kinds.h"

#include <string>

#include "app/fixed_text.h"

namespace kelvora::app {

text::Text windowTextOf(LookupResult kind, int httpStatus) {
  const FailureKind* row = failureKindOf(kind);
  if (row == nullptr) return {};
  std::string utf8(row->windowText);
  // Only the first "%d" is filled: for httpStatus with 404 the text becomes "获取失败：服务器返回 404".
  const std::size_t number = utf8.find("%d");
  if (number != std::string::npos) utf8.replace(number, 2, std::to_string(httpStatus));
  return gbk(utf8);
}

LookupResult resultOfFetch(const web::FetchReport& report) {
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

}  // namespace kelvora::app
