// Code-page conversion on ICU: the converter "windows-936-2000" is Windows'
// own table for code page 936 (0x80 is the euro sign), UTF-8 goes through
// ICU's UTF-8 converter, whose default callback puts U+FFFD in place of
// invalid input.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "text/code_page.h"
#include "text/code_page_backend.h"
#include "text/code_page_paths.h"
#include "text/storage.h"
#include "text/utf8.h"

namespace kelvora::text {

namespace {

// Input is fed to ICU in slices of this many code units, which keeps every
// length ICU sees far below its 32-bit limits; state carries across slices.
constexpr std::size_t kSliceSize = std::size_t{1} << 20;
// Output is gathered in a buffer of this many units on the stack and appended
// to reserved room: no output is zero-filled, copied twice or grown by doubling.
constexpr std::size_t kBufferUnits = 4096;
// The fast-path tables are built by the first conversion of at least this many
// bytes or units (building them takes about a millisecond) and serve every
// conversion after it.
constexpr std::size_t kTablesFrom = std::size_t{1} << 20;

std::atomic<bool> fastPathsOn{true};

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

struct SetCloser {
  void operator()(USet* set) const { uset_close(set); }
};
struct NormalizerCloser {
  void operator()(UNormalizer2* normalizer) const { unorm2_close(normalizer); }
};

ConverterPtr openConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(name, &status));
  if (U_FAILURE(status) || converter == nullptr)
    fatalError("the ICU converter for GBK or UTF-8 is not available");
  return converter;
}

// Writes "?" for every character GBK lacks. ICU's own substituting callback
// silently drops default-ignorable characters (a soft hyphen, a zero-width
// space); here they become "?" like any other character without a GBK form.
void substituteQuestionMark(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
                            UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, "?", 1, 0, status);
}

// One converter of each kind per thread, reset before every use.
UConverter* gbkConverter() {
  thread_local const ConverterPtr converter = [] {
    ConverterPtr opened = openConverter("windows-936-2000");
    UErrorCode status = U_ZERO_ERROR;
    // "?" for every character GBK lacks, and no best-fit look-alikes.
    ucnv_setSubstChars(opened.get(), "?", 1, &status);
    ucnv_setFromUCallBack(opened.get(), &substituteQuestionMark, nullptr, nullptr, nullptr, &status);
    ucnv_setFallback(opened.get(), false);
    return opened;
  }();
  ucnv_reset(converter.get());
  return converter.get();
}

UConverter* utf8Converter() {
  thread_local const ConverterPtr converter = openConverter("UTF-8");
  ucnv_reset(converter.get());
  return converter.get();
}

