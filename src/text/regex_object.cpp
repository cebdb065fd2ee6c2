// RegexObject on PCRE2 with 16-bit code units: pattern and subject cross to
// the engine as UTF-16, matches are kept as UTF-16 offsets and turned back
// into GBK text only when read.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "text/regex_object.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "text/code_page.h"

namespace kelvora::text {

namespace {

// Limits that keep every match call finite in time and memory; a run that
// reaches one of them fails as a whole.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, CompileContextFree>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, MatchContextFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, JitStackFree>;

PCRE2_SPTR units(std::u16string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.data());
}

CodePtr compilePattern(std::u16string_view pattern, bool caseSensitive, bool multiline) {
  const CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (context == nullptr) return nullptr;
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  CodePtr code(pcre2_compile(units(pattern), pattern.size(), options, &error, &errorOffset, context.get()));
  // Without JIT support, or when JIT compilation fails, the interpreter runs.
  if (code != nullptr) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

// The compiled form of `pattern` (GBK) with these options, or null when the
// engine rejects it. The last few patterns compiled are kept for the whole
// process: a lookup runs the same three patterns for every lesson, and
// compiling one for the JIT costs more than matching it against a small
// page. Compiled code is read-only while it matches, so threads share it;
// each caller holds its own reference for as long as it matches. (A cache per
// thread would need thread-exit destructors, which the Windows runtime's
// static threads do not run safely.)
std::shared_ptr<const pcre2_code> compiledPattern(const Text& pattern, bool caseSensitive, bool multiline) {
  struct Entry {
    std::string pattern;
    bool caseSensitive;
    bool multiline;
    std::shared_ptr<const pcre2_code> code;
  };
  constexpr std::size_t kKept = 8;
  static std::mutex mutex;
  static std::vector<Entry> kept;
  {
    const std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Entry& entry = kept[i];
      if (entry.caseSensitive == caseSensitive && entry.multiline == multiline &&
          entry.pattern == pattern.view()) {
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                    kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);  // most recent first
        return kept.front().code;
      }
    }
  }
  // Compiled outside the lock: two threads may compile the same pattern once
  // each, which costs time, never correctness.
  CodePtr compiled = compilePattern(gbkToUtf16(pattern.view()), caseSensitive, multiline);
  if (compiled == nullptr) return nullptr;
  std::shared_ptr<const pcre2_code> code(compiled.release(), CodeFree());
  const std::lock_guard lock(mutex);
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), Entry{pattern.str(), caseSensitive, multiline, code});
  return code;
}

// The GBK form of `units16`, written straight into the Text and cut at a zero
// byte as every Text is.
Text toText(std::u16string_view units16) {
  Text result;
  Storage& out = result.storage();
  appendUtf16AsGbk(units16, out);
  const void* zero = std::memchr(out.data(), 0, out.size());
  if (zero != nullptr) out.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - out.data()));
  return result;
}

// UTF-16 without a single surrogate is valid UTF-16 whatever else it holds.
bool hasSurrogates(std::u16string_view text) {
  unsigned found = 0;
  for (const char16_t unit : text) found |= static_cast<unsigned>((unit & 0xF800) == 0xD800);
  return found != 0;
}

}  // namespace

struct RegexObject::State {
  Text pattern;
  // The subject as given; a large one is let go once converted, its byte
  // positions kept in `sources` instead.
  Text subject;
  std::size_t subjectBytes = 0;
  GbkUnitSources sources;
  bool haveSources = false;
  std::u16string subject16;
  bool surrogates = false;  // subject16 holds a surrogate, which may be unpaired
  bool ran = false;         // the last run produced a match list
  int groups = 0;
  // For each match, 2 * (groups + 1) UTF-16 offsets: start and end of the
  // match, then of each group (kUnset for a group that took no part). A Text
  // stays below 2 GiB, so 32 bits hold every offset and keep large pages lean.
  static constexpr std::uint32_t kUnset = 0xFFFFFFFF;
  std::vector<std::uint32_t> spans;
  // Byte offset in `subject` of each unit of `subject16`, made on first use.
  mutable std::vector<std::int32_t> byteOffsets;
  mutable bool haveByteOffsets = false;

  std::size_t stride() const { return 2 * (static_cast<std::size_t>(groups) + 1); }
  int matchCount() const { return ran ? static_cast<int>(spans.size() / stride()) : 0; }

  // Offsets of group `group` (0: the whole match) of 1-based match `match`;
  // false when either does not exist or the group took no part.
  bool span(int match, int group, PCRE2_SIZE& start, PCRE2_SIZE& end) const {
    if (match < 1 || match > matchCount() || group < 0 || group > groups) return false;
    const std::size_t at =
        (static_cast<std::size_t>(match) - 1) * stride() + 2 * static_cast<std::size_t>(group);
    if (spans[at] == kUnset || spans[at + 1] == kUnset) return false;
    start = spans[at];
    end = spans[at + 1];
    return start <= end;
  }

