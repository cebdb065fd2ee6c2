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

#include <algorithm>
#include <memory>

#include "text/code_page.h"
#include "text/storage.h"

namespace kelvora::text {

namespace {

// Input is fed to ICU in slices of this many code units, which keeps every
// length ICU sees far below its 32-bit limits; state carries across slices.
constexpr std::size_t kSliceSize = std::size_t{1} << 20;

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
class Composer {
 public:
  Composer() {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return;
    keep_.reset(uset_openEmpty());
    uset_applyIntPropertyValue(keep_.get(), UCHAR_NFC_QUICK_CHECK, UNORM_NO, &status);
    uset_complement(keep_.get());
    uset_freeze(keep_.get());
    if (U_FAILURE(status)) return;
    normalizer_.reset(unorm2_openFiltered(nfc, keep_.get(), &status));
    if (U_FAILURE(status)) normalizer_.reset();
  }

  // True when `text` holds nothing to compose (the common case).
  bool settled(std::u16string_view text) const {
    if (normalizer_ == nullptr) return true;
    std::size_t done = 0;
    while (done < text.size()) {
      std::size_t length = std::min(kSliceSize, text.size() - done);
      if (done + length < text.size() && U16_IS_TRAIL(text[done + length])) --length;
      UErrorCode status = U_ZERO_ERROR;
      const int32_t span = unorm2_spanQuickCheckYes(normalizer_.get(), text.data() + done,
                                                    static_cast<int32_t>(length), &status);
      if (U_FAILURE(status)) return true;
      if (static_cast<std::size_t>(span) < length) return false;
      done += length;
    }
    return true;
  }

  // True when a combining sequence starts at `text[at]` (never inside a
  // surrogate pair).
  bool startsSequence(std::u16string_view text, std::size_t at) const {
    if (U16_IS_TRAIL(text[at])) return false;
    UChar32 c = text[at];
    if (U16_IS_LEAD(c) && at + 1 < text.size() && U16_IS_TRAIL(text[at + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, text[at + 1]);
    }
    return unorm2_hasBoundaryBefore(normalizer_.get(), c);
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
      const int32_t length =
          unorm2_normalize(normalizer_.get(), slice.data(), static_cast<int32_t>(slice.size()),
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

  std::unique_ptr<USet, SetCloser> keep_;
  std::unique_ptr<UNormalizer2, NormalizerCloser> normalizer_;
};

const Composer& composer() {
  static const Composer instance;
  return instance;
}

// Bytes to UTF-16 in slices; `offsets`, when given, receives the byte offset
// each unit came from.
std::u16string decode(UConverter* converter, std::string_view input, std::vector<std::int32_t>* offsets) {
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

// UTF-16 to bytes in slices; `maxBytesPerUnit` sizes the first buffer.
std::string encode(UConverter* converter, std::u16string_view input, std::size_t maxBytesPerUnit) {
  std::string output(input.size() * maxBytesPerUnit, '\0');
  std::size_t written = 0;
  const UChar* source = input.data();
  const UChar* const end = input.data() + input.size();
  while (source < end) {
    const UChar* const sliceEnd = source + std::min(kSliceSize, static_cast<std::size_t>(end - source));
    const bool flush = sliceEnd == end;
    for (;;) {
      const std::size_t room = static_cast<std::size_t>(sliceEnd - source) * maxBytesPerUnit + 16;
      if (output.size() < written + room) output.resize(std::max(written + room, output.size() * 2));
      char* target = output.data() + written;
      char* const targetStart = target;
      UErrorCode status = U_ZERO_ERROR;
      ucnv_fromUnicode(converter, &target, output.data() + output.size(), &source, sliceEnd, nullptr, flush,
                       &status);
      written += static_cast<std::size_t>(target - targetStart);
      if (status == U_BUFFER_OVERFLOW_ERROR) continue;
      break;
    }
    if (source < sliceEnd) break;
  }
  output.resize(written);
  return output;
}

}  // namespace

std::u16string gbkToUtf16(std::string_view gbk, std::vector<std::int32_t>* sourceOffsets) {
  return decode(gbkConverter(), gbk, sourceOffsets);
}

std::string utf16ToGbk(std::u16string_view utf16) {
  const Composer& marks = composer();
  if (marks.settled(utf16)) return encode(gbkConverter(), utf16, 2);
  const std::u16string composed = marks.compose(utf16);
  return encode(gbkConverter(), composed, 2);
}

std::u16string utf8ToUtf16Units(std::string_view utf8) {
  return decode(utf8Converter(), utf8, nullptr);
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  return encode(utf8Converter(), utf16, 3);
}

std::string utf8ToGbkString(std::string_view utf8) {
  return utf16ToGbk(utf8ToUtf16Units(utf8));
}

std::string gbkToUtf8(std::string_view gbk) {
  return utf16ToUtf8(gbkToUtf16(gbk));
}

}  // namespace kelvora::text
