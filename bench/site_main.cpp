// kelvora-bench-site ROOT [DELAY_MS]: the benchmarks' loopback site (see
// bench_site.h); with DELAY_MS, every answer waits that long and connections
// are served concurrently.
// Prints its port on the first line of standard output, then serves until
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "bench/bench_site.h"

namespace {

std::atomic<bool> stopRequested{false};

void requestStop(int) {
  stopRequested = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: kelvora-bench-site ROOT [DELAY_MS]\n");
    return 2;
  }
  const int delayMs = argc == 3 ? std::atoi(argv[2]) : 0;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  kelvora::bench::BenchSite site(argv[1], delayMs);
  if (!site.listening()) {
    std::fprintf(stderr, "kelvora-bench-site: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", site.port());
  std::fflush(stdout);
  site.run(stopRequested);
  return 0;
}
