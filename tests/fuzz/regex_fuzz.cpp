// RegexObject: fuzzed subjects under the lookup's three patterns, and fuzzed
// patterns. Every reported match lies in the subject at the reported position.
#include <fuzzer/FuzzedDataProvider.h>

#include "app/lesson_lookup.h"
#include "fuzz_check.h"
#include "text/code_page.h"
#include "text/regex_object.h"

using namespace kelvora;
using text::Text;

namespace {

// `ownPattern`: lookarounds may capture outside their match, so containment
// and ordering are checked for the lookup's own patterns only.
void checkMatches(const text::RegexObject& regex, const Text& subject, bool ownPattern) {
  const int count = regex.matchCount();
  FUZZ_CHECK(count >= 0);
  // Positions can be compared with the subject's bytes only where the subject
  // survives the trip through UTF-16 unchanged.
  const bool exact = text::utf16ToGbk(text::gbkToUtf16(subject.view())) == subject.view();
  int previousEnd = 0;
  for (int i = 1; i <= count && i <= 64; ++i) {
    int position = -3;
    const Text match = regex.matchText(i, &position);
    FUZZ_CHECK(position >= 0 && static_cast<std::size_t>(position) <= subject.size());
    if (exact) {
      FUZZ_CHECK(subject.view().substr(position, match.size()) == match.view());
      if (!ownPattern) FUZZ_CHECK(position >= previousEnd);
      previousEnd = position + static_cast<int>(match.size());
    }
    for (int g = 1; g <= regex.submatchCount(); ++g) {
      int groupPosition = -3;
      const Text group = regex.submatchText(i, g, &groupPosition);
      FUZZ_CHECK(groupPosition >= -1);
      if (exact && groupPosition >= 0) {
        FUZZ_CHECK(subject.view().substr(groupPosition, group.size()) == group.view());
        if (!ownPattern) {
          FUZZ_CHECK(groupPosition >= position && groupPosition + group.size() <= position + match.size());
        }
      }
    }
  }
  int none = 0;
  FUZZ_CHECK(regex.matchText(count + 1, &none).empty() && none == -1);
  FUZZ_CHECK(regex.submatchText(0, 1).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int choice = in.ConsumeIntegralInRange(0, 3);
  const bool caseSensitive = in.ConsumeBool();
  const bool global = in.ConsumeBool();
  const Text ownPattern(in.ConsumeRandomLengthString(64));
  const Text subject(in.ConsumeRemainingBytesAsString());

  static const Text patterns[] = {app::idPattern, app::redirectPattern, app::cellPattern};
  const Text& pattern = choice < 3 ? patterns[choice] : ownPattern;

  text::RegexObject regex;
  const bool ran = regex.create(pattern, subject, caseSensitive, true, global);
  if (choice < 3) FUZZ_CHECK(ran);
  if (!ran) {
    FUZZ_CHECK(regex.matchCount() == 0);
    FUZZ_CHECK(regex.submatchCount() == 0);
    FUZZ_CHECK(regex.matchText(1).empty());
    return 0;
  }
  if (!global) FUZZ_CHECK(regex.matchCount() <= 1);
  checkMatches(regex, subject, choice == 3);
  (void)regex.replace("[$1]");
  return 0;
}