  int bytePosition(PCRE2_SIZE unit) const {
    if (haveSources) {
      return static_cast<int>(unit < subject16.size() ? sources.byteOffset(unit) : subjectBytes);
    }
    if (!haveByteOffsets) {
      gbkToUtf16(subject.view(), &byteOffsets);
      haveByteOffsets = true;
    }
    if (unit < byteOffsets.size()) return byteOffsets[unit];
    return static_cast<int>(subject.size());
  }

  Text read(int match, int group, int* position) const {
    PCRE2_SIZE start = 0;
    PCRE2_SIZE end = 0;
    if (!span(match, group, start, end)) {
      if (position != nullptr) *position = -1;
      return Text();
    }
    if (position != nullptr) *position = bytePosition(start);
    return toText(std::u16string_view(subject16).substr(start, end - start));
  }

  void convertSubject();
  // False when the run failed; `stopped` tells whether `stop` or a work
  // limit of the engine ended it.
  bool run(const pcre2_code* code, bool global, const std::function<bool()>& stop, bool& stopped);
};

namespace {

// Subjects from this size on are converted in slices and let go as they go.
constexpr std::size_t kLargeSubject = std::size_t{4} << 20;
constexpr std::size_t kSubjectSlice = std::size_t{2} << 20;

// Hands the whole pages of [from, to) back to the system: the bytes there are
// converted and never read again (the pages would read as zeros). Returns
// where the next call should start: the end of the last page handed back.
const char* releasePages(const char* from, const char* to) {
#ifdef _WIN32
  (void)to;
  return from;
#else
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) / page * page;
  if (last <= first) return from;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  return reinterpret_cast<const char*>(last);
#endif
}

}  // namespace

// The subject to UTF-16. A large subject goes in slices that end just after a
// byte below 0x80 (where no GBK character continues); each slice's pages are
// handed back once converted, so the page and its UTF-16 form are never held
// whole at once, and the byte positions are kept as unit sources.
void RegexObject::State::convertSubject() {
  subjectBytes = subject.size();
  if (subject.size() < kLargeSubject) {
    subject16 = gbkToUtf16(subject.view());
    surrogates = hasSurrogates(subject16);
    return;
  }
  const std::string_view gbk = subject.view();
  subject16.reserve(gbk.size());  // never more units than bytes
  std::size_t done = 0;
  const char* released = gbk.data();
  while (done < gbk.size()) {
    std::size_t end = std::min(done + kSubjectSlice, gbk.size());
    while (end < gbk.size() && static_cast<unsigned char>(gbk[end - 1]) >= 0x80) ++end;
    const std::size_t first = subject16.size();
    appendGbkAsUtf16(gbk.substr(done, end - done), done, subject16, sources);
    // Looked at while the slice's units are still in the cache.
    surrogates = surrogates || hasSurrogates(std::u16string_view(subject16).substr(first));
    released = releasePages(released, gbk.data() + end);
    done = end;
  }
  haveSources = true;
  subject = Text();
}

// Every non-overlapping match from left to right (only the first unless
// `global`). After an empty match the search retries at the same place for a
// non-empty one, and otherwise moves on by one character.
bool RegexObject::State::run(const pcre2_code* code, bool global, const std::function<bool()>& stop,
                             bool& stopped) {
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  groups = static_cast<int>(captures);

  const MatchContextPtr context(pcre2_match_context_create(nullptr));
  const MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
  const JitStackPtr jitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  if (context == nullptr || data == nullptr) return false;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
  if (jitStack != nullptr) pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());

  const PCRE2_SPTR subjectUnits = units(subject16);
  const PCRE2_SIZE length = subject16.size();
  const std::size_t pairs = stride() / 2;
  PCRE2_SIZE start = 0;
  std::uint32_t retry = 0;
  // The first call checks the subject's UTF-16 once, when it has surrogates
  // that could be unpaired; later calls skip it.
  std::uint32_t check = surrogates ? 0 : PCRE2_NO_UTF_CHECK;
  for (;;) {
    if (stop && stop()) {
      stopped = true;
      return false;
    }
    const int rc = pcre2_match(code, subjectUnits, length, start, retry | check, data.get(), context.get());
    check = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (retry == 0 || start >= length) break;
      // No non-empty match where the empty one was: step over one character.
      start += (start + 1 < length && (subject16[start] & 0xFC00) == 0xD800 &&
                (subject16[start + 1] & 0xFC00) == 0xDC00)
                   ? 2
                   : 1;
      retry = 0;
      continue;
    }
    if (rc < 0) {
      stopped = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
                rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_JIT_STACKLIMIT;
      return false;  // a limit or another engine error
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[0] > ovector[1]) return false;  // \K set the start past the end
    for (std::size_t i = 0; i < 2 * pairs; ++i) {
      const bool set = i < 2 * static_cast<std::size_t>(rc) && ovector[i] != PCRE2_UNSET;
      spans.push_back(set ? static_cast<std::uint32_t>(ovector[i]) : kUnset);
    }
    if (!global) break;
    start = ovector[1];
    retry = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
  return true;
}

