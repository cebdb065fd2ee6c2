// The addresses of a batch file, one per line.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace kelvora::cli {

// A line longer than this (without its line end) is not kept: it stands in
// the batch as an address that cannot be looked up.
inline constexpr std::size_t maxBatchLine = 64 * 1024;

struct AddressLine {
  std::string address;    // UTF-8 as given; for an over-long line, its first bytes and "…"
  bool overLong = false;  // the line passed maxBatchLine
};

// Appends every line of `in` that holds an address, without its line end and
// the blanks around it. Blank lines and lines whose first non-blank character
// is '#' or ';' are comments. A byte-order mark at the start is skipped. Never
// holds more than maxBatchLine bytes of one line. False on a read error.
bool readBatchLines(std::istream& in, std::vector<AddressLine>& lines);

}  // namespace kelvora::cli
