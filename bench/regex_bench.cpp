// RegexObject with the lookup's cell pattern over growing index pages: the
// run itself, and the run with group 1 of every match read back as Text.
#include <benchmark/benchmark.h>

#include "app/lesson_lookup.h"
#include "bench/bench_cache.h"
#include "text/regex_object.h"

namespace kelvora::bench {
namespace {

using text::Text;

void regexCells(benchmark::State& state) {
  const std::string& page = indexPage(static_cast<std::size_t>(state.range(0)));
  const Text subject(page);
  const int expected = static_cast<int>(cellLineCount(page));
  for (auto _ : state) {
    text::RegexObject regex;
    regex.create(app::cellPattern, subject);
    if (regex.matchCount() != expected) state.SkipWithError("the cell pattern missed cells");
    benchmark::DoNotOptimize(regex.matchCount());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void regexCellsReadAll(benchmark::State& state) {
  const std::string& page = indexPage(static_cast<std::size_t>(state.range(0)));
  const Text subject(page);
  for (auto _ : state) {
    text::RegexObject regex;
    regex.create(app::cellPattern, subject);
    std::size_t total = 0;
    for (int match = 1; match <= regex.matchCount(); ++match) total += regex.submatchText(match, 1).size();
    if (total == 0) state.SkipWithError("no cell text read");
    benchmark::DoNotOptimize(total);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(regexCells)
    ->RangeMultiplier(kStep)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);
BENCHMARK(regexCellsReadAll)
    ->RangeMultiplier(kStep)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

}  // namespace
}  // namespace kelvora::bench
