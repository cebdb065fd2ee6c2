// Files named on the command line: names are UTF-8 and are used exactly as
// given (the bytes themselves on POSIX systems, the wide API on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvora::cli {

// The path that names the file `utf8Name`.
std::filesystem::path pathFromUtf8(const std::string& utf8Name);

// Writes `bytes` to the file the user named `utf8Name`:
// - a regular file, or no file yet: `bytes` go to a new temporary file
//   (".<random>.tmp", a name of fixed length) in the same folder, created with
//   the mode the file has (a new one: 0666 less the umask), which is renamed
//   over it once complete; the file holds either what it held before or all
//   of `bytes`;
// - a symbolic link: the same for the file it points to, in that file's own
//   folder; the link stays;
// - anything else that can be opened for writing (a FIFO, a device, a
//   terminal; on Windows NUL, CON and the like): written straight into;
// - a folder: nothing is written.
// On failure no temporary file is left and `why` says what went wrong.
bool replaceFile(const std::string& utf8Name, std::string_view bytes, std::string& why);

// The name of a temporary file: "." and 16 random hexadecimal digits, ".tmp".
std::string temporaryFileName();

}  // namespace kelvora::cli