// Canonical composition restricted to what a following combining mark
// changes. Characters that full NFC rewrites on their own (singletons such as
// the CJK compatibility ideographs, composition exclusions) are filtered out
// and pass through untouched, acting as boundaries.
//
// Text that full NFC's quick check passes is settled for the filtered
// composition too (each filtered span is a piece of it, and passes as well),
// so the filter, whose character set takes a third of a millisecond to
// build, is built only for the first text that full NFC would change.
class Composer {
 public:
  Composer() {
    UErrorCode status = U_ZERO_ERROR;
    nfc_ = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) nfc_ = nullptr;
  }

  // True when `text` holds nothing to compose (the common case).
  bool settled(std::u16string_view text) const {
    if (nfc_ == nullptr) return true;
    if (spansQuickCheckYes(nfc_, text)) return true;
    const UNormalizer2* filtered = normalizer();
    return filtered == nullptr || spansQuickCheckYes(filtered, text);
  }

  // True when a combining sequence starts at `text[at]` (never inside a
  // surrogate pair).
  bool startsSequence(std::u16string_view text, std::size_t at) const {
    if (U16_IS_TRAIL(text[at])) return false;
    UChar32 c = text[at];
    if (U16_IS_LEAD(c) && at + 1 < text.size() && U16_IS_TRAIL(text[at + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, text[at + 1]);
    }
    return unorm2_hasBoundaryBefore(normalizer(), c);
  }

  // `text` with its marks composed; slices end before a character that
  // starts a new combining sequence, so no sequence is split.
  std::u16string compose(std::u16string_view text) const {
    std::u16string result;
    result.reserve(text.size());
    std::size_t done = 0;
    while (done < text.size()) {
      std::size_t length = std::min(kSliceSize, text.size() - done);
      if (done + length < text.size()) {
        std::size_t cut = done + length;
        while (cut > done && !startsSequence(text, cut)) --cut;
        if (cut > done) length = cut - done;
      }
      appendComposed(text.substr(done, length), result);
      done += length;
    }
    return result;
  }

 private:
  void appendComposed(std::u16string_view slice, std::u16string& result) const {
    const std::size_t base = result.size();
    std::size_t capacity = slice.size() + slice.size() / 2 + 16;
    for (;;) {
      result.resize(base + capacity);
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = unorm2_normalize(normalizer(), slice.data(), static_cast<int32_t>(slice.size()),
                                              result.data() + base, static_cast<int32_t>(capacity), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        capacity = static_cast<std::size_t>(length);
        continue;
      }
      if (U_FAILURE(status)) {
        result.replace(base, std::u16string::npos, slice);  // leave the slice as it was
      } else {
        result.resize(base + static_cast<std::size_t>(length));
      }
      return;
    }
  }

  static bool spansQuickCheckYes(const UNormalizer2* normalizer, std::u16string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
      std::size_t length = std::min(kSliceSize, text.size() - done);
      if (done + length < text.size() && U16_IS_TRAIL(text[done + length])) --length;
      UErrorCode status = U_ZERO_ERROR;
      const int32_t span =
          unorm2_spanQuickCheckYes(normalizer, text.data() + done, static_cast<int32_t>(length), &status);
      if (U_FAILURE(status)) return true;
      if (static_cast<std::size_t>(span) < length) return false;
      done += length;
    }
    return true;
  }

  // The filtered composition, built on first use; null when ICU cannot give
  // it, and then every text counts as settled.
  const UNormalizer2* normalizer() const {
    std::call_once(filterOnce_, [this] {
      UErrorCode status = U_ZERO_ERROR;
      keep_.reset(uset_openEmpty());
      uset_applyIntPropertyValue(keep_.get(), UCHAR_NFC_QUICK_CHECK, UNORM_NO, &status);
      uset_complement(keep_.get());
      uset_freeze(keep_.get());
      if (U_FAILURE(status)) return;
      normalizer_.reset(unorm2_openFiltered(nfc_, keep_.get(), &status));
      if (U_FAILURE(status)) normalizer_.reset();
    });
    return normalizer_.get();
  }

  const UNormalizer2* nfc_ = nullptr;
  mutable std::once_flag filterOnce_;
  mutable std::unique_ptr<USet, SetCloser> keep_;
  mutable std::unique_ptr<UNormalizer2, NormalizerCloser> normalizer_;
};

const Composer& composer() {
  static const Composer instance;
  return instance;
}

// Bytes to UTF-16 in slices, with the byte offset each unit came from in
// `offsets`.
std::u16string decodeWithOffsets(UConverter* converter, std::string_view input,
                                 std::vector<std::int32_t>* offsets) {
  std::u16string output(input.size(), u'\0');  // neither decoder makes more units than bytes
  if (offsets != nullptr) offsets->assign(input.size(), 0);
  std::size_t written = 0;
  const char* source = input.data();
  const char* const end = input.data() + input.size();
  while (source < end) {
    const char* const sliceEnd = source + std::min(kSliceSize, static_cast<std::size_t>(end - source));
    const bool flush = sliceEnd == end;
    for (;;) {
      const std::size_t sliceStart = static_cast<std::size_t>(source - input.data());
      const std::size_t room = static_cast<std::size_t>(sliceEnd - source) + 16;
      if (output.size() < written + room) {
        output.resize(std::max(written + room, output.size() * 2));
        if (offsets != nullptr) offsets->resize(output.size());
      }
      UChar* target = output.data() + written;
      UChar* const targetStart = target;
      std::int32_t* offsetTarget = offsets != nullptr ? offsets->data() + written : nullptr;
      UErrorCode status = U_ZERO_ERROR;
      // Bytes of a character begun in the previous slice, still held by the converter.
      const std::int32_t pending = std::max(ucnv_toUCountPending(converter, &status), 0);
      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &target, output.data() + output.size(), &source, sliceEnd, offsetTarget,
                     flush, &status);
      const std::size_t produced = static_cast<std::size_t>(target - targetStart);
      if (offsets != nullptr) {
        // ICU counts from the start of this call, and gives -1 for a character
        // completed from bytes it held back, which began `pending` bytes earlier.
        const auto base = static_cast<std::int32_t>(sliceStart);
        for (std::size_t i = written; i < written + produced; ++i) {
          std::int32_t& offset = (*offsets)[i];
          offset = offset < 0 ? std::max(base - pending, 0) : offset + base;
        }
      }
      written += produced;
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      break;  // any other error leaves nothing unconverted with the substituting callback
    }
    if (source < sliceEnd) break;  // defensive: the converter refused to advance
  }
  output.resize(written);
  if (offsets != nullptr) offsets->resize(written);
  return output;
}

