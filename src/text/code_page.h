// Code-page conversion: GBK (Windows code page 936) and UTF-8 to and from
// UTF-16. Conversion never fails and never stops early: invalid UTF-8 becomes
// U+FFFD, a character without a GBK form becomes "?", and a base letter
// followed by a combining mark is composed first where GBK has the
// precomposed letter. Each platform's backend does the four conversions
// between a code page and UTF-16 (code_page_backend.h); the rest are composed
// from those once, in code_page.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/storage.h"

namespace kelvora::text {

// GBK bytes to UTF-16 code units. When `sourceOffsets` is given it receives,
// for each output unit, the 0-based byte offset of the GBK character it came from.
std::u16string gbkToUtf16(std::string_view gbk, std::vector<std::int32_t>* sourceOffsets = nullptr);

// Where in a GBK text a stretch may read differently after a trip through
// UTF-16 (appendGbkThroughUtf16), one mark for every 64 bytes. A stretch of
// whole characters that touches no mark reads back as exactly its own bytes;
// a mark only says that it may not.
class RoundTripMarks {
 public:
  // Nothing marked, room for a text of `size` bytes.
  void reset(std::size_t size);
  // Marks bytes [from, to) of the text.
  void mark(std::size_t from, std::size_t to);
  // True when no byte of [from, to) is marked; bytes past the room asked for
  // count as marked.
  bool unmarked(std::size_t from, std::size_t to) const;

 private:
  static constexpr std::size_t kBytesPerMark = 64;
  std::vector<std::uint64_t> bits_;
  bool any_ = false;  // most texts have no mark at all
};

// gbkToUtf16 of the piece `gbk`, which starts `base` bytes into a text of
// `textSize` bytes and ends just after a byte below 0x80 or at the end of the
// text (where no character continues), appended to `units`; for each unit the
// byte offset in the text of the character it came from is appended to
// `offsets`. Every GBK character, malformed ones included, decodes to exactly
// one unit, so the offsets rise strictly. Every character of the piece that
// may not read back as itself is marked in `marks`. A large text lets the
// conversion use its fastest means even for a small piece.
void appendGbkAsUtf16(std::string_view gbk, std::uint32_t base, std::size_t textSize, std::u16string& units,
                      std::vector<std::uint32_t>& offsets, RoundTripMarks& marks);

// UTF-16 code units to GBK bytes (composing first, "?" for what GBK lacks).
std::string utf16ToGbk(std::u16string_view utf16);

// The same, appended to `output` (zero bytes included, as utf16ToGbk gives them).
void appendUtf16AsGbk(std::u16string_view utf16, Storage& output);

// utf16ToGbk(gbkToUtf16(gbk)), appended to `output`: the GBK text as it
// reads after a trip through UTF-16. Where every character maps there and
// back and none composes, which is most text, the bytes are copied as they are.
void appendGbkThroughUtf16(std::string_view gbk, Storage& output);

// UTF-8 bytes to UTF-16 code units (U+FFFD for invalid input).
std::u16string utf8ToUtf16Units(std::string_view utf8);

// UTF-16 code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16ToUtf8(std::u16string_view utf16);

// Shorthands used for the tool's fixed texts and for UTF-8 output.
std::string utf8ToGbkString(std::string_view utf8);
// utf8ToGbkString appended to `output`, without a whole-text UTF-16 copy
// where the text allows.
void appendUtf8AsGbk(std::string_view utf8, Storage& output);
std::string gbkToUtf8(std::string_view gbk);

}  // namespace kelvora::text
