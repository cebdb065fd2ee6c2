// The seam below code_page.h. A backend defines the four conversions only it
// can do (gbkToUtf16, utf16ToGbk, utf8ToUtf16Units, utf16ToUtf8, declared in
// code_page.h); code_page.cpp composes the others from them. Where a backend
// has a faster way to a composition it hands it over here, and
// code_page.cpp takes that instead; an entry left empty takes the composition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"
#include "text/storage.h"

namespace kelvora::text {

struct CodePageFastPaths {
  std::string (*utf8ToGbkString)(std::string_view utf8) = nullptr;
  void (*appendUtf8AsGbk)(std::string_view utf8, Storage& output) = nullptr;
  void (*appendUtf16AsGbk)(std::u16string_view utf16, Storage& output) = nullptr;
  void (*appendGbkAsUtf16)(std::string_view gbk, std::uint32_t base, std::size_t textSize,
                           std::u16string& units, std::vector<std::uint32_t>& offsets,
                           RoundTripMarks& marks) = nullptr;
  void (*appendGbkThroughUtf16)(std::string_view gbk, Storage& output) = nullptr;
};

// The backend's faster ways, as they stand now (a backend may switch them off).
const CodePageFastPaths& codePageFastPaths();

}  // namespace kelvora::text
