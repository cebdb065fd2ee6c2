// Merging cookie texts: name=value items joined by "; ".
#pragma once

#include "text/text.h"

namespace kelvora::web {

using text::Text;
using text::TextList;

// Merges the returned cookies into the caller's: returned items first, in
// server order, then the caller's items the server did not set; "=deleted"
// items dropped, repeats collapsed. Writes the result into `cookies`, writes
// `returned` back without spaces, and returns the result.
Text mergeCookies(Text& cookies, Text& returned);
// The text before the item's first '=', trimmed; the whole item without '='.
Text cookieName(const Text& item);
bool hasCookieName(const TextList& items, const Text& name);
// `text` split at `separator` with repeated pieces removed, joined again.
Text joinUnique(const Text& text, const Text& separator);
// 1-based index of the first item equal to `text`, or -1.
int indexOfItem(const TextList& items, const Text& text);

}  // namespace kelvora::web
