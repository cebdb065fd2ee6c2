// What the micro-benchmarks share: the sizes they run through, their inputs
// (generated once per size and kept) and the timing loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "bench/bench_inputs.h"

namespace kelvora::bench {

// The sizes each family runs through. Every family is fitted to N; the fit
// reports the cost per byte and, as RMS, how far the measurements stray from
// a straight line. Over a sixteen-fold range of five sizes an operation that
// grows as N² strays by half (RMS 49 %), as N^1.5 by 27 %, as N^1.25 by 14 %,
// as N log N at these sizes by 3 %, a linear one by its noise; bench/compare
// --micro calls a family linear up to 15 %. The ranges avoid the
// sizes where the cost of a byte moves for reasons of the machine rather than
// of the operation:
//  - the operations on whole pages (text operations, utf8ToGbk, the regular
//    expression): 8 MiB to 128 MiB, where input and output no longer fit
//    the caches, a small input can no longer teach the branch predictor its
//    pattern across iterations, and set-up costs (converters, the compiled
//    pattern) vanish;
//  - Bytes appends in 1,024-byte chunks: 1 KiB to 16 KiB, within the
//    first-level cache (beyond it each doubling of the buffer crosses
//    another cache level, and bulk copies slow down step by step);
//  - bodies over loopback, where a connection costs as much as a small body:
//    8 MiB to 128 MiB, each size timed for two seconds, as two threads
//    sharing the machine with everything else make these the noisiest.
inline constexpr std::int64_t kSmallest = std::int64_t{1} << 23;
inline constexpr std::int64_t kLargest = std::int64_t{1} << 27;
inline constexpr std::int64_t kSmallestChunks = std::int64_t{1} << 10;
inline constexpr std::int64_t kLargestChunks = std::int64_t{1} << 14;
inline constexpr std::int64_t kSmallestBody = std::int64_t{1} << 23;
inline constexpr std::int64_t kLargestBody = std::int64_t{1} << 27;
inline constexpr int kStep = 2;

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

// Runs `operation` (which returns whether its result is right) once untimed,
// so that the heap has grown to what this size needs before the clock runs
// and a wrong result stops the benchmark at once; then times it. N is the
// size of the benchmark's argument in bytes.
template <typename Operation>
void timeOperation(benchmark::State& state, const char* wrongResult, Operation operation) {
  if (!operation()) {
    state.SkipWithError(wrongResult);
    return;
  }
  for (auto _ : state) {
    if (!operation()) {
      state.SkipWithError(wrongResult);
      break;
    }
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace kelvora::bench
