/*
 * Turns UTF-8 text into a quoted JSON string literal. The text is first normalised by a round trip
 * through UTF-16. Each byte is then copied, with quotes, backslashes and every byte below 0x20
 * escaped.
 */
#include "cli/json_text.h"

#include <cstdio>

#include "text/code_page.h"

namespace kelvora::cli {

std::string jsonString(std::string_view utf8) {
  // The round trip through UTF-16 leaves valid UTF-8 and repairs the rest.
  const std::string clean = text::utf16ToUtf8(text::utf8ToUtf16Units(utf8));
  std::string out;
  out.reserve(clean.size() + 2);
  out += '"';
  for (const char c : clean) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kelvora::cli