// --- The general path: ICU alone ---------------------------------------------

// Appends ICU's decoding of `input` to `output`; the converter starts afresh
// and is flushed at the end.
void appendDecoded(UConverter* converter, std::string_view input, std::u16string& output) {
  UChar buffer[kBufferUnits];
  const char* source = input.data();
  const char* const end = input.data() + input.size();
  ucnv_reset(converter);
  for (;;) {
    const char* const sliceEnd = source + std::min(kSliceSize, static_cast<std::size_t>(end - source));
    const bool flush = sliceEnd == end;
    UChar* target = buffer;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, buffer + kBufferUnits, &source, sliceEnd, nullptr, flush, &status);
    output.append(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(target - buffer));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    // Any other error leaves nothing unconverted with the substituting callback.
    if (flush || source < sliceEnd) return;
  }
}

// Appends ICU's encoding of `input` to `output`, the converter started afresh
// and flushed at the end.
template <typename Out>
void appendEncoded(UConverter* converter, std::u16string_view input, Out& output) {
  char buffer[2 * kBufferUnits];
  const UChar* source = reinterpret_cast<const UChar*>(input.data());
  const UChar* const end = source + input.size();
  ucnv_reset(converter);
  for (;;) {
    const UChar* const sliceEnd = source + std::min(kSliceSize, static_cast<std::size_t>(end - source));
    const bool flush = sliceEnd == end;
    char* target = buffer;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, buffer + sizeof buffer, &source, sliceEnd, nullptr, flush, &status);
    output.append(buffer, static_cast<std::size_t>(target - buffer));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (flush || source < sliceEnd) return;
  }
}

// --- The fast paths ------------------------------------------------------------
//
// Tables read from ICU itself, so every value in them is ICU's answer; input
// they do not cover goes to ICU, in stretches that end where no character can
// continue, so ICU sees what it would have seen in the whole text.

constexpr char16_t kNoUnit = 0xFFFF;
constexpr std::uint16_t kNoBytes = 0xFFFF;
constexpr unsigned kLeadFirst = 0x81;
constexpr unsigned kTrailFirst = 0x40;
constexpr unsigned kTrails = 0xFF - kTrailFirst;  // 0x40 to 0xFE
constexpr std::size_t kPairs = (0xFF - kLeadFirst) * kTrails;

struct GbkTables {
  // The unit of each single byte that is a character by itself, else kNoUnit;
  // only characters that read back as themselves (keepRoundTrips).
  char16_t single[256];
  // The unit of each two-byte sequence (lead 0x81-0xFE, trail 0x40-0xFE), else
  // kNoUnit; only characters that read back as themselves.
  char16_t pair[kPairs];
  // The GBK bytes of each BMP unit: below 0x100 one byte, else lead << 8 | trail;
  // kNoBytes for surrogates and whatever ICU alone must encode.
  std::uint16_t bytes[0x10000];
  // Every byte below 0x80 is the unit of the same value.
  bool asciiSame = false;
  // One bit per BMP unit: set when the unit never takes part in composition
  // (not a mark that combines or reorders, not a surrogate).
  std::uint64_t inert[0x10000 / 64];
};

std::size_t pairIndex(unsigned lead, unsigned trail) {
  return (lead - kLeadFirst) * kTrails + (trail - kTrailFirst);
}

// True when `p` starts a pair the table covers (lead and trail in range).
bool isPair(const unsigned char* p, const unsigned char* end) {
  return *p >= kLeadFirst && *p <= 0xFE && end - p >= 2 && p[1] >= kTrailFirst && p[1] <= 0xFE;
}

