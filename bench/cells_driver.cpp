// kelvora-bench-cells IN OUT: runs the lookup's cell pattern over the GBK
// index page IN with RegexObject, reads group 1 of every match and writes
// the cells to OUT, one a line. Prints the number of cells.
#include <cstdio>
#include <utility>

#include "app/lesson_lookup.h"
#include "bench/bench_files.h"
#include "text/regex_object.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvora-bench-cells IN OUT\n");
    return 2;
  }
  using kelvora::text::Text;
  Text page;
  if (!kelvora::bench::readWholeFile(argv[1], page.storage())) {
    std::fprintf(stderr, "kelvora-bench-cells: cannot read %s\n", argv[1]);
    return 1;
  }
  kelvora::bench::cutAtZero(page.storage());
  const std::size_t pageSize = page.size();

  kelvora::text::RegexObject regex;
  if (!regex.create(kelvora::app::cellPattern, std::move(page))) return 1;
  kelvora::text::Bytes cells;
  cells.reserve(pageSize);
  const int count = regex.matchCount();
  for (int match = 1; match <= count; ++match) {
    cells += regex.submatchText(match, 1).view();
    cells += std::string_view("\n");
  }
  std::printf("%d\n", count);
  return kelvora::text::writeFile(Text(argv[2]), cells) ? 0 : 1;
}
