// UTF-8 bodies to GBK, through UTF-16. Never fails: invalid UTF-8 becomes
// U+FFFD, characters without a GBK form become "?".
#pragma once

#include "text/text.h"

namespace kelvora::web {

using text::Bytes;

// UTF-8 bytes to GBK bytes.
Bytes utf8ToGbk(const Bytes& utf8);
// UTF-8 bytes to UTF-16 little-endian code units (two bytes each).
Bytes utf8ToUtf16(const Bytes& utf8);

}  // namespace kelvora::web