// A unit ICU gave for `input` that can stand for it in any context: never a
// substitute (U+FFFD, U+001A, "?") unless the input was that character.
bool plausibleUnit(char16_t unit, char16_t identity) {
  if (unit == identity) return true;
  return unit != 0xFFFD && unit != 0x1A && unit != u'?' && unit != kNoUnit && !U16_IS_SURROGATE(unit);
}

void readDecodingTables(GbkTables& t) {
  UConverter* converter = gbkConverter();
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    const char* source = &in;
    UChar out[4];
    UChar* target = out;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    ucnv_toUnicode(converter, &target, out + 4, &source, &in + 1, nullptr, true, &status);
    const bool one = U_SUCCESS(status) && target - out == 1;
    t.single[byte] = one && plausibleUnit(out[0], byte < 0x80 ? byte : kNoUnit) ? out[0] : kNoUnit;
  }
  // Every lead and trail byte pair, each followed by a line feed so that a
  // pair ICU reads differently cannot disturb the next one.
  constexpr std::size_t count = kPairs;
  std::string input;
  input.reserve(3 * count);
  for (unsigned lead = kLeadFirst; lead <= 0xFE; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= 0xFE; ++trail) {
      input += static_cast<char>(lead);
      input += static_cast<char>(trail);
      input += '\n';
    }
  }
  std::u16string units(3 * count + 16, u'\0');
  std::vector<std::int32_t> offsets(units.size(), -1);
  const char* source = input.data();
  UChar* target = reinterpret_cast<UChar*>(units.data());
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  ucnv_toUnicode(converter, &target, target + units.size(), &source, input.data() + input.size(),
                 offsets.data(), true, &status);
  std::fill(std::begin(t.pair), std::end(t.pair), kNoUnit);
  if (U_FAILURE(status)) return;
  const std::size_t produced = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(units.data()));
  std::vector<std::uint8_t> seen(count, 0);  // units per pair; 2 or more: irregular
  for (std::size_t i = 0; i < produced; ++i) {
    const std::int32_t offset = offsets[i];
    if (offset < 0) continue;
    const std::size_t k = static_cast<std::size_t>(offset) / 3;
    if (k >= count || offset % 3 == 2) continue;  // the line feeds
    seen[k] = offset % 3 == 0 && seen[k] == 0 && plausibleUnit(units[i], kNoUnit) ? 1 : 2;
    if (seen[k] == 1) t.pair[k] = units[i];
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (seen[k] != 1) t.pair[k] = kNoUnit;
  }
}

void readEncodingTable(GbkTables& t) {
  std::fill(std::begin(t.bytes), std::end(t.bytes), kNoBytes);
  std::u16string input;
  input.reserve(0x10000);
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    if (!U16_IS_SURROGATE(unit)) input += static_cast<char16_t>(unit);
  }
  std::string output(4 * input.size(), '\0');
  std::vector<std::int32_t> offsets(output.size(), -1);
  UConverter* converter = gbkConverter();
  const UChar* source = reinterpret_cast<const UChar*>(input.data());
  char* target = output.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  ucnv_fromUnicode(converter, &target, output.data() + output.size(), &source, source + input.size(),
                   offsets.data(), true, &status);
  if (U_FAILURE(status)) return;
  const std::size_t produced = static_cast<std::size_t>(target - output.data());
  // Bytes come in input order; a unit whose bytes are not exactly one or two
  // in a row is left to ICU.
  std::size_t i = 0;
  while (i < produced) {
    const std::int32_t offset = offsets[i];
    std::size_t n = 1;
    while (i + n < produced && offsets[i + n] == offset) ++n;
    if (offset >= 0 && static_cast<std::size_t>(offset) < input.size() && (n == 1 || n == 2)) {
      const auto first = static_cast<unsigned char>(output[i]);
      const auto second = static_cast<unsigned char>(output[i + n - 1]);
      const char16_t unit = input[static_cast<std::size_t>(offset)];
      if (n == 1) t.bytes[unit] = first;
      if (n == 2 && first != 0) t.bytes[unit] = static_cast<std::uint16_t>(first << 8 | second);
    }
    i += n;
  }
}