RegexObject::RegexObject() : state_(std::make_unique<State>()) {}
RegexObject::~RegexObject() = default;

bool RegexObject::create(const Text& pattern, const Text& subject, bool caseSensitive, bool multiline,
                         bool global, bool quoteMarker) {
  return create(pattern, Text(subject), caseSensitive, multiline, global, quoteMarker);
}

bool RegexObject::create(const Text& pattern, Text&& subject, bool caseSensitive, bool multiline, bool global,
                         bool quoteMarker) {
  // Settle the pattern first: `pattern` may be the text being moved in.
  Text held = quoteMarker ? replaceText(pattern, Text(kQuoteMarker), Text("\"")) : pattern;
  auto fresh = std::make_unique<State>();
  fresh->pattern = std::move(held);
  fresh->subject = std::move(subject);
  state_ = std::move(fresh);
  stopped_ = false;

  const std::shared_ptr<const pcre2_code> code = compiledPattern(state_->pattern, caseSensitive, multiline);
  if (code == nullptr) return false;
  state_->convertSubject();
  if (!state_->run(code.get(), global, stopCheck_, stopped_)) {
    state_->spans.clear();
    state_->groups = 0;
    return false;
  }
  state_->ran = true;
  return true;
}

Text RegexObject::pattern() const {
  return state_->pattern;
}

// "$$" is a dollar sign, "$&" the match, "$`" and "$'" the text before and
// after it, "$n" and "$nn" a group (two digits when that group exists);
// anything else is copied as written.
Text RegexObject::replace(const Text& replacement) const {
  const State& s = *state_;
  if (!s.ran) return Text();
  const std::u16string with = gbkToUtf16(replacement.view());
  const std::u16string_view subject(s.subject16);
  std::u16string result;
  result.reserve(subject.size());
  PCRE2_SIZE copied = 0;
  const auto appendGroup = [&](int match, int group) {
    PCRE2_SIZE start = 0;
    PCRE2_SIZE end = 0;
    if (s.span(match, group, start, end)) result.append(subject.substr(start, end - start));
  };
  const auto digit = [&](std::size_t at) { return at < with.size() && with[at] >= u'0' && with[at] <= u'9'; };
  for (int match = 1; match <= s.matchCount(); ++match) {
    PCRE2_SIZE start = 0;
    PCRE2_SIZE end = 0;
    s.span(match, 0, start, end);
    result.append(subject.substr(copied, start - copied));
    for (std::size_t i = 0; i < with.size(); ++i) {
      if (with[i] != u'$' || i + 1 >= with.size()) {
        result.push_back(with[i]);
        continue;
      }
      const char16_t next = with[i + 1];
      if (next == u'$') {
        result.push_back(u'$');
      } else if (next == u'&') {
        result.append(subject.substr(start, end - start));
      } else if (next == u'`') {
        result.append(subject.substr(0, start));
      } else if (next == u'\'') {
        result.append(subject.substr(end));
      } else if (digit(i + 1)) {
        const int one = next - u'0';
        const int two = digit(i + 2) ? one * 10 + (with[i + 2] - u'0') : -1;
        if (two >= 1 && two <= s.groups) {
          appendGroup(match, two);
          i += 2;
        } else if (one >= 1 && one <= s.groups) {
          appendGroup(match, one);
          ++i;
        } else {
          result.push_back(u'$');
        }
        continue;
      } else {
        result.push_back(u'$');
        continue;
      }
      ++i;
    }
    copied = end;
  }
  result.append(subject.substr(copied));
  return toText(result);
}

int RegexObject::matchCount() const {
  return state_->matchCount();
}

Text RegexObject::matchText(int index, int* position) const {
  return state_->read(index, 0, position);
}

Text RegexObject::submatchText(int matchIndex, int groupIndex, int* position) const {
  if (groupIndex < 1) {
    if (position != nullptr) *position = -1;
    return Text();
  }
  return state_->read(matchIndex, groupIndex, position);
}

int RegexObject::submatchCount() const {
  return state_->matchCount() > 0 ? state_->groups : 0;
}

void RegexObject::setStopCheck(std::function<bool()> check) {
  stopCheck_ = std::move(check);
}

bool RegexObject::stopped() const {
  return stopped_;
}

}  // namespace kelvora::text
