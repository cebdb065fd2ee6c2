// kelvora-bench-run [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARG...]
// Runs PROGRAM once and prints
//   <wall seconds> <peak resident KiB> <exit status> <processor seconds>
// the wall time from just before the start to the end of the process, the
// largest resident set of the process and of the children it waited for, and
// the user and system time of both.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: kelvora-bench-run [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARG...]\n");
  return 2;
}

// Owns a posix_spawn_file_actions_t.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

int main(int argc, char** argv) {
  FileActions actions;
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
      posix_spawn_file_actions_addopen(actions.get(), 0, file, O_RDONLY, 0);
    } else if (option == "--stdout") {
      posix_spawn_file_actions_addopen(actions.get(), 1, file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (option == "--stderr") {
      posix_spawn_file_actions_addopen(actions.get(), 2, file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();

  const auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[i], actions.get(), nullptr, argv + i, environ);
  if (spawned != 0) {
    std::fprintf(stderr, "kelvora-bench-run: cannot start %s\n", argv[i]);
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %ld %d %.6f\n", elapsed.count(), usage.ru_maxrss, code, processor);
  return 0;
}