// Units that never change under composition: not a character that combines
// with what precedes it (quick check "maybe"), not a mark with a combining
// class (whose order composition checks), unless composition leaves it alone
// (quick check "no", which the composer filters out); never a surrogate.
void readInertUnits(GbkTables& t) {
  std::fill(std::begin(t.inert), std::end(t.inert), ~std::uint64_t{0});
  const auto clear = [&](UChar32 c) { t.inert[c >> 6] &= ~(std::uint64_t{1} << (c & 63)); };
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<USet, SetCloser> active(uset_openEmpty());
  const std::unique_ptr<USet, SetCloser> marks(uset_openEmpty());
  const std::unique_ptr<USet, SetCloser> filtered(uset_openEmpty());
  uset_applyIntPropertyValue(active.get(), UCHAR_NFC_QUICK_CHECK, UNORM_MAYBE, &status);
  uset_applyIntPropertyValue(marks.get(), UCHAR_CANONICAL_COMBINING_CLASS, 0, &status);
  uset_complement(marks.get());
  uset_applyIntPropertyValue(filtered.get(), UCHAR_NFC_QUICK_CHECK, UNORM_NO, &status);
  uset_removeAll(marks.get(), filtered.get());
  uset_addAll(active.get(), marks.get());
  if (U_FAILURE(status)) {
    std::fill(std::begin(t.inert), std::end(t.inert), std::uint64_t{0});  // ask the composer always
    return;
  }
  const int32_t ranges = uset_getRangeCount(active.get());
  for (int32_t r = 0; r < ranges; ++r) {
    UChar32 first = 0;
    UChar32 last = 0;
    status = U_ZERO_ERROR;
    uset_getItem(active.get(), r, &first, &last, nullptr, 0, &status);
    for (UChar32 c = first; c <= last && c < 0x10000; ++c) clear(c);
  }
  for (UChar32 c = 0xD800; c <= 0xDFFF; ++c) clear(c);
}

// Leaves in the decoding tables only characters that read back as
// themselves through UTF-16: their unit's bytes are their own and the unit
// takes no part in composition. ICU decodes the others, to the same units, so
// whatever the tables decode reads back unchanged.
void keepRoundTrips(GbkTables& t) {
  const auto back = [&](char16_t unit, unsigned bytes) {
    return unit != kNoUnit && t.bytes[unit] == bytes && (t.inert[unit >> 6] >> (unit & 63) & 1) != 0;
  };
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!back(t.single[byte], byte)) t.single[byte] = kNoUnit;
  }
  for (unsigned lead = kLeadFirst; lead <= 0xFE; ++lead) {
    for (unsigned trail = kTrailFirst; trail <= 0xFE; ++trail) {
      char16_t& unit = t.pair[pairIndex(lead, trail)];
      if (!back(unit, lead << 8 | trail)) unit = kNoUnit;
    }
  }
  t.asciiSame = true;
  for (unsigned byte = 0; byte < 0x80; ++byte) t.asciiSame = t.asciiSame && t.single[byte] == byte;
}

std::unique_ptr<GbkTables> readTables() {
  auto t = std::make_unique<GbkTables>();
  readDecodingTables(*t);
  readEncodingTable(*t);
  readInertUnits(*t);
  keepRoundTrips(*t);
  return t;
}

std::atomic<const GbkTables*> builtTables{nullptr};

void buildTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const std::unique_ptr<GbkTables> tables = readTables();
    builtTables.store(tables.get(), std::memory_order_release);
  });
}

// The tables when the fast paths may run; a conversion of `size` at or above
// the threshold builds them.
const GbkTables* tablesFor(std::size_t size) {
  if (!fastPathsOn.load(std::memory_order_relaxed)) return nullptr;
  const GbkTables* tables = builtTables.load(std::memory_order_acquire);
  if (tables != nullptr || size < kTablesFrom) return tables;
  buildTables();
  return builtTables.load(std::memory_order_acquire);
}

