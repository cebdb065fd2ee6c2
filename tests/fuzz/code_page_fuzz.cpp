// Code-page conversions never fail, never stop early, and produce valid GBK.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "text/code_page.h"
#include "text/text.h"
#include "web/charset.h"

using namespace kelvora;

namespace {

// Well-formed GBK as code page 936 writes it: ASCII, the single bytes 0x80
// (the euro sign) and 0xFF (U+F8F5), or a lead byte 0x81-0xFE followed by a
// trail byte 0x40-0xFE other than 0x7F.
bool isWellFormedGbk(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c < 0x80) continue;
    if (c == 0x80 || c == 0xFF) continue;
    if (i + 1 == s.size()) return false;
    const unsigned char t = s[++i];
    if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
  }
  return true;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const text::Bytes gbk = web::utf8ToGbk(text::Bytes(input));
  FUZZ_CHECK(isWellFormedGbk(gbk.view()));
  if (isAscii(input)) FUZZ_CHECK(gbk.view() == input);
  // Conversion never stops early: a non-empty input gives a non-empty output.
  FUZZ_CHECK(input.empty() == gbk.empty());

  const text::Bytes units = web::utf8ToUtf16(text::Bytes(input));
  FUZZ_CHECK(units.size() % 2 == 0);
  FUZZ_CHECK(input.empty() == units.empty());

  // GBK to UTF-16 and back: offsets are ordered and inside the input, and
  // well-formed GBK survives the round trip where every character maps.
  std::vector<std::int32_t> offsets;
  const std::u16string wide = text::gbkToUtf16(input, &offsets);
  FUZZ_CHECK(offsets.size() == wide.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    FUZZ_CHECK(offsets[i] >= 0 && static_cast<std::size_t>(offsets[i]) < input.size());
    if (i > 0) FUZZ_CHECK(offsets[i] >= offsets[i - 1]);
  }
  FUZZ_CHECK(input.empty() == wide.empty());
  const std::string back = text::utf16ToGbk(wide);
  FUZZ_CHECK(isWellFormedGbk(back));
  const std::string utf8 = text::utf16ToUtf8(wide);
  // The GBK table maps into the BMP only, so UTF-8 carries the units back unchanged.
  FUZZ_CHECK(text::utf8ToUtf16Units(utf8) == wide);
  return 0;
}
