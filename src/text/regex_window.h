// How RegexObject divides a subject: it converts and matches it a slice of
// about this many bytes at a time; a subject no larger than one slice is
// matched whole, in one window. The results never depend on the size, which
// tests set small to run many windows over small subjects.
#pragma once

#include <cstddef>

namespace kelvora::text {

// For the whole process; 0 restores the default.
void setRegexSliceBytes(std::size_t bytes);

}  // namespace kelvora::text
