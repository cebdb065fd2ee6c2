// The conversions every code-page backend gets composed the same way from its
// own four (code_page_backend.h), unless it has a faster way of its own.
#include "text/code_page.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "text/code_page_backend.h"

namespace kelvora::text {

namespace {

// A byte below 0x80 is the same character in UTF-8 and in GBK on every
// backend, and composition never changes such a text: an ASCII text converts
// between the two by being copied, without opening a converter or loading
// the composition data (the tool's fixed addresses, most of its settings).
bool isAscii(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
  if (isAscii(gbk)) return std::string(gbk);
  return utf16ToUtf8(gbkToUtf16(gbk));
}

std::string utf8ToGbkString(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  if (const auto fast = codePageFastPaths().utf8ToGbkString) return fast(utf8);
  return utf16ToGbk(utf8ToUtf16Units(utf8));
}

void appendUtf8AsGbk(std::string_view utf8, Storage& output) {
  if (isAscii(utf8)) {
    output.append(utf8.data(), utf8.size());
    return;
  }
  if (const auto fast = codePageFastPaths().appendUtf8AsGbk) return fast(utf8, output);
  const std::string gbk = utf8ToGbkString(utf8);
  output.append(gbk.data(), gbk.size());
}

void appendUtf16AsGbk(std::u16string_view utf16, Storage& output) {
  if (const auto fast = codePageFastPaths().appendUtf16AsGbk) return fast(utf16, output);
  const std::string gbk = utf16ToGbk(utf16);
  output.append(gbk.data(), gbk.size());
}

void RoundTripMarks::reset(std::size_t size) {
  bits_.assign((size + 64 * kBytesPerMark - 1) / (64 * kBytesPerMark), 0);
  any_ = false;
}

void RoundTripMarks::mark(std::size_t from, std::size_t to) {
  if (from >= to) return;
  any_ = true;
  const std::size_t last = (to - 1) / kBytesPerMark;
  if (last / 64 >= bits_.size()) bits_.resize(last / 64 + 1, 0);
  for (std::size_t i = from / kBytesPerMark; i <= last; ++i) bits_[i / 64] |= std::uint64_t{1} << (i % 64);
}

bool RoundTripMarks::unmarked(std::size_t from, std::size_t to) const {
  if (from >= to) return true;
  const std::size_t last = (to - 1) / kBytesPerMark;
  if (last / 64 >= bits_.size()) return false;
  if (!any_) return true;
  for (std::size_t i = from / kBytesPerMark; i <= last; ++i) {
    if ((bits_[i / 64] >> (i % 64) & 1) != 0) return false;
  }
  return true;
}

void appendGbkAsUtf16(std::string_view gbk, std::uint32_t base, std::size_t textSize, std::u16string& units,
                      std::vector<std::uint32_t>& offsets, RoundTripMarks& marks) {
  if (const auto fast = codePageFastPaths().appendGbkAsUtf16)
    return fast(gbk, base, textSize, units, offsets, marks);
  std::vector<std::int32_t> from;
  units += gbkToUtf16(gbk, &from);
  for (const std::int32_t offset : from) offsets.push_back(base + static_cast<std::uint32_t>(offset));
  marks.mark(base, base + gbk.size());  // what reads back as itself is the backend's to tell
}

void appendGbkThroughUtf16(std::string_view gbk, Storage& output) {
  if (const auto fast = codePageFastPaths().appendGbkThroughUtf16) return fast(gbk, output);
  appendUtf16AsGbk(gbkToUtf16(gbk), output);
}

}  // namespace kelvora::text
