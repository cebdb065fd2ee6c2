// The micro-benchmarks' entry point. Every size runs with the same memory
// regime: the allocator neither maps large blocks afresh nor returns memory to
// the system between iterations, so a large input does not pay page faults a
// small one is spared, and the complexity fits measure the operations alone.
#include <benchmark/benchmark.h>
#include <malloc.h>

int main(int argc, char** argv) {
  mallopt(M_MMAP_MAX, 0);  // every block from the heap, none mapped on its own
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
