// RegexObject: runs one regular expression over a Text and keeps the matches.
//
// Text crosses to the engine as UTF-16; "." never matches a line feed, "\uXXXX"
// names a UTF-16 code unit, quantifiers are greedy with backtracking. Matches
// and groups are numbered from 1. No operation fails loudly: a pattern the
// engine rejects, a run that exceeds the engine's limits or a read out of range
// gives false, 0 or the empty Text.
#pragma once

#include <functional>
#include <memory>

#include "text/text.h"

namespace kelvora::text {

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  RegexObject(const RegexObject&) = delete;
  RegexObject& operator=(const RegexObject&) = delete;

  // Compiles `pattern` and runs it over `subject`, replacing everything the
  // object knew before. True when the run produced a match list, even an
  // empty one. With `quoteMarker`, "#引号" in the pattern stands for '"'.
  bool create(const Text& pattern, const Text& subject, bool caseSensitive = false, bool multiline = true,
              bool global = true, bool quoteMarker = false);
  // Same, taking the subject without a copy.
  bool create(const Text& pattern, Text&& subject, bool caseSensitive = false, bool multiline = true,
              bool global = true, bool quoteMarker = false);

  // The pattern as the engine holds it (empty before the first create).
  Text pattern() const;
  // The subject with every match replaced ("$1", "$&" and "$$" substitute).
  Text replace(const Text& replacement = Text()) const;
  int matchCount() const;
  // The text of match `index`; `position` (when given) receives its 0-based
  // byte offset in the subject, or -1 when there is no such match.
  Text matchText(int index, int* position = nullptr) const;
  // The text of group `groupIndex` of match `matchIndex`; `position` (when
  // given) receives its 0-based byte offset, or -1 when the match or group
  // does not exist or the group took no part.
  Text submatchText(int matchIndex, int groupIndex, int* position = nullptr) const;
  // The number of capture groups the first match reports; 0 without a match.
  int submatchCount() const;

  // Asked between match attempts of a run (and wherever else the object can
  // stop cleanly); returning true ends the run. Kept across creates.
  void setStopCheck(std::function<bool()> check);
  // True when the last create ended early: stopped by the check or by the
  // engine's own work limits. create then returns false.
  bool stopped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::function<bool()> stopCheck_;
  bool stopped_ = false;
};

}  // namespace kelvora::text
