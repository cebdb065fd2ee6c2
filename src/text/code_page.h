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

// Where each unit of a decoded GBK text came from, in little room: one bit
// per unit, set when the unit came from a two-byte character, and anchors
// (unit, byte offset) wherever the bits alone would not tell: at malformed or
// unmapped input and just after it. Unit 0 starts at byte 0.
class GbkUnitSources {
 public:
  // The 0-based byte offset of the character `unit` came from, as
  // gbkToUtf16's sourceOffsets gives it; `unit` below the units recorded.
  std::size_t byteOffset(std::size_t unit) const;

  // Recording, in unit order. Makes room for the bits of units below `count`.
  void reserveUnits(std::size_t count);
  // Unit `unit` came from a two-byte character (room reserved).
  void setTwoByte(std::size_t unit) { twoByte_[unit >> 6] |= std::uint64_t{1} << (unit & 63); }
  // The units before `units`, recorded by their bits alone, end at byte `byte`.
  void addRun(std::size_t units, std::size_t byte);
  // Records the units that follow from the byte offsets of their characters
  // (relative to `base`); the piece they came from ends at `base + end`.
  void addFromOffsets(const std::vector<std::int32_t>& offsets, std::size_t base, std::size_t end);

 private:
  std::size_t setBitsBefore(std::size_t unit) const;

  std::vector<std::uint64_t> twoByte_;
  std::vector<std::pair<std::size_t, std::size_t>> anchors_;
  std::size_t units_ = 0;     // units recorded
  std::size_t nextByte_ = 0;  // where the bits say the next unit starts
  // Set bits before every 64th word, made on first use after recording.
  mutable std::vector<std::size_t> blockCounts_;
  mutable std::size_t total_ = 0;
  mutable bool counted_ = false;
};

// gbkToUtf16 of the piece `gbk`, which starts `base` bytes into a larger text
// and ends just after a byte below 0x80 or at the end of the text (where no
// character continues), appended to `units`, with the sources of the units
// recorded in `sources`.
void appendGbkAsUtf16(std::string_view gbk, std::size_t base, std::u16string& units, GbkUnitSources& sources);

// UTF-16 code units to GBK bytes (composing first, "?" for what GBK lacks).
std::string utf16ToGbk(std::u16string_view utf16);

// The same, appended to `output` (zero bytes included, as utf16ToGbk gives them).
void appendUtf16AsGbk(std::u16string_view utf16, Storage& output);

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
