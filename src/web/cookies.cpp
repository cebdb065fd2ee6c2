/*
 * Merges two cookie texts of name=value items. Both are stripped of spaces and split at ';', and
 * the server's items come first. The caller's items follow only for names the server did not set.
 * "=deleted" items are dropped, and joinUnique then removes exact repeats.
 */
#include "web/cookies.h"

namespace kelvora::web {

using namespace text;
using namespace std::string_view_literals;

namespace {

// A cookie the server deleted: its last eight bytes are "=deleted".
bool isDeleted(const Text& item) {
  return textLength(item) >= 8 && rightText(item, 8) == "=deleted";
}

}  // namespace

Text mergeCookies(Text& cookies, Text& returned) {
  cookies = removeSpaces(cookies);
  returned = removeSpaces(returned);
  const TextList old = splitText(cookies, ";");
  TextList merged = splitText(returned, ";");
  // The server's items win; the caller's stay when the server did not set that name.
  for (const Text& item : old.items()) {
    if (!hasCookieName(merged, cookieName(item))) listAppend(merged, item);
  }
  Text joined;
  for (const Text& item : merged.items()) {
    if (isDeleted(item)) continue;
    joined += item;
    joined += "; "sv;
  }
  // Drops the "; " added after the last item.
  joined = leftText(joined, textLength(joined) - 2);
  cookies = joinUnique(joined, "; ");
  return cookies;
}

Text cookieName(const Text& item) {
  const int equals = findText(item, "=");
  if (equals == -1) return item;
  return trimBoth(leftText(item, equals - 1));
}

bool hasCookieName(const TextList& items, const Text& name) {
  for (const Text& item : items.items()) {
    if (cookieName(item) == name) return true;
  }
  return false;
}

Text joinUnique(const Text& text, const Text& separator) {
  const TextList pieces = splitText(text, separator);
  TextList kept;
  for (const Text& piece : pieces.items()) {
    // Keeps the first of each repeated piece, in order: "a=1; b=2; a=1" becomes "a=1; b=2".
    if (indexOfItem(kept, piece) == -1) listAppend(kept, piece);
  }
  Text joined;
  for (const Text& piece : kept.items()) {
    joined += piece;
    joined += separator;
  }
  // Removes the separator appended after the last piece.
  return leftText(joined, textLength(joined) - textLength(separator));
}

int indexOfItem(const TextList& items, const Text& text) {
  const auto& all = items.items();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The index is 1-based: the first item gives 1.
    if (all[i] == text) return static_cast<int>(i) + 1;
  }
  return -1;
}

}  // namespace kelvora::web
