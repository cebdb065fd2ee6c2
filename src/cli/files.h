// Files named on the command line: names are UTF-8 and are used exactly as
// given (the bytes themselves on POSIX systems, the wide API on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvora::cli {

// The path that names the file `utf8Name`.
std::filesystem::path pathFromUtf8(const std::string& utf8Name);

// Writes `bytes` to a new temporary file in the folder of `utf8Name` and
// renames it over `utf8Name` once it is complete, so that the file holds
// either what it held before or all of `bytes`. On failure the temporary
// file is removed and `why` says what went wrong.
bool replaceFile(const std::string& utf8Name, std::string_view bytes, std::string& why);

}  // namespace kelvora::cli
