// RegexObject on PCRE2 with 16-bit code units: pattern and subject cross to
// the engine as UTF-16. The subject stays GBK; it is converted and matched a
// window at a time, and matches are kept as byte offsets into it, turned back
// into text only when read.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "text/regex_object.h"

#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/code_page.h"
#include "text/regex_window.h"

namespace kelvora::text {

namespace {

// Limits that keep every match call finite in time and memory; a run that
// reaches one of them fails as a whole.
constexpr std::uint32_t kMatchLimit = 10'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 8 * 1024 * 1024;

// Bytes of the subject converted into the window at a time: small enough for
// the window to stay in the cache, large enough that carrying its tail over
// costs nothing.
constexpr std::size_t kDefaultSliceBytes = std::size_t{256} << 10;
std::atomic<std::size_t> sliceBytes{kDefaultSliceBytes};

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

// A subject matched in several windows needs the JIT's partial mode as well;
// asking for a mode the JIT lacks would fall back to the interpreter without
// a word, and compiling the extra mode costs time a small subject never needs.
CodePtr compilePattern(std::u16string_view pattern, bool caseSensitive, bool multiline, bool windowed) {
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
  if (code != nullptr) {
    pcre2_jit_compile(code.get(),
                      windowed ? PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD : PCRE2_JIT_COMPLETE);
  }
  return code;
}

// The compiled form of `pattern` (GBK) with these options, or null when the
// engine rejects it. The last few patterns compiled are kept for the whole
// process: a lookup runs the same three patterns for every lesson, and
// compiling one for the JIT costs more than matching it against a small
// page. Compiled code is read-only while it matches, so threads share it;
// each caller holds its own reference for as long as it matches. (A cache per
// thread would need thread-exit destructors, which the Windows runtime's
// static threads do not run safely.) The form for windows is kept apart, so
// that no thread adds a JIT mode to code another is matching with.
std::shared_ptr<const pcre2_code> compiledPattern(const Text& pattern, bool caseSensitive, bool multiline,
                                                  bool windowed) {
  struct Entry {
    std::string pattern;
    bool caseSensitive;
    bool multiline;
    bool windowed;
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
          entry.windowed == windowed && entry.pattern == pattern.view()) {
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                    kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);  // most recent first
        return kept.front().code;
      }
    }
  }
  // Compiled outside the lock: two threads may compile the same pattern once
  // each, which costs time, never correctness.
  CodePtr compiled = compilePattern(gbkToUtf16(pattern.view()), caseSensitive, multiline, windowed);
  if (compiled == nullptr) return nullptr;
  std::shared_ptr<const pcre2_code> code(compiled.release(), CodeFree());
  const std::lock_guard lock(mutex);
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), Entry{pattern.str(), caseSensitive, multiline, windowed, code});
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

bool isHighSurrogate(char16_t unit) {
  return (unit & 0xFC00) == 0xD800;
}
bool isLowSurrogate(char16_t unit) {
  return (unit & 0xFC00) == 0xDC00;
}

// True when `text` is valid UTF-16: every surrogate in a pair. Most text
// holds no surrogate at all, which one branch-free pass tells.
bool validUtf16(std::u16string_view text) {
  unsigned found = 0;
  for (const char16_t unit : text) found |= static_cast<unsigned>((unit & 0xF800) == 0xD800);
  if (found == 0) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      ++i;
    } else if ((text[i] & 0xF800) == 0xD800) {
      return false;
    }
  }
  return true;
}

// Units of window kept before any place a match attempt may start: what the
// pattern's lookbehinds inspect (the engine counts characters, a character
// may take two units, and a lookbehind inside another reaches further back
// than either alone, so each one in the pattern adds the longest), and one
// character for "^" after a line feed, "\b" and "\B".
std::size_t unitsLookedBack(const pcre2_code* code, std::string_view pattern) {
  std::uint32_t longest = 0;
  pcre2_pattern_info(code, PCRE2_INFO_MAXLOOKBEHIND, &longest);
  std::size_t lookbehinds = 0;
  for (std::size_t at = pattern.find("(?<"); at != std::string_view::npos; at = pattern.find("(?<", at + 1)) {
    ++lookbehinds;
  }
  // The long names of assertions, "(*plb:" and the like.
  for (std::size_t at = pattern.find("(*"); at != std::string_view::npos; at = pattern.find("(*", at + 1)) {
    ++lookbehinds;
  }
  return 2 * static_cast<std::size_t>(longest) * std::max<std::size_t>(lookbehinds, 1) + 2;
}

