// The command-line companion: looks up lessons with the window's lookup and
// prints them as text or JSON lines.
//
//   kelvora-cli [--site-host HOST[:PORT]] [--json] [--downlist FILE]
//               [--batch-file FILE] [ADDRESS...]
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "app/settings.h"

namespace kelvora::cli {

inline constexpr int exitAllFound = 0;
inline constexpr int exitSomeFailed = 1;
inline constexpr int exitUsage = 2;

// Runs the companion over the arguments after the program name. Addresses,
// file names and output are UTF-8; `input` is read for "--batch-file -".
int runCompanion(std::span<const std::string> arguments, const app::Settings& builtIn, std::istream& input,
                 std::ostream& output, std::ostream& errors);

}  // namespace kelvora::cli