// GBK to UTF-16 by the tables. A byte below 0x40 is never part of a longer
// character, so ICU's stretches end just after one.
// With `offsets`, also appends the byte offset each unit came from (the input
// starting `base` bytes into the text). Every stretch ICU decodes is marked in
// `marks`: what the tables decode reads back as itself.
void appendGbkDecoded(const GbkTables& t, std::string_view input, std::u16string& output,
                      std::vector<std::uint32_t>* offsets = nullptr, std::uint32_t base = 0,
                      RoundTripMarks* marks = nullptr) {
  char16_t buffer[kBufferUnits];
  const auto* const start = reinterpret_cast<const unsigned char*>(input.data());
  const auto* p = start;
  const auto* const end = p + input.size();
  // Offsets are written at `at`, room for one per byte reserved beforehand.
  std::uint32_t* at = nullptr;
  if (offsets != nullptr) {
    const std::size_t before = offsets->size();
    offsets->resize(before + input.size());
    at = offsets->data() + before;
  }
  const auto offsetOf = [&](const unsigned char* q) { return base + static_cast<std::uint32_t>(q - start); };
  while (p < end) {
    std::size_t n = 0;
    while (p < end && n < kBufferUnits) {
      const unsigned byte = *p;
      if (byte < 0x80 && t.asciiSame) {
#ifdef __SSE2__
        // Sixteen bytes at a time: all of them where they are ASCII, else the
        // ASCII ones before the first that is not (the units and offsets
        // written past those are written over by what comes next).
        const __m128i zero = _mm_setzero_si128();
        const __m128i four = _mm_set1_epi32(4);
        const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
        while (end - p >= 16 && n + 16 <= kBufferUnits) {
          const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
          const int ascii = high == 0 ? 16 : std::countr_zero(high);
          if (ascii == 0) break;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + n), _mm_unpacklo_epi8(bytes, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + n + 8), _mm_unpackhi_epi8(bytes, zero));
          if (at != nullptr) {
            __m128i offset = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(offsetOf(p))), steps);
            for (int i = 0; i < 4; ++i) {
              _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4 * i), offset);
              offset = _mm_add_epi32(offset, four);
            }
            at += ascii;
          }
          n += static_cast<std::size_t>(ascii);
          p += ascii;
          if (ascii < 16) break;
        }
#endif
        // Eight ASCII bytes at a time where they come in a row.
        while (end - p >= 8 && n + 8 <= kBufferUnits) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if ((word & 0x8080808080808080u) != 0) break;
          for (int i = 0; i < 8; ++i) buffer[n + i] = p[i];
          if (at != nullptr) {
            for (int i = 0; i < 8; ++i) *at++ = offsetOf(p + i);
          }
          n += 8;
          p += 8;
        }
        if (p == end || n == kBufferUnits || *p >= 0x80) continue;
      }
      const unsigned lead = *p;
      char16_t unit = t.single[lead];
      if (unit != kNoUnit) {
        if (at != nullptr) *at++ = offsetOf(p);
        buffer[n++] = unit;
        ++p;
        continue;
      }
      if (isPair(p, end)) {
        unit = t.pair[pairIndex(lead, p[1])];
        if (unit != kNoUnit) {
          if (at != nullptr) *at++ = offsetOf(p);
          buffer[n++] = unit;
          p += 2;
          continue;
        }
      }
      const unsigned char* stop = p + 1;
      while (stop < end && *stop >= 0x40) ++stop;
      if (stop < end) ++stop;
      output.append(buffer, n);
      n = 0;
      const std::string_view stretch(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
      if (marks != nullptr) marks->mark(offsetOf(p), offsetOf(stop));
      if (at != nullptr) {
        std::vector<std::int32_t> from;
        output += decodeWithOffsets(gbkConverter(), stretch, &from);
        for (const std::int32_t offset : from) *at++ = offsetOf(p) + static_cast<std::uint32_t>(offset);
      } else {
        appendDecoded(gbkConverter(), stretch, output);
      }
      p = stop;
    }
    output.append(buffer, n);
  }
  if (offsets != nullptr) offsets->resize(static_cast<std::size_t>(at - offsets->data()));
}