// Values in fixed-size chunks: growing never copies what is there, so a
// long list never needs twice its room.
template <typename T>
class Chunked {
 public:
  void push(T value) {
    if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<T[]>(kChunk));
    chunks_.back()[size_ % kChunk] = value;
    ++size_;
  }
  T operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 14;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

// The byte offsets of every match: for each, the start of the match in 32
// bits, then its end and the start and end of each group as 16-bit
// distances from that start. A distance that does not fit (a group far from
// its match) is kept aside, in match order.
class MatchRecords {
 public:
  static constexpr std::uint32_t kUnset = 0xFFFFFFFF;

  explicit MatchRecords(std::size_t stride) : stride_(stride) {}

  // `stride` values: start and end of the match, then of each group (kUnset
  // for a group that took no part).
  void add(const std::uint32_t* values) {
    const std::uint32_t start = values[0];
    const std::size_t slot = starts_.size() * (stride_ - 1);
    starts_.push(start);
    for (std::size_t i = 1; i < stride_; ++i) {
      const std::uint32_t value = values[i];
      const std::int64_t distance = static_cast<std::int64_t>(value) - start + kBias;
      if (value == kUnset) {
        distances_.push(kNone);
      } else if (distance >= 0 && distance < kAside) {
        distances_.push(static_cast<std::uint16_t>(distance));
      } else {
        distances_.push(kAside);
        aside_.emplace_back(slot + i - 1, value);
      }
    }
  }

  std::size_t count() const { return starts_.size(); }

  // Value `i` of 0-based match `match`, as add was given it.
  std::uint32_t value(std::size_t match, std::size_t i) const {
    const std::uint32_t start = starts_[match];
    if (i == 0) return start;
    const std::size_t slot = match * (stride_ - 1) + i - 1;
    const std::uint16_t distance = distances_[slot];
    if (distance == kNone) return kUnset;
    if (distance != kAside) return start + distance - kBias;
    const auto found = std::lower_bound(aside_.begin(), aside_.end(), slot,
                                        [](const auto& entry, std::size_t s) { return entry.first < s; });
    return found->second;
  }

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;
  static constexpr std::uint16_t kAside = 0xFFFE;
  // A group may start before its match (in a lookbehind): distances count
  // from this far before the match's start.
  static constexpr std::int64_t kBias = 256;

  std::size_t stride_;
  Chunked<std::uint32_t> starts_;
  Chunked<std::uint16_t> distances_;
  std::vector<std::pair<std::size_t, std::uint32_t>> aside_;
};

// The UTF-16 form of a stretch of the subject, with the byte offset of each
// unit's character; offsets[units.size()] is where the stretch ends.
struct Window {
  std::u16string units;
  std::vector<std::uint32_t> offsets;
  std::size_t converted = 0;  // bytes of the subject converted so far
};

// Where the next slice should end: about `want` bytes on, just after a byte
// below 0x80 (where no GBK character continues) that is neither a carriage
// return nor a line feed, so that a window never ends between CR and LF or
// with a line feed that "$" would take for the subject's last; or at the end.
std::size_t sliceEnd(std::string_view gbk, std::size_t from, std::size_t want) {
  std::size_t end = std::min(from + std::max<std::size_t>(want, 1), gbk.size());
  while (end < gbk.size()) {
    const auto byte = static_cast<unsigned char>(gbk[end - 1]);
    if (byte < 0x80 && byte != '\r' && byte != '\n') break;
    ++end;
  }
  return end;
}

}  // namespace

struct RegexObject::State {
  Text pattern;
  Text subject;      // GBK, as given
  bool ran = false;  // the last run produced a match list
  int groups = 0;
  std::unique_ptr<MatchRecords> records;
  RoundTripMarks marks;  // where the subject may not read back as its own bytes

  std::size_t stride() const { return 2 * (static_cast<std::size_t>(groups) + 1); }
  int matchCount() const { return ran && records ? static_cast<int>(records->count()) : 0; }

  // Byte offsets of group `group` (0: the whole match) of 1-based match
  // `match`; false when either does not exist or the group took no part.
  bool span(int match, int group, std::size_t& start, std::size_t& end) const {
    if (match < 1 || match > matchCount() || group < 0 || group > groups) return false;
    const auto at = static_cast<std::size_t>(match) - 1;
    const std::uint32_t first = records->value(at, 2 * static_cast<std::size_t>(group));
    const std::uint32_t last = records->value(at, 2 * static_cast<std::size_t>(group) + 1);
    if (first == MatchRecords::kUnset || last == MatchRecords::kUnset || first > last) return false;
    start = first;
    end = last;
    return true;
  }

