// Code-page conversion on the Windows code-page functions: MultiByteToWideChar
// and WideCharToMultiByte with code page 936 (GBK) and 65001 (UTF-8), and
// NormalizeString for the composition of combining marks.
//
// The platform's handling of malformed input has changed between Windows
// versions, so malformed pieces are found here and replaced before the
// platform sees the text: every well-formed run goes to the platform whole,
// every malformed piece becomes U+FFFD (or "?" towards GBK). Input is handed
// over in slices that end on character boundaries, which keeps every length
// far below the platform's int limits.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "text/code_page.h"
#include "text/code_page_backend.h"
#include "text/storage.h"
#include "text/utf8.h"

namespace kelvora::text {

namespace {

constexpr UINT kGbk = 936;
constexpr std::size_t kSliceSize = std::size_t{1} << 20;
constexpr char16_t kReplacement = 0xFFFD;

bool isLeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}
bool isTrailByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}
bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Length in bytes of the GBK character at `at`: 2 for a lead byte with a
// trail byte, 1 otherwise; 0 for a lead byte without a trail (malformed).
std::size_t gbkCharLength(std::string_view gbk, std::size_t at) {
  const auto byte = static_cast<unsigned char>(gbk[at]);
  if (!isLeadByte(byte)) return 1;
  if (at + 1 < gbk.size() && isTrailByte(static_cast<unsigned char>(gbk[at + 1]))) return 2;
  return 0;
}

// Converts well-formed multi-byte text with the platform, appending to `out`.
void platformToUtf16(UINT codePage, std::string_view bytes, std::u16string& out) {
  while (!bytes.empty()) {
    std::size_t length = std::min(kSliceSize, bytes.size());
    if (codePage == kGbk) {
      // Never split a character: walk back to a boundary known from the start.
      std::size_t at = 0;
      std::size_t boundary = 0;
      while (at < length) {
        boundary = at;
        at += std::max<std::size_t>(gbkCharLength(bytes, at), 1);
      }
      if (at > length) length = boundary;
    } else {
      length = utf8CutPoint(bytes.substr(0, length));
    }
    const auto count = static_cast<int>(length);
    const int units = MultiByteToWideChar(codePage, 0, bytes.data(), count, nullptr, 0);
    if (units > 0) {
      const std::size_t base = out.size();
      out.resize(base + static_cast<std::size_t>(units));
      const int written = MultiByteToWideChar(codePage, 0, bytes.data(), count,
                                              reinterpret_cast<wchar_t*>(out.data() + base), units);
      out.resize(base + static_cast<std::size_t>(std::max(written, 0)));
    }
    bytes.remove_prefix(length);
  }
}

// Converts UTF-16 text without unpaired surrogates with the platform.
void platformFromUtf16(UINT codePage, DWORD flags, std::u16string_view units, std::string& out) {
  while (!units.empty()) {
    std::size_t length = std::min(kSliceSize, units.size());
    if (length < units.size() && isHighSurrogate(units[length - 1])) --length;
    // A combining sequence is not split either: cut before its base.
    if (flags != 0 && length < units.size()) {
      std::size_t cut = length;
      while (cut > 1 && (units[cut] >= 0x300 && units[cut] <= 0x36F)) --cut;
      if (cut > 1) length = cut;
    }
    const auto* source = reinterpret_cast<const wchar_t*>(units.data());
    const auto count = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(codePage, flags, source, count, nullptr, 0, nullptr, nullptr);
    if (bytes > 0) {
      const std::size_t base = out.size();
      out.resize(base + static_cast<std::size_t>(bytes));
      const int written =
          WideCharToMultiByte(codePage, flags, source, count, out.data() + base, bytes, nullptr, nullptr);
      out.resize(base + static_cast<std::size_t>(std::max(written, 0)));
    }
    units.remove_prefix(length);
  }
}

// UTF-16 with every unpaired surrogate replaced by `lone` and, when
// `pair` is not zero, every surrogate pair by `pair`; unchanged text is not copied.
std::u16string_view withoutSurrogates(std::u16string_view text, char16_t lone, char16_t pair,
                                      std::u16string& storage) {
  const auto first =
      std::find_if(text.begin(), text.end(), [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; });
  if (first == text.end()) return text;
  storage.assign(text.begin(), first);
  storage.reserve(text.size());
  for (std::size_t i = static_cast<std::size_t>(first - text.begin()); i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      if (pair != 0) {
        storage += pair;
      } else {
        storage += unit;
        storage += text[i + 1];
      }
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      storage += lone;
    } else {
      storage += unit;
    }
  }
  return storage;
}

// True for each unit that is a nonspacing (combining) mark, by the
// platform's character types.
std::vector<bool> nonspacingMarks(std::u16string_view units) {
  std::vector<bool> marks(units.size(), false);
  std::vector<WORD> types;
  for (std::size_t done = 0; done < units.size();) {
    const std::size_t length = std::min(kSliceSize, units.size() - done);
    types.assign(length, 0);
    if (GetStringTypeW(CT_CTYPE3, reinterpret_cast<const wchar_t*>(units.data() + done),
                       static_cast<int>(length), types.data())) {
      for (std::size_t i = 0; i < length; ++i) marks[done + i] = (types[i] & C3_NONSPACING) != 0;
    }
    done += length;
  }
  return marks;
}

