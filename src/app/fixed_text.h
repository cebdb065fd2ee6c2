// The tool's fixed texts are written in UTF-8 in the sources and handed out
// as GBK Text.
#pragma once

#include <string_view>

#include "text/code_page.h"
#include "text/text.h"

namespace kelvora::app {

inline text::Text gbk(std::string_view utf8) {
  return text::Text(text::utf8ToGbkString(utf8));
}

}  // namespace kelvora::app
