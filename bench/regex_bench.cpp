// RegexObject with the lookup's cell pattern over growing index pages: the
// run itself, and the run with group 1 of every match read back as Text.
#include <benchmark/benchmark.h>

#include "app/lesson_lookup.h"
#include "bench/microbench.h"
#include "text/regex_object.h"

namespace kelvora::bench {
namespace {

using text::Text;

// Each iteration builds a fresh RegexObject inside the timed lambda, so the time covers the whole
// run of the cell pattern, and the iteration passes only when the match count equals the page's
// cell line count.
void regexCells(benchmark::State& state) {
  const std::string& page = indexPage(static_cast<std::size_t>(state.range(0)));
  const Text subject(page);
  const int expected = static_cast<int>(cellLineCount(page));
  timeOperation(state, "the cell pattern missed cells", [&] {
    text::RegexObject regex;
    regex.create(app::cellPattern, subject);
    benchmark::DoNotOptimize(regex.matchCount());
    return regex.matchCount() == expected;
  });
}

void regexCellsReadAll(benchmark::State& state) {
  const std::string& page = indexPage(static_cast<std::size_t>(state.range(0)));
  const Text subject(page);
  timeOperation(state, "no cell text read", [&] {
    text::RegexObject regex;
    regex.create(app::cellPattern, subject);
    std::size_t total = 0;
    // Matches are numbered from 1 through matchCount(); summing the sizes of group 1 keeps every
    // read in use, and the check needs at least one non-empty cell.
    for (int match = 1; match <= regex.matchCount(); ++match) total += regex.submatchText(match, 1).size();
    benchmark::DoNotOptimize(total);
    return total > 0;
  });
}

// Page sizes grow by kStep from kSmallest to kLargest, and the fit expects linear time.
BENCHMARK(regexCells)
    ->RangeMultiplier(kStep)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(regexCellsReadAll)
    ->RangeMultiplier(kStep)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace kelvora::bench
