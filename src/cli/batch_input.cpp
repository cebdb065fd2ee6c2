/*
 * Turns a byte stream into address lines. BatchReader::next reads whatever bytes are available
 * into a 64 KiB buffer and splits them at each '\n'. It hands every piece to the Collector, whose
 * end trims the line, drops comments and caps over-long lines. readBatchLines and countBatchLines
 * run the same reader to the end of the input.
 */
#include "cli/batch_input.h"

#include <algorithm>
#include <cstring>

#include "text/utf8.h"

namespace kelvora::cli {

namespace {

// '\n' is absent because next splits on it first; '\r' is present, so CRLF line ends are trimmed.
constexpr std::string_view kBlanks = " \t\r";
// How much of an over-long line is shown: enough to recognise it.
constexpr std::size_t kShownPrefix = 60;
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

void BatchReader::Collector::add(std::string_view bytes) {
  if (overLong_) return;
  if (line_.size() + bytes.size() <= maxBatchLine) {
    line_ += bytes;
    return;
  }
  // Only the line's first kShownPrefix bytes are needed for display now, so every later piece is
  // dropped.
  overLong_ = true;
  line_ += bytes.substr(0, kShownPrefix);
}

std::optional<AddressLine> BatchReader::Collector::end() {
  std::optional<AddressLine> address;
  std::string_view line = line_;
  // The byte-order mark counts only at the very start of the input, not on later lines.
  if (first_ && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  first_ = false;
  const std::size_t begin = line.find_first_not_of(kBlanks);
  // A line holding only blanks has no begin and yields nothing, just like a comment.
  if (begin != std::string_view::npos && line[begin] != '#' && line[begin] != ';') {
    line.remove_prefix(begin);
    if (overLong_) {
      // The shown bytes end on a character boundary.
      std::string shown(line.substr(0, kShownPrefix));
      shown.resize(text::utf8CutPoint(shown));
      address = AddressLine{shown + "\xE2\x80\xA6", true};
    } else {
      // begin exists, so find_last_not_of finds a non-blank, and the +1 keeps that last character.
      address = AddressLine{std::string(line.substr(0, line.find_last_not_of(kBlanks) + 1)), false};
    }
  }
  line_.clear();
  overLong_ = false;
  return address;
}

BatchReader::BatchReader(std::istream& in) : in_(in), buffer_(kBufferSize, '\0') {}

std::optional<AddressLine> BatchReader::next() {
  for (;;) {
    while (!chunk_.empty()) {
      const std::size_t end = chunk_.find('\n');
      if (end == std::string_view::npos) {
        collector_.add(chunk_);
        chunk_ = {};
        break;
      }
      collector_.add(chunk_.substr(0, end));
      chunk_.remove_prefix(end + 1);
      if (std::optional<AddressLine> line = collector_.end()) return line;
    }
    if (ended_) return std::nullopt;
    std::streambuf* source = in_.rdbuf();
    std::streamsize got = 0;
    if (source != nullptr) {
      // What is there already, or else one byte, which waits for the next
      // read to bring what it can.
      const std::streamsize available = source->in_avail();
      if (available > 0) {
        got = source->sgetn(buffer_.data(), std::min<std::streamsize>(available, buffer_.size()));
      } else if (const auto c = source->sbumpc(); c != std::streambuf::traits_type::eof()) {
        buffer_[0] = std::streambuf::traits_type::to_char_type(c);
        got = 1;
      }
    }
    // Zero bytes means the input ended; a last line without '\n' is still returned through
    // pending.
    if (got <= 0) {
      ended_ = true;
      // An ordinary end of input leaves failed_ false; only a missing stream buffer or a bad
      // stream sets it.
      failed_ = source == nullptr || in_.bad();
      if (collector_.pending()) return collector_.end();
      return std::nullopt;
    }
    chunk_ = std::string_view(buffer_.data(), static_cast<std::size_t>(got));
  }
}

bool readBatchLines(std::istream& in, std::vector<AddressLine>& lines) {
  BatchReader reader(in);
  while (std::optional<AddressLine> line = reader.next()) lines.push_back(std::move(*line));
  return !reader.failed();
}

// This consumes the stream, so a caller that then reads it again must clear and rewind it.
std::optional<std::size_t> countBatchLines(std::istream& in) {
  BatchReader reader(in);
  std::size_t count = 0;
  while (reader.next()) ++count;
  if (reader.failed()) return std::nullopt;
  return count;
}

}  // namespace kelvora::cli
