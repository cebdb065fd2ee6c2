#include "cli/batch_input.h"

#include <cstring>
#include <string_view>

#include "text/utf8.h"

namespace kelvora::cli {

namespace {

constexpr std::string_view kBlanks = " \t\r";
// How much of an over-long line is shown: enough to recognise it.
constexpr std::size_t kShownPrefix = 60;

class LineCollector {
 public:
  explicit LineCollector(std::vector<AddressLine>& lines) : lines_(lines) {}

  void add(std::string_view bytes) {
    if (overLong_) return;
    if (line_.size() + bytes.size() <= maxBatchLine) {
      line_ += bytes;
      return;
    }
    overLong_ = true;
    line_ += bytes.substr(0, kShownPrefix);
  }

  void end() {
    std::string_view line = line_;
    if (first_ && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    first_ = false;
    const std::size_t begin = line.find_first_not_of(kBlanks);
    if (begin != std::string_view::npos && line[begin] != '#' && line[begin] != ';') {
      line.remove_prefix(begin);
      if (overLong_) {
        // The shown bytes end on a character boundary.
        std::string_view shown = line.substr(0, kShownPrefix);
        shown = shown.substr(0, text::utf8CutPoint(shown));
        lines_.push_back({std::string(shown) + "\xE2\x80\xA6", true});
      } else {
        lines_.push_back({std::string(line.substr(0, line.find_last_not_of(kBlanks) + 1)), false});
      }
    }
    line_.clear();
    overLong_ = false;
  }

  bool pending() const { return !line_.empty() || overLong_; }

 private:
  std::vector<AddressLine>& lines_;
  std::string line_;
  bool overLong_ = false;
  bool first_ = true;
};

}  // namespace

bool readBatchLines(std::istream& in, std::vector<AddressLine>& lines) {
  LineCollector collector(lines);
  std::string buffer(64 * 1024, '\0');
  std::streambuf* source = in.rdbuf();
  if (source == nullptr) return false;
  for (;;) {
    const std::streamsize got = source->sgetn(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (got <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;) {
      collector.add(chunk.substr(0, end));
      collector.end();
      chunk.remove_prefix(end + 1);
    }
    collector.add(chunk);
  }
  if (collector.pending()) collector.end();
  return true;
}

}  // namespace kelvora::cli