// Canonical composition (NFC) of one piece, or nothing when the platform
// cannot normalise it.
std::optional<std::u16string> composed(std::u16string_view piece) {
  const auto* source = reinterpret_cast<const wchar_t*>(piece.data());
  const auto length = static_cast<int>(piece.size());
  int capacity = NormalizeString(NormalizationC, source, length, nullptr, 0);
  for (int attempt = 0; attempt < 4 && capacity > 0; ++attempt) {
    std::u16string out(static_cast<std::size_t>(capacity), u'\0');
    const int written =
        NormalizeString(NormalizationC, source, length, reinterpret_cast<wchar_t*>(out.data()), capacity);
    if (written > 0) {
      out.resize(static_cast<std::size_t>(written));
      return out;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    capacity = -written;
  }
  return std::nullopt;
}

// Composes every base character with the combining marks that follow it,
// where Unicode has a precomposed form. A base that canonical normalisation
// would rewrite on its own (a singleton such as a compatibility ideograph)
// is left as it is, marks and all: only what the marks change is composed.
// Done here because the platform's own composite check composes at most one
// mark and falls back to look-alike characters.
std::u16string_view withMarksComposed(std::u16string_view units, std::u16string& storage) {
  const std::vector<bool> marks = nonspacingMarks(units);
  if (std::find(marks.begin(), marks.end(), true) == marks.end()) return units;
  storage.clear();
  storage.reserve(units.size());
  std::size_t i = 0;
  while (i < units.size()) {
    std::size_t end = i + 1;
    if (!marks[i]) {
      while (end < units.size() && marks[end]) ++end;
    }
    const std::u16string_view piece = units.substr(i, end - i);
    std::optional<std::u16string> result;
    if (piece.size() > 1) {
      const std::optional<std::u16string> base = composed(piece.substr(0, 1));
      if (base && *base == piece.substr(0, 1)) result = composed(piece);
    }
    storage += result ? std::u16string_view(*result) : piece;
    i = end;
  }
  return storage;
}

}  // namespace

// Every composition is the shared one: the platform's calls offer no shorter way.
const CodePageFastPaths& codePageFastPaths() {
  static constexpr CodePageFastPaths none{};
  return none;
}

std::u16string gbkToUtf16(std::string_view gbk, std::vector<std::int32_t>* sourceOffsets) {
  std::u16string out;
  out.reserve(gbk.size());
  if (sourceOffsets != nullptr) {
    sourceOffsets->clear();
    sourceOffsets->reserve(gbk.size());
  }
  // Every well-formed GBK character of code page 936 is one UTF-16 unit, so
  // the offsets are the starts of the characters.
  std::size_t runStart = 0;
  std::size_t at = 0;
  auto flushRun = [&](std::size_t end) {
    if (end > runStart) platformToUtf16(kGbk, gbk.substr(runStart, end - runStart), out);
  };
  while (at < gbk.size()) {
    const std::size_t length = gbkCharLength(gbk, at);
    if (length == 0) {
      flushRun(at);
      out += kReplacement;
      if (sourceOffsets != nullptr) sourceOffsets->push_back(static_cast<std::int32_t>(at));
      runStart = ++at;
      continue;
    }
    if (sourceOffsets != nullptr) sourceOffsets->push_back(static_cast<std::int32_t>(at));
    at += length;
  }
  flushRun(gbk.size());
  if (sourceOffsets != nullptr && sourceOffsets->size() != out.size()) {
    fatalError("code page 936 gave other than one unit per character");
  }
  return out;
}

std::string utf16ToGbk(std::u16string_view utf16) {
  // Code page 936 has no character outside the Basic Multilingual Plane: a
  // pair is one character without a GBK form, one "?".
  std::u16string storage;
  std::u16string composedStorage;
  const std::u16string_view units =
      withMarksComposed(withoutSurrogates(utf16, u'?', u'?', storage), composedStorage);
  std::string out;
  out.reserve(units.size() * 2);
  // No look-alike characters: what GBK lacks becomes "?".
  platformFromUtf16(kGbk, WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS, units, out);
  return out;
}

std::u16string utf8ToUtf16Units(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t runStart = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Utf8Sequence sequence = decodeUtf8(utf8, at);
    if (sequence.length != 0) {
      at += sequence.length;
      continue;
    }
    platformToUtf16(CP_UTF8, utf8.substr(runStart, at - runStart), out);
    out += kReplacement;
    at += sequence.replaced;
    runStart = at;
  }
  platformToUtf16(CP_UTF8, utf8.substr(runStart), out);
  return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::u16string storage;
  const std::u16string_view units = withoutSurrogates(utf16, kReplacement, 0, storage);
  std::string out;
  out.reserve(units.size() * 3);
  platformFromUtf16(CP_UTF8, 0, units, out);
  return out;
}

}  // namespace kelvora::text
