// A child process for the tests and the benchmark runners: started with
// posix_spawn, its standard streams taken from a string, files or pipes, its
// end collected with the resources it used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::testing {

struct ProcessOptions {
  // Standard input: this text (through a temporary file), else the file at
  // stdinPath, else the caller's own.
  std::optional<std::string> input;
  std::string stdinPath;
  // Standard output and error into pipes the caller reads (readLine, wait);
  // otherwise into the files named, else the caller's own.
  bool captureOutput = false;
  std::string stdoutPath;
  std::string stderrPath;
  // Looks the program up in PATH when its name has no slash.
  bool searchPath = false;
};

struct ProcessEnd {
  bool started = false;         // false when the program could not be started
  int exitCode = -1;            // the exit status; -1 unless the process exited
  int signal = 0;               // the signal that ended it; 0 when it exited
  std::string out;              // captured standard output not yet read by readLine
  std::string err;              // captured standard error
  long peakKib = 0;             // largest resident set of the process and its waited-for children
  double processorSeconds = 0;  // user and system time of both
};

class Process {
 public:
  // Starts arguments[0] with the whole list as its argv.
  explicit Process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
  // A process still running is sent SIGTERM and waited for.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of captured standard output without its '\n'; nothing at
  // the end of the output or when no line came within `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  // Sends a signal; false when the process is not running.
  bool signal(int number);
  // Reads the captured outputs to their end and waits for the process.
  ProcessEnd wait();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
};

// Runs a program to its end with `input` as standard input and returns its
// status and both outputs.
ProcessEnd runProcess(const std::vector<std::string>& arguments, const std::string& input = "");

}  // namespace kelvora::testing
