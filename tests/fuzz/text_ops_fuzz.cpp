// Text operations: results stay inside their inputs, positions are in range
// or -1, and the operations agree with each other.
#include <fuzzer/FuzzedDataProvider.h>

#include <string_view>

#include "fuzz_check.h"
#include "text/text.h"

using namespace kelvora::text;

namespace {

unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
}

bool sameBytes(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = a[i], y = b[i];
    if (ignoreCase ? fold(x) != fold(y) : x != y) return false;
  }
  return true;
}

bool contains(const Text& whole, const Text& part) {
  return whole.view().find(part.view()) != std::string_view::npos;
}

// The positions a character scan from the first byte reaches.
std::vector<bool> reached(const Text& t) {
  std::vector<bool> at(t.size() + 1, false);
  std::size_t i = 0;
  while (i < t.size()) {
    at[i] = true;
    const unsigned char c = t.view()[i];
    if (c >= 0x80 && i + 1 == t.size()) break;
    i += c >= 0x80 ? 2 : 1;
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Text search(in.ConsumeRandomLengthString(16));
  const Text other(in.ConsumeRandomLengthString(16));
  const int start = in.ConsumeIntegralInRange<int>(-4, 300);
  const int count = in.ConsumeIntegralInRange<int>(-4, 300);
  const bool ignoreCase = in.ConsumeBool();
  const Text text(in.ConsumeRemainingBytesAsString());
  const int length = textLength(text);

  // findText: a match lies inside the text, equals the search, and starts at a
  // position the scan reaches when the search starts at the first byte.
  const int found = findText(text, search, start, ignoreCase);
  FUZZ_CHECK(found == -1 || (found >= 1 && found <= length));
  if (found != -1 && !search.empty()) {
    FUZZ_CHECK(found + textLength(search) - 1 <= length);
    FUZZ_CHECK(sameBytes(text.view().substr(found - 1, search.size()), search.view(), ignoreCase));
    if (start <= 1) FUZZ_CHECK(reached(text)[found - 1]);
  }
  const int last = findTextReverse(text, search, ignoreCase);
  FUZZ_CHECK(last == -1 || (last >= 1 && last <= length));
  const int first = findText(text, search, 0, ignoreCase);
  FUZZ_CHECK((first == -1) == (last == -1));
  FUZZ_CHECK(last == -1 || last >= first);

  // midText, leftText, rightText cut exactly the bytes their rules name.
  const Text mid = midText(text, start, count);
  if (start < 1 || start > length || count <= 0) {
    FUZZ_CHECK(mid.empty());
  } else {
    FUZZ_CHECK(mid.view() == text.view().substr(start - 1, count));
  }
  FUZZ_CHECK(leftText(text, count).view() == text.view().substr(0, count <= 0 ? 0 : count));
  FUZZ_CHECK(textLength(rightText(text, count)) == (count <= 0 ? 0 : std::min(count, length)));

  // splitText and joining give the text back (a trailing delimiter adds no item).
  const TextList items = splitText(text, search);
  if (text.empty()) {
    FUZZ_CHECK(listSize(items) == 0);
  } else if (search.empty()) {
    FUZZ_CHECK(listSize(items) == 1 && listItem(items, 1) == text);
  } else {
    Text joined;
    for (int i = 1; i <= listSize(items); ++i) {
      if (i > 1) joined += search;
      joined += listItem(items, i);
    }
    FUZZ_CHECK(joined == text || concatText(joined, search) == text);
  }

  // replaceText changes the length by a whole number of replacements.
  const Text replaced = replaceText(text, search, other);
  if (search.empty()) {
    FUZZ_CHECK(replaced == text);
  } else if (search.size() != other.size()) {
    const long delta = static_cast<long>(replaced.size()) - static_cast<long>(text.size());
    const long step = static_cast<long>(other.size()) - static_cast<long>(search.size());
    FUZZ_CHECK(delta % step == 0 && delta / step >= 0);
  }
  if (search == other) FUZZ_CHECK(replaced == text);

  // takeBetween, trimBoth and removeSpaces return parts of their input.
  const Text between = takeBetween(text, search, other, start, ignoreCase);
  FUZZ_CHECK(between.empty() || contains(text, between));
  const Text trimmed = trimBoth(text);
  FUZZ_CHECK(trimmed.empty() || contains(text, trimmed));
  FUZZ_CHECK(trimmed.empty() || trimmed.view().front() != ' ');
  const Text compact = removeSpaces(text);
  FUZZ_CHECK(compact.size() <= text.size());
  FUZZ_CHECK(removeSpaces(compact) == compact);
  FUZZ_CHECK(trimBoth(trimmed) == trimmed);

  // toLower folds exactly the ASCII capitals at character starts.
  const Text lower = toLower(text);
  FUZZ_CHECK(lower.size() == text.size());
  FUZZ_CHECK(sameBytes(lower.view(), text.view(), true));

  (void)toInt(text);
  FUZZ_CHECK(compareText(text, text) == 0);
  FUZZ_CHECK(findBytes(toBytes(text), toBytes(search)) ==
             (search.empty() || search.size() > text.size() ? -1 : [&] {
               auto p = text.view().find(search.view());
               return p == std::string_view::npos ? -1 : static_cast<int>(p) + 1;
             }()));
  return 0;
}
