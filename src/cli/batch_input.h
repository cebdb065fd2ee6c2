// The addresses of a batch file, one per line.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora::cli {

// A line longer than this (without its line end) is not kept: it stands in
// the batch as an address that cannot be looked up.
inline constexpr std::size_t maxBatchLine = 64 * 1024;

struct AddressLine {
  std::string address;    // UTF-8 as given; for an over-long line, its first bytes and "…"
  bool overLong = false;  // the line passed maxBatchLine
};

// The lines of a batch that hold an address, without their line end and the
// blanks around them. Blank lines and lines whose first non-blank character
// is '#' or ';' are comments. A byte-order mark at the start is skipped.
//
// BatchReader reads them one at a time as they are asked for, holding never
// more than one line of at most maxBatchLine bytes and a buffer; what is
// available is read without waiting for more, so that lines typed or piped
// in are looked up as they come.
class BatchReader {
 public:
  explicit BatchReader(std::istream& in);
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next address line; nothing at the end of the input.
  std::optional<AddressLine> next();
  // True when the input ended in a read error.
  bool failed() const { return failed_; }

 private:
  class Collector {
   public:
    void add(std::string_view bytes);
    std::optional<AddressLine> end();
    bool pending() const { return !line_.empty() || overLong_; }

   private:
    std::string line_;
    bool overLong_ = false;
    bool first_ = true;
  };

  std::istream& in_;
  std::string buffer_;
  std::string_view chunk_;
  Collector collector_;
  bool ended_ = false;
  bool failed_ = false;
};

// Appends every address line of `in` to `lines`. False on a read error.
bool readBatchLines(std::istream& in, std::vector<AddressLine>& lines);

// How many address lines `in` holds, counted without keeping them; nothing
// on a read error.
std::optional<std::size_t> countBatchLines(std::istream& in);

}  // namespace kelvora::cli
