// GbkUnitSources: the byte offsets of decoded GBK units, kept compactly.
#include <algorithm>
#include <bit>
#include <iterator>

#include "text/code_page.h"

namespace kelvora::text {

namespace {
// Each rank block spans 64 words (4096 units), so a rank query adds at most 63 whole words and one
// masked word after the block's stored count.
constexpr std::size_t kWordsPerBlock = 64;
}  // namespace

// Grows the bitset, one bit per unit, and never shrinks it; 130 units need 3 words.
void GbkUnitSources::reserveUnits(std::size_t count) {
  const std::size_t words = count / 64 + 1;
  if (twoByte_.size() < words) twoByte_.resize(words, 0);
  counted_ = false;
}

void GbkUnitSources::addRun(std::size_t units, std::size_t byte) {
  units_ = units;
  nextByte_ = byte;
  counted_ = false;
}

// Offsets are relative to `base`, and negative ones count as 0. A unit is two bytes only when the
// next unit, or `base + end` after the last, starts exactly two bytes later. An anchor records
// every unit that does not start where the previous one ended.
void GbkUnitSources::addFromOffsets(const std::vector<std::int32_t>& offsets, std::size_t base,
                                    std::size_t end) {
  reserveUnits(units_ + offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::size_t offset = base + static_cast<std::size_t>(std::max(offsets[i], 0));
    const std::size_t next =
        i + 1 < offsets.size() ? base + static_cast<std::size_t>(std::max(offsets[i + 1], 0)) : base + end;
    if (offset != nextByte_) anchors_.emplace_back(units_, offset);
    const bool two = next == offset + 2;
    if (two) setTwoByte(units_);
    nextByte_ = offset + (two ? 2 : 1);
    ++units_;
  }
  // The unit after the piece starts where the piece ends.
  if (nextByte_ != base + end) anchors_.emplace_back(units_, base + end);
  nextByte_ = base + end;
  counted_ = false;
}

std::size_t GbkUnitSources::setBitsBefore(std::size_t unit) const {
  // Block counts are rebuilt lazily after any change clears `counted_`.
  if (!counted_) {
    blockCounts_.assign(twoByte_.size() / kWordsPerBlock + 1, 0);
    std::size_t total = 0;
    for (std::size_t w = 0; w < twoByte_.size(); ++w) {
      if (w % kWordsPerBlock == 0) blockCounts_[w / kWordsPerBlock] = total;
      total += static_cast<std::size_t>(std::popcount(twoByte_[w]));
    }
    total_ = total;
    counted_ = true;
  }
  const std::size_t word = unit >> 6;
  if (word >= twoByte_.size()) return total_;
  const std::size_t block = word / kWordsPerBlock;
  std::size_t count = blockCounts_[block];
  for (std::size_t w = block * kWordsPerBlock; w < word; ++w) {
    count += static_cast<std::size_t>(std::popcount(twoByte_[w]));
  }
  // Adds the set bits below `unit` in its own word: unit 70 masks the low 6 bits of word 1.
  if ((unit & 63) != 0) {
    count +=
        static_cast<std::size_t>(std::popcount(twoByte_[word] & ((std::uint64_t{1} << (unit & 63)) - 1)));
  }
  return count;
}

// The offset is the nearest anchor's byte, plus one per unit since it, plus one per two-byte unit
// since it. With anchor (10, 50) and unit 11 two bytes, unit 13 is at 50 + 3 + 1 = 54.
std::size_t GbkUnitSources::byteOffset(std::size_t unit) const {
  // The last anchor at or before `unit` (unit 0 at byte 0 when there is none).
  const auto after = std::upper_bound(anchors_.begin(), anchors_.end(), unit,
                                      [](std::size_t u, const auto& anchor) { return u < anchor.first; });
  std::size_t fromUnit = 0;
  std::size_t fromByte = 0;
  if (after != anchors_.begin()) {
    fromUnit = std::prev(after)->first;
    fromByte = std::prev(after)->second;
  }
  return fromByte + (unit - fromUnit) + (setBitsBefore(unit) - setBitsBefore(fromUnit));
}

}  // namespace kelvora::text
