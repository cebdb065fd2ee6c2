/*
 * Implements the platform side of the process: a buffered stream for standard output or error,
 * interrupt watching, and (on Windows) argument conversion. Output collects in a string that drain
 * writes out once it reaches 8192 bytes, on sync and on destruction. After one failed write, every
 * later drain discards its bytes and reports failure. On Windows a console handle gets UTF-16
 * through WriteConsoleW and other handles get raw bytes. Interrupts raise the shared Interrupt
 * from a console control handler on Windows, or on POSIX from a detached sigwait thread whose
 * signals prepareProcess blocked beforehand.
 */
#include "cli/console.h"

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "text/utf8.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace kelvora::cli {

namespace {

constexpr std::size_t bufferSize = 8192;

}  // namespace

int StandardStream::overflow(int c) {
  // An eof argument is a flush request: the buffer is drained, and success is reported as 0.
  if (c == traits_type::eof()) return drain() ? 0 : traits_type::eof();
  buffer_ += static_cast<char>(c);
  // Characters stay buffered until 8192 bytes; a failing drain makes the put fail so the ostream
  // goes bad.
  if (buffer_.size() >= bufferSize && !drain()) return traits_type::eof();
  return c;
}

std::streamsize StandardStream::xsputn(const char* data, std::streamsize size) {
  buffer_.append(data, static_cast<std::size_t>(size));
  // Returning 0 tells the ostream that nothing was written, which marks the stream bad.
  if (buffer_.size() >= bufferSize && !drain()) return 0;
  return size;
}

int StandardStream::sync() {
  return drain() ? 0 : -1;
}

StandardStream::~StandardStream() {
  drain();
}

#ifdef _WIN32

StandardStream::StandardStream(Which which) {
  handle_ = GetStdHandle(which == Which::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // The handle counts as a console only when GetConsoleMode succeeds; files and pipes fail it and
  // get bytes.
  console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
}

bool StandardStream::drain() {
  if (failed_) {
    buffer_.clear();
    return false;
  }
  std::size_t whole = buffer_.size();
  if (console_) {
    // A character cut by the buffer's end waits for its other bytes.
    whole = text::utf8CutPoint(buffer_);
  }
  const bool ok = writeOut(std::string_view(buffer_).substr(0, whole));
  // On failure the whole buffer is dropped, since failed_ stops later writes anyway; on success a
  // trailing partial character, such as two bytes of a three-byte one, stays for the next drain.
  buffer_.erase(0, ok ? whole : buffer_.size());
  if (!ok) failed_ = true;
  return ok;
}

bool StandardStream::writeOut(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return false;
  if (console_) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
      // WriteConsoleW counts UTF-16 units, so the rest advances by the units the console accepted;
      // a call writing nothing counts as failure and ends the loop.
      if (!WriteConsoleW(handle_, rest.data(), chunk, &written, nullptr) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
      const DWORD error = GetLastError();
      // These errors mean the pipe's reader has gone, which lets the run end without a message.
      if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) readerGone_ = true;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

namespace {

Interrupt* watched = nullptr;
HANDLE finished = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  const int status = type == CTRL_C_EVENT ? exitInterrupted : exitTerminated;
  // A second Ctrl-C or Ctrl-Break ends the process at once, as on POSIX systems.
  const int earlier = watched != nullptr ? watched->exitStatus() : 0;
  // The process ends here when nothing is watched, when raise returns false because the run is not
  // handling interrupts yet, or on a repeated Ctrl-C or Ctrl-Break, which exits with the first
  // status.
  if (watched == nullptr || !watched->raise(status) ||
      (earlier != 0 && (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT))) {
    ExitProcess(static_cast<UINT>(earlier != 0 ? earlier : status));
  }
  // After a close, log-off or shut-down event returns, the system ends the
  // process: wait until the run has written the list.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Waits at most 4.5 seconds for runFinished to set the event.
    WaitForSingleObject(finished, 4500);
  }
  return TRUE;
}

}  // namespace

void prepareProcess() {
  // Binary mode keeps carriage returns in input read from stdin instead of translating line ends.
  _setmode(_fileno(stdin), _O_BINARY);
}

void watchInterrupts(Interrupt& interrupt) {
  watched = &interrupt;
  // A manual-reset event, created unset, so it stays set once runFinished signals it.
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void runFinished() {
  if (finished != nullptr) SetEvent(finished);
}

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view wide = argv[i];
    // An empty argument stays empty without calling the conversion with a zero length.
    if (wide.empty()) {
      arguments.emplace_back();
      continue;
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr,
                        nullptr);
    arguments.push_back(std::move(utf8));
  }
  return arguments;
}

#else

StandardStream::StandardStream(Which which) : fd_(which == Which::output ? STDOUT_FILENO : STDERR_FILENO) {}

bool StandardStream::drain() {
  if (failed_) {
    buffer_.clear();
    return false;
  }
  const bool ok = writeOut(buffer_);
  // Bytes go out unchanged here, so nothing is held back and the buffer is cleared whole in either
  // case.
  buffer_.clear();
  if (!ok) failed_ = true;
  return ok;
}

bool StandardStream::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // Ignoring SIGPIPE in prepareProcess turns a closed pipe into EPIPE here rather than a
      // killed process.
      if (written < 0 && errno == EPIPE) readerGone_ = true;
      return false;
    }
  }
  return true;
}

namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void prepareProcess() {
  // A standard stream started closed gets a descriptor that cannot be written,
  // so that no file opened later takes its number and receives its output.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open takes the lowest free descriptor, so it fills the closed slot being checked.
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) (void)::open("/dev/null", O_RDONLY);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  // Blocked in every thread started from now on; one thread takes them with sigwait.
  const sigset_t set = interruptSignals();
  // New threads inherit this mask, so it must run before any thread starts; otherwise one of them
  // could receive the signals ahead of sigwait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchInterrupts(Interrupt& interrupt) {
  std::thread([&interrupt] {
    const sigset_t set = interruptSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      // Follows the 128 plus signal convention, so SIGINT (2) gives 130 and SIGTERM (15) gives
      // 143.
      const int status = 128 + signal;
      // A second signal ends the process at once: the run may be stuck
      // where a cancellation does not reach (a FIFO nobody reads, say).
      const int earlier = interrupt.exitStatus();
      if (!interrupt.raise(status) || earlier != 0) std::_Exit(earlier != 0 ? earlier : status);
    }
  }).detach();
}

void runFinished() {}

#endif

}  // namespace kelvora::cli
