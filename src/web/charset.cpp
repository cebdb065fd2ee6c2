#include "web/charset.h"

#include "text/code_page.h"

namespace kelvora::web {

using text::Bytes;

Bytes utf8ToUtf16(const Bytes& utf8) {
  const std::u16string units = text::utf8ToUtf16Units(utf8.view());
  Bytes out;
  out.resize(units.size() * 2);
  char* p = out.data();
  for (const char16_t unit : units) {
    *p++ = static_cast<char>(unit & 0xFF);
    *p++ = static_cast<char>(unit >> 8);
  }
  return out;
}

Bytes utf8ToGbk(const Bytes& utf8) {
  // Converted in slices straight into the result: no whole-text UTF-16 copy.
  Bytes gbk;
  text::appendUtf8AsGbk(utf8.view(), gbk.storage());
  return gbk;
}

}  // namespace kelvora::web
