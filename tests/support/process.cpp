/*
 * Starts a child program with posix_spawn and collects what it writes. Its standard input can be a
 * temporary file filled with the given bytes or a named file. Its output and error streams go
 * either to two pipes or to files. While the child runs, readLine pulls output lines against a
 * deadline. wait then drains both pipes, reaps the child with wait4, and moves the buffered text,
 * exit status and resource usage into a ProcessEnd. A child that was never waited for is sent
 * SIGTERM and reaped on destruction, and runProcess does the whole sequence in one call.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

// Passed to the spawn calls so the child inherits this process's environment.
extern char** environ;

namespace kelvora::testing {

namespace {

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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Appends what one read gives; false at the end of the stream or on error.
bool readSome(int fd, std::string& into) {
  char buffer[65536];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Process::Process(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  // With no program named, nothing is spawned and no descriptor is opened.
  if (arguments.empty()) return;
  FileActions actions;
  std::unique_ptr<std::FILE, FileCloser> inputFile;
  if (options.input) {
    // A temporary file, not a pipe: the whole input is there before the
    // child starts, and nothing can block on writing it.
    inputFile.reset(std::tmpfile());
    if (!inputFile) return;
    if (!options.input->empty() && std::fwrite(options.input->data(), 1, options.input->size(),
                                               inputFile.get()) != options.input->size()) {
      return;
    }
    // The duplicated descriptor shares this file's offset, so the buffered bytes must be flushed
    // and the offset rewound, or the child would read from the end.
    std::fflush(inputFile.get());
    std::rewind(inputFile.get());
    posix_spawn_file_actions_adddup2(actions.get(), ::fileno(inputFile.get()), STDIN_FILENO);
  } else if (!options.stdinPath.empty()) {
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, options.stdinPath.c_str(), O_RDONLY, 0);
  }

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (options.captureOutput) {
    // Close-on-exec keeps the child from holding stray pipe ends; dup2 onto 1 and 2 clears the
    // flag on those copies only.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return;
    }
    posix_spawn_file_actions_adddup2(actions.get(), outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), errPipe[1], STDERR_FILENO);
  } else {
    if (!options.stdoutPath.empty()) {
      posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, options.stdoutPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.stderrPath.empty()) {
      posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, options.stderrPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
  }

  // Copied because argv needs mutable char pointers, which data() gives only on non-const strings.
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = options.searchPath
                          ? posix_spawnp(&child, argv[0], actions.get(), nullptr, argv.data(), environ)
                          : posix_spawn(&child, argv[0], actions.get(), nullptr, argv.data(), environ);
  // The write ends are closed here whether or not the spawn worked, so the read ends see end of
  // stream once the child exits.
  if (options.captureOutput) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
  }
  if (spawned != 0) {
    closeFd(outFd_);
    closeFd(errFd_);
    return;
  }
  pid_ = child;
}

Process::~Process() {
  // The SIGTERM is followed by wait(), which drains the pipes and reaps the child.
  if (started() && !waited_) {
    ::kill(pid_, SIGTERM);
    wait();
  }
  closeFd(outFd_);
  closeFd(errFd_);
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The newline is dropped; for "ab\ncd" this returns "ab" and keeps "cd". A final line with no
    // newline is never returned here and ends up in wait's output.
    const std::size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    if (outFd_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Standard error is drained meanwhile, so the child never blocks on it.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    // poll skips a descriptor of -1, so a stream that is already closed is simply not watched.
    const int polled = ::poll(fds, 2, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    // A hang-up also sets revents; the read then returns 0 and the stream is closed.
    if (fds[1].revents != 0 && !readSome(errFd_, errBuffer_)) closeFd(errFd_);
    if (fds[0].revents != 0 && !readSome(outFd_, outBuffer_)) closeFd(outFd_);
  }
}

// False after wait, so a reaped child's pid is never signalled.
bool Process::signal(int number) {
  return started() && !waited_ && ::kill(pid_, number) == 0;
}

ProcessEnd Process::wait() {
  ProcessEnd end;
  if (!started() || waited_) return end;
  end.started = true;
  // Both pipes are read together, so a child that fills one while the other
  // is being read never blocks.
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0 && !readSome(outFd_, outBuffer_)) closeFd(outFd_);
    if (fds[1].revents != 0 && !readSome(errFd_, errBuffer_)) closeFd(errFd_);
  }
  // Also covers a poll error that broke out of the loop with a pipe still open.
  closeFd(outFd_);
  closeFd(errFd_);

  int status = 0;
  rusage usage{};
  pid_t ended;
  do {
    ended = ::wait4(pid_, &status, 0, &usage);
  } while (ended < 0 && errno == EINTR);
  // Set even when wait4 failed, so neither the destructor nor a second wait acts again.
  waited_ = true;
  if (ended == pid_) {
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    end.peakKib = usage.ru_maxrss;
    // User plus system time, e.g. 1.5 s and 0.75 s: 1 + 0 seconds plus 1250000 µs / 1e6 gives
    // 2.25.
    end.processorSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  end.out = std::move(outBuffer_);
  end.err = std::move(errBuffer_);
  return end;
}

// An empty input still makes an empty temporary file, so the child reads end of input at once
// instead of inheriting this process's stdin.
ProcessEnd runProcess(const std::vector<std::string>& arguments, const std::string& input) {
  ProcessOptions options;
  options.input = input;
  options.captureOutput = true;
  Process process(arguments, options);
  return process.wait();
}

}  // namespace kelvora::testing