// True when `gbk` reads back as itself through UTF-16: the tables decode
// every character of it.
bool readsBackAsItself(const GbkTables& t, std::string_view gbk) {
  const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
  const auto* const end = p + gbk.size();
  while (p < end) {
    if (t.single[*p] != kNoUnit) {
      ++p;
    } else if (isPair(p, end) && t.pair[pairIndex(p[0], p[1])] != kNoUnit) {
      p += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Well-formed UTF-8 to UTF-16 without ICU; anything else goes to ICU in
// stretches that end just after an ASCII byte, which no sequence includes.
void appendUtf8Decoded(std::string_view input, std::u16string& output) {
  char16_t buffer[kBufferUnits];
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const auto* const end = p + input.size();
  while (p < end) {
    std::size_t n = 0;
    while (p < end && n + 8 <= kBufferUnits) {
      const unsigned byte = *p;
      if (byte < 0x80) {
        // Eight ASCII bytes at a time where they come in a row.
        while (end - p >= 8 && n + 8 <= kBufferUnits) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if ((word & 0x8080808080808080u) != 0) break;
          for (int i = 0; i < 8; ++i) buffer[n + i] = p[i];
          n += 8;
          p += 8;
        }
        if (p < end && *p < 0x80 && n < kBufferUnits) buffer[n++] = *p++;
        continue;
      }
      const Utf8Sequence sequence = decodeUtf8(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
      if (sequence.length != 0) {
        const char32_t c = sequence.codePoint;
        if (c < 0x10000) {
          buffer[n++] = static_cast<char16_t>(c);
        } else {
          buffer[n++] = static_cast<char16_t>(0xD7C0 + (c >> 10));
          buffer[n++] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
        p += sequence.length;
        continue;
      }
      const unsigned char* stop = p + 1;
      while (stop < end && *stop >= 0x80) ++stop;
      if (stop < end) ++stop;
      output.append(buffer, n);
      n = 0;
      appendDecoded(utf8Converter(), std::string_view(reinterpret_cast<const char*>(p), stop - p), output);
      p = stop;
    }
    output.append(buffer, n);
  }
}

// UTF-16 to GBK by the table; false (with `output` as it was) when a unit
// that may take part in composition turns up, for the composer to look at
// first. Surrogates and units outside the table go to ICU together with the
// unit after them, after which nothing is pending.
template <typename Out>
bool appendGbkEncoded(const GbkTables& t, std::u16string_view input, Out& output, bool checkInert) {
  const std::size_t base = output.size();
  char buffer[2 * kBufferUnits];
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t n = 0;
    while (i < input.size() && n + 2 <= sizeof buffer) {
      const char16_t unit = input[i];
      if (checkInert && (t.inert[unit >> 6] >> (unit & 63) & 1) == 0) {
        output.resize(base);
        return false;
      }
      const std::uint16_t bytes = t.bytes[unit];
      if (bytes < 0x100) {
        buffer[n++] = static_cast<char>(bytes);
        ++i;
        continue;
      }
      if (bytes != kNoBytes) {
        buffer[n++] = static_cast<char>(bytes >> 8);
        buffer[n++] = static_cast<char>(bytes & 0xFF);
        ++i;
        continue;
      }
      std::size_t stop = i + 1;
      while (stop < input.size() && U16_IS_SURROGATE(input[stop])) ++stop;
      if (stop < input.size()) ++stop;
      if (checkInert && (t.inert[input[stop - 1] >> 6] >> (input[stop - 1] & 63) & 1) == 0) {
        output.resize(base);
        return false;
      }
      output.append(buffer, n);
      n = 0;
      appendEncoded(gbkConverter(), input.substr(i, stop - i), output);
      i = stop;
    }
    output.append(buffer, n);
  }
  return true;
}

// utf16ToGbk, appending to `output`.
template <typename Out>
void appendGbk(std::u16string_view utf16, Out& output) {
  if (const GbkTables* t = tablesFor(utf16.size())) {
    if (appendGbkEncoded(*t, utf16, output, true)) return;
  }
  const Composer& marks = composer();
  const GbkTables* t = tablesFor(utf16.size());
  if (marks.settled(utf16)) {
    if (t == nullptr) return appendEncoded(gbkConverter(), utf16, output);
    appendGbkEncoded(*t, utf16, output, false);
    return;
  }
  const std::u16string composed = marks.compose(utf16);
  if (t == nullptr) return appendEncoded(gbkConverter(), composed, output);
  appendGbkEncoded(*t, composed, output, false);
}

// UTF-8 to GBK in slices of about 64 KiB through one small UTF-16 buffer;
// each slice ends just after an ASCII byte, so no character is split. A text
// with anything composition may touch goes the whole way at once instead.
template <typename Out>
void appendUtf8AsGbkTo(std::string_view utf8, Out& output) {
  constexpr std::size_t kSlice = 64 * 1024;
  const GbkTables* t = tablesFor(utf8.size());
  if (t != nullptr) {
    const std::size_t base = output.size();
    std::u16string units;
    units.reserve(kSlice + 64);
    std::size_t done = 0;
    bool whole = true;
    while (done < utf8.size()) {
      std::size_t end = std::min(done + kSlice, utf8.size());
      while (end < utf8.size() && static_cast<unsigned char>(utf8[end - 1]) >= 0x80) ++end;
      units.clear();
      appendUtf8Decoded(utf8.substr(done, end - done), units);
      if (!appendGbkEncoded(*t, units, output, true)) {
        whole = false;
        break;
      }
      done = end;
    }
    if (whole) return;
    output.resize(base);
  }
  appendGbk(utf8ToUtf16Units(utf8), output);
}

// --- What the shared compositions take from this backend ---------------------

void fastAppendGbkAsUtf16(std::string_view gbk, std::uint32_t base, std::size_t textSize,
                          std::u16string& units, std::vector<std::uint32_t>& offsets, RoundTripMarks& marks) {
  if (const GbkTables* t = tablesFor(std::max(gbk.size(), textSize))) {
    appendGbkDecoded(*t, gbk, units, &offsets, base, &marks);
    return;
  }
  std::vector<std::int32_t> from;
  units += decodeWithOffsets(gbkConverter(), gbk, &from);
  for (const std::int32_t offset : from) offsets.push_back(base + static_cast<std::uint32_t>(offset));
  marks.mark(base, base + gbk.size());
}

void fastAppendGbkThroughUtf16(std::string_view gbk, Storage& output) {
  const GbkTables* t = tablesFor(gbk.size());
  if (t != nullptr && readsBackAsItself(*t, gbk)) {
    output.append(gbk.data(), gbk.size());
    return;
  }
  appendUtf16AsGbk(gbkToUtf16(gbk), output);
}

void fastAppendUtf16AsGbk(std::u16string_view utf16, Storage& output) {
  output.reserve(output.size() + 2 * utf16.size());
  appendGbk(utf16, output);
}

std::string fastUtf8ToGbkString(std::string_view utf8) {
  std::string output;
  output.reserve(utf8.size());  // GBK is never longer than the UTF-8 it comes from
  appendUtf8AsGbkTo(utf8, output);
  return output;
}

void fastAppendUtf8AsGbk(std::string_view utf8, Storage& output) {
  output.reserve(output.size() + utf8.size());
  appendUtf8AsGbkTo(utf8, output);
}

constexpr CodePageFastPaths kFastPaths{&fastUtf8ToGbkString, &fastAppendUtf8AsGbk, &fastAppendUtf16AsGbk,
                                       &fastAppendGbkAsUtf16, &fastAppendGbkThroughUtf16};
constexpr CodePageFastPaths kNoFastPaths{};

}  // namespace

void setCodePageFastPaths(bool on) {
  fastPathsOn.store(on, std::memory_order_relaxed);
}

void prepareGbkTables() {
  buildTables();
}

// With the fast paths off, the shared compositions run on ICU alone.
const CodePageFastPaths& codePageFastPaths() {
  return fastPathsOn.load(std::memory_order_relaxed) ? kFastPaths : kNoFastPaths;
}

std::u16string gbkToUtf16(std::string_view gbk, std::vector<std::int32_t>* sourceOffsets) {
  if (sourceOffsets != nullptr) return decodeWithOffsets(gbkConverter(), gbk, sourceOffsets);
  std::u16string output;
  output.reserve(gbk.size());  // never more units than bytes
  if (const GbkTables* t = tablesFor(gbk.size())) {
    appendGbkDecoded(*t, gbk, output);
  } else {
    appendDecoded(gbkConverter(), gbk, output);
  }
  return output;
}

std::string utf16ToGbk(std::u16string_view utf16) {
  std::string output;
  output.reserve(2 * utf16.size());  // pages reserved and never written cost nothing
  appendGbk(utf16, output);
  return output;
}

std::u16string utf8ToUtf16Units(std::string_view utf8) {
  std::u16string output;
  output.reserve(utf8.size());  // never more units than bytes
  if (fastPathsOn.load(std::memory_order_relaxed)) {
    appendUtf8Decoded(utf8, output);
  } else {
    appendDecoded(utf8Converter(), utf8, output);
  }
  return output;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string output;
  output.reserve(3 * utf16.size());
  appendEncoded(utf8Converter(), utf16, output);
  return output;
}

}  // namespace kelvora::text
