// UTF-8 as every part of the tool reads it: one decoder for the code-page
// backends and the companion's terminal text, and one place that finds where
// a piece of UTF-8 may be cut without splitting a character.
//
// Well formed is what Unicode calls it: the shortest form, no surrogates,
// nothing above U+10FFFF. Where a sequence is malformed, the piece that one
// U+FFFD replaces is its longest start of a well-formed sequence (at least one
// byte), as ICU and the WHATWG decoder count it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvora::text {

// The UTF-8 sequence at one place in a text.
struct Utf8Sequence {
  char32_t codePoint = 0;    // when well formed
  std::size_t length = 0;    // its bytes when well formed, 0 when malformed
  std::size_t replaced = 1;  // when malformed: the bytes one U+FFFD stands for
};

// Decodes the sequence that starts `at` bytes into `bytes` (`at` below its size).
inline Utf8Sequence decodeUtf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned lead = byte(0);
  Utf8Sequence sequence;
  if (lead < 0x80) {
    sequence.codePoint = lead;
    sequence.length = 1;
    return sequence;
  }
  std::size_t need = 0;
  unsigned low = 0x80;  // the range of the first continuation byte
  unsigned high = 0xBF;
  char32_t codePoint = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return sequence;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= bytes.size()) return sequence;
    const unsigned next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return sequence;
    codePoint = codePoint << 6 | (next & 0x3F);
    sequence.replaced = i + 1;
  }
  sequence.codePoint = codePoint;
  sequence.length = need + 1;
  sequence.replaced = 1;
  return sequence;
}

// The length of the longest start of `bytes` that does not end inside a
// character: a byte from 0xC0 up near the end, followed by fewer continuation
// bytes than it announces, is left out with them (it may still be completed
// by the bytes that come next). Nothing else is looked at: malformed bytes
// stay for whatever decodes them to replace.
inline std::size_t utf8CutPoint(std::string_view bytes) {
  std::size_t start = bytes.size();
  while (start > 0 && bytes.size() - start < 3 &&
         (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
    --start;
  if (start == 0) return bytes.size();
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > bytes.size() - (start - 1) ? start - 1 : bytes.size();
}

}  // namespace kelvora::text
