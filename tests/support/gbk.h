// Fixtures are written in UTF-8 and compared or served as GBK, the site's
// and the tool's code page.
#pragma once

#include <string>
#include <string_view>

#include "text/code_page.h"
#include "text/text.h"

namespace kelvora::testing {

// The GBK bytes of `utf8`.
inline std::string gbkOf(std::string_view utf8) {
  return text::utf8ToGbkString(utf8);
}

// The same as a Text.
inline text::Text gbk(std::string_view utf8) {
  return text::Text(gbkOf(utf8));
}

}  // namespace kelvora::testing
