// JSON string literals for the companion's output.
#pragma once

#include <string>
#include <string_view>

namespace kelvora::cli {

// `utf8` as a quoted JSON string: quotes, backslashes and control characters
// escaped, invalid UTF-8 replaced by U+FFFD, everything else as it is.
std::string jsonString(std::string_view utf8);

}  // namespace kelvora::cli
