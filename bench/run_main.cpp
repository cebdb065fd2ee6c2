// kelvora-bench-run [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARG...]
// Runs PROGRAM once and prints
//   <wall seconds> <peak resident KiB> <exit status> <processor seconds>
// the wall time from just before the start to the end of the process, the
// largest resident set of the process and of the children it waited for, and
// the user and system time of both.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: kelvora-bench-run [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kelvora::testing::ProcessOptions options;
  options.searchPath = true;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    const char* file = argv[++i];
    if (option == "--stdin") {
      options.stdinPath = file;
    } else if (option == "--stdout") {
      options.stdoutPath = file;
    } else if (option == "--stderr") {
      options.stderrPath = file;
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();

  const auto started = std::chrono::steady_clock::now();
  kelvora::testing::Process child(std::vector<std::string>(argv + i, argv + argc), options);
  if (!child.started()) {
    std::fprintf(stderr, "kelvora-bench-run: cannot start %s\n", argv[i]);
    return 127;
  }
  const kelvora::testing::ProcessEnd end = child.wait();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  if (!end.started) return 127;
  const int code = end.signal != 0 ? 128 + end.signal : end.exitCode;
  std::printf("%.6f %ld %d %.6f\n", elapsed.count(), end.peakKib, code, end.processorSeconds);
  return 0;
}
