// Conversions that every code-page backend composes the same way from its
// own primitives.
#include "text/code_page.h"

namespace kelvora::text {

std::string gbkToUtf8(std::string_view gbk) {
  return utf16ToUtf8(gbkToUtf16(gbk));
}

}  // namespace kelvora::text
