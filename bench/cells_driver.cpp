// kelvora-bench-cells IN OUT: runs the lookup's cell pattern over the GBK
// index page IN with RegexObject, reads group 1 of every match and writes
// the cells to OUT, one a line, through a small buffer as grep writes its
// output. Prints the number of cells.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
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

  kelvora::text::RegexObject regex;
  if (!regex.create(kelvora::app::cellPattern, std::move(page))) return 1;
  kelvora::bench::OutputFile out(argv[2]);
  if (!out.open()) {
    std::fprintf(stderr, "kelvora-bench-cells: cannot write %s\n", argv[2]);
    return 1;
  }
  const int count = regex.matchCount();
  for (int match = 1; match <= count; ++match) {
    out.write(regex.submatchText(match, 1).view());
    out.write("\n");
  }
  std::printf("%d\n", count);
  return out.close() ? 0 : 1;
}
