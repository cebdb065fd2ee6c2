// Inputs of the micro-benchmarks, generated once per size and kept.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "bench/bench_inputs.h"

namespace kelvora::bench {

// Sizes the in-memory operations run through: 1 KiB to 128 KiB, doubling.
// The range spans a factor of 128, enough to tell N from N log N, and every
// size works within the second-level cache (input, output and the
// operation's own buffers), so the fit sees the operation rather than the
// memory hierarchy. The large inputs are bench/compare's business.
inline constexpr std::int64_t kSmallest = std::int64_t{1} << 10;
inline constexpr std::int64_t kLargest = std::int64_t{1} << 17;
inline constexpr int kStep = 2;

// Sizes of the bodies read over loopback: 1 MiB to 64 MiB, by fours, large
// enough for the cost of a connection to vanish beside the body.
inline constexpr std::int64_t kSmallestBody = std::int64_t{1} << 20;
inline constexpr std::int64_t kLargestBody = std::int64_t{1} << 26;
inline constexpr int kBodyStep = 4;

template <std::string (*make)(std::size_t)>
const std::string& cached(std::size_t bytes) {
  static std::map<std::size_t, std::string> inputs;
  auto found = inputs.find(bytes);
  if (found == inputs.end()) found = inputs.emplace(bytes, make(bytes)).first;
  return found->second;
}

inline const std::string& indexPage(std::size_t bytes) {
  return cached<indexPageGbk>(bytes);
}
inline const std::string& mixedText(std::size_t bytes) {
  return cached<mixedUtf8>(bytes);
}
inline const std::string& chineseText(std::size_t bytes) {
  return cached<chineseOnlyGbk>(bytes);
}

}  // namespace kelvora::bench
