// The process around the companion: standard streams, interrupts and the
// command line, the way each platform has them.
#pragma once

#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "cli/companion.h"

namespace kelvora::cli {

// Standard output or standard error as a stream buffer that reports write
// failures. On Windows a console gets the text as UTF-16 through the console
// API, so that Chinese shows on any code page; anything else gets UTF-8 bytes.
class StandardStream : public std::streambuf {
 public:
  enum class Which { output, error };
  explicit StandardStream(Which which);
  ~StandardStream() override;
  StandardStream(const StandardStream&) = delete;
  StandardStream& operator=(const StandardStream&) = delete;

  // True once a write failed because nobody reads the stream any more.
  bool readerGone() const { return readerGone_; }

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  // Writes the buffer out (on a console, up to its last whole character).
  bool drain();
  bool writeOut(std::string_view bytes);

  std::string buffer_;
  bool failed_ = false;
  bool readerGone_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
  bool console_ = false;
#else
  int fd_ = -1;
#endif
};

// Sets the process up before any thread starts: a closed pipe and a file
// size limit give write errors instead of signals, SIGINT and SIGTERM are
// left to watchInterrupts (SIGHUP too), standard input reads bytes as they are.
void prepareProcess();

// From now on SIGHUP, SIGINT and SIGTERM (on Windows: Ctrl-C, Ctrl-Break,
// closing the console) raise `interrupt` with 129, 130 or 143; when the run
// is not looking anything up yet, the process ends at once with that status,
// and so it does on a second signal (with the first one's status).
void watchInterrupts(Interrupt& interrupt);

// Tells the interrupt watcher that the run has written all it had to.
void runFinished();

#ifdef _WIN32
// The arguments after the program name, from UTF-16 to UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

}  // namespace kelvora::cli
