// kelvora-bench-convert IN OUT: reads the UTF-8 file IN, converts it to GBK
// with utf8ToGbk and writes the result to OUT.
#include <cstdio>

#include "bench/bench_files.h"
#include "web/charset.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvora-bench-convert IN OUT\n");
    return 2;
  }
  kelvora::text::Bytes input;
  if (!kelvora::bench::readWholeFile(argv[1], input.storage())) {
    std::fprintf(stderr, "kelvora-bench-convert: cannot read %s\n", argv[1]);
    return 1;
  }
  const kelvora::text::Bytes gbk = kelvora::web::utf8ToGbk(input);
  return kelvora::text::writeFile(kelvora::text::Text(argv[2]), gbk) ? 0 : 1;
}
