// Inputs of the micro-benchmarks, generated once per size and kept.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "bench/bench_inputs.h"

namespace kelvora::bench {

// Sizes every growing input runs through: 64 KiB to 16 MiB, by fours.
inline constexpr std::int64_t kSmallest = std::int64_t{1} << 16;
inline constexpr std::int64_t kLargest = std::int64_t{1} << 24;
inline constexpr int kStep = 4;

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
