// Text from outside (the site, an address, a batch line) made safe to show on
// a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kelvora::cli {

// `utf8` with every control character but the tab (C0, DEL and the C1 range
// U+0080..U+009F, line ends included) and every byte that is not part of
// valid UTF-8 shown as U+FFFD, so that no escape sequence, bell, backspace or
// carriage return reaches the terminal. Everything else stays as it is.
std::string terminalSafe(std::string_view utf8);

}  // namespace kelvora::cli