  // The UTF-16 form of bytes [start, end) of the subject. Both are where
  // characters begin (or the end), so this is exactly the units the whole
  // subject's conversion has there.
  std::u16string units16(std::size_t start, std::size_t end) const {
    return gbkToUtf16(subject.view().substr(start, end - start));
  }

  Text read(int match, int group, int* position) const {
    std::size_t start = 0;
    std::size_t end = 0;
    if (!span(match, group, start, end)) {
      if (position != nullptr) *position = -1;
      return Text();
    }
    if (position != nullptr) *position = static_cast<int>(start);
    Text text;
    const std::string_view bytes = subject.view().substr(start, end - start);
    if (marks.unmarked(start, end)) {
      text.storage().assign(bytes.data(), bytes.size());
    } else {
      appendGbkThroughUtf16(bytes, text.storage());
    }
    return text;
  }

  // False when the run failed; `stopped` tells whether `stop` or a work
  // limit of the engine ended it.
  bool run(const pcre2_code* code, bool windowed, bool global, const std::function<bool()>& stop,
           bool& stopped);
};

// Every non-overlapping match from left to right (only the first unless
// `global`). After an empty match the search retries at the same place for a
// non-empty one, and otherwise moves on by one character.
//
// The subject is converted a slice at a time into one window and matched
// there. Every window but the last is matched with hard partial matching: a
// match that would need units past the window's end comes back as partial,
// and the window then drops what no match can look at any more, takes the
// next slice and tries again from the same place. A window that cannot drop
// anything at least doubles, so even one match as long as the subject costs
// about what one whole-subject match does. The last window is matched as a
// whole subject would be, since at its end "$", "\z" and "\b" would
// otherwise always be partial. Positions are kept as byte offsets.
bool RegexObject::State::run(const pcre2_code* code, bool windowed, bool global,
                             const std::function<bool()>& stop, bool& stopped) {
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  groups = static_cast<int>(captures);
  records = std::make_unique<MatchRecords>(stride());

  const MatchContextPtr context(pcre2_match_context_create(nullptr));
  const MatchDataPtr data(pcre2_match_data_create_from_pattern(code, nullptr));
  const JitStackPtr jitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  if (context == nullptr || data == nullptr) return false;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
  if (jitStack != nullptr) pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());
  // Machine code is entered directly, past pcre2_match's checks on every
  // call, once the JIT has compiled some (a mode it lacks is refused, and the
  // run goes on through pcre2_match).
  std::size_t jitSize = 0;
  pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jitSize);
  bool direct = jitSize > 0;

  const std::string_view gbk = subject.view();
  const std::size_t slice = windowed ? sliceBytes.load(std::memory_order_relaxed) : gbk.size();
  const std::size_t lookedBack = unitsLookedBack(code, pattern.view());
  marks.reset(gbk.size());
  Window w;
  // Drops the units before `keep` (never half a surrogate pair), moves
  // `start` with them and appends the next slice, at least as many bytes as
  // are kept. False when the new units are not valid UTF-16.
  std::size_t start = 0;  // where the next attempt begins, in the window
  const auto advance = [&](std::size_t keep) {
    if (keep > 0 && keep < w.units.size() && isLowSurrogate(w.units[keep])) --keep;
    start -= keep;
    w.units.erase(0, keep);
    w.offsets.erase(w.offsets.begin(), w.offsets.begin() + static_cast<std::ptrdiff_t>(keep));
    if (!w.offsets.empty()) w.offsets.pop_back();  // the old end
    const std::size_t kept = w.offsets.empty() ? 0 : w.converted - w.offsets.front();
    const std::size_t end = sliceEnd(gbk, w.converted, std::max(slice, kept));
    const std::size_t first = w.units.size();
    appendGbkAsUtf16(gbk.substr(w.converted, end - w.converted), static_cast<std::uint32_t>(w.converted),
                     gbk.size(), w.units, w.offsets, marks);
    w.converted = end;
    w.offsets.push_back(static_cast<std::uint32_t>(end));
    return validUtf16(std::u16string_view(w.units).substr(first));
  };
  if (!advance(0)) return false;

  const std::size_t pairs = stride() / 2;
  std::vector<std::uint32_t> values(stride());
  std::uint32_t retry = 0;
  for (;;) {
    const bool last = w.converted == gbk.size();
    if (!last && start == w.units.size()) {
      // Nothing left to try in this window: on to the next.
      if (stop && stop()) {
        stopped = true;
        return false;
      }
      const std::size_t keep = start > lookedBack ? start - lookedBack : 0;
      if (!advance(keep)) return false;
      continue;
    }
    if (stop && stop()) {
      stopped = true;
      return false;
    }
    const std::uint32_t options = retry | PCRE2_NO_UTF_CHECK | (last ? 0 : PCRE2_PARTIAL_HARD);
    // The direct entry ignores PCRE2_ANCHORED, which the retry after an empty
    // match needs.
    int rc =
        direct && retry == 0
            ? pcre2_jit_match(code, units(w.units), w.units.size(), start, options, data.get(), context.get())
            : pcre2_match(code, units(w.units), w.units.size(), start, options, data.get(), context.get());
    if (rc == PCRE2_ERROR_JIT_BADOPTION) {
      direct = false;
      continue;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (rc == PCRE2_ERROR_PARTIAL) {
      // A match may begin at the partial match's start (which includes what
      // a lookbehind at its start inspected), never earlier: take the next
      // slice and try again there, keeping what lookbehinds need before it.
      if (stop && stop()) {
        stopped = true;
        return false;
      }
      start = std::max<std::size_t>(start, ovector[0]);
      const std::size_t from = std::min<std::size_t>(start, ovector[0]);
      const std::size_t keep = from > lookedBack ? from - lookedBack : 0;
      if (!advance(keep)) return false;
      continue;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (retry != 0 && start < w.units.size()) {
        // No non-empty match where the empty one was: step over one character.
        start += (start + 1 < w.units.size() && isHighSurrogate(w.units[start]) &&
                  isLowSurrogate(w.units[start + 1]))
                     ? 2
                     : 1;
        retry = 0;
        continue;
      }
      if (last) break;
      start = w.units.size();  // nothing begins in this window
      retry = 0;
      continue;
    }
    if (rc < 0) {
      stopped = rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
                rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_JIT_STACKLIMIT;
      return false;  // a limit or another engine error
    }
    if (ovector[0] > ovector[1]) return false;  // \K set the start past the end
    for (std::size_t i = 0; i < 2 * pairs; ++i) {
      const bool set = i < 2 * static_cast<std::size_t>(rc) && ovector[i] != PCRE2_UNSET;
      values[i] = set ? w.offsets[ovector[i]] : MatchRecords::kUnset;
    }
    records->add(values.data());
    if (!global) break;
    start = ovector[1];
    retry = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
  return true;
}

void setRegexSliceBytes(std::size_t bytes) {
  sliceBytes.store(bytes == 0 ? kDefaultSliceBytes : bytes, std::memory_order_relaxed);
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

  const bool windowed = state_->subject.size() > sliceBytes.load(std::memory_order_relaxed);
  const std::shared_ptr<const pcre2_code> code =
      compiledPattern(state_->pattern, caseSensitive, multiline, windowed);
  if (code == nullptr) return false;
  if (!state_->run(code.get(), windowed, global, stopCheck_, stopped_)) {
    state_->records.reset();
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
  const std::size_t size = s.subject.size();
  std::u16string result;
  result.reserve(size);
  std::size_t copied = 0;
  const auto appendGroup = [&](int match, int group) {
    std::size_t start = 0;
    std::size_t end = 0;
    if (s.span(match, group, start, end)) result += s.units16(start, end);
  };
  const auto digit = [&](std::size_t at) { return at < with.size() && with[at] >= u'0' && with[at] <= u'9'; };
  for (int match = 1; match <= s.matchCount(); ++match) {
    std::size_t start = 0;
    std::size_t end = 0;
    s.span(match, 0, start, end);
    result += s.units16(copied, start);
    for (std::size_t i = 0; i < with.size(); ++i) {
      if (with[i] != u'$' || i + 1 >= with.size()) {
        result.push_back(with[i]);
        continue;
      }
      const char16_t next = with[i + 1];
      if (next == u'$') {
        result.push_back(u'$');
      } else if (next == u'&') {
        result += s.units16(start, end);
      } else if (next == u'`') {
        result += s.units16(0, start);
      } else if (next == u'\'') {
        result += s.units16(end, size);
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
  result += s.units16(copied, size);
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
