/*
 * Walks the text one decoded sequence at a time, copying valid non-control characters and writing
 * U+FFFD for each control character and each undecodable byte.
 */
#include "cli/terminal_text.h"

#include <cstddef>

#include "text/utf8.h"

namespace kelvora::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isControl(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string terminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const text::Utf8Sequence sequence = text::decodeUtf8(utf8, 0);
    const std::size_t length = sequence.length;
    if (length == 0 || isControl(sequence.codePoint)) {
      out += kReplacement;
      // A failed decode skips a single byte, so the next byte is decoded on its own.
      utf8.remove_prefix(length == 0 ? 1 : length);
    } else {
      out += utf8.substr(0, length);
      utf8.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace kelvora::cli
