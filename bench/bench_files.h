// Reading a whole file straight into the storage of a Text or Bytes, so the
// drivers hold one copy of their input, as the tool does with a page.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "text/storage.h"

namespace kelvora::bench {

// Replaces `into` with the bytes of the file; false when it cannot be read.
// The bytes go through a small buffer into room reserved at the file's size,
// so the storage is written once (a resize would zero-fill it first).
inline bool readWholeFile(const char* path, text::Storage& into) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok) {
    into.clear();
    into.reserve(static_cast<std::size_t>(info.st_size));
    static char buffer[256 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      into.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return ok;
}

// Text holds no zero byte: cut at the first one, as the tool's toText does.
inline void cutAtZero(text::Storage& storage) {
  const void* zero = std::memchr(storage.data(), 0, storage.size());
  if (zero != nullptr)
    storage.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - storage.data()));
}

// A file written through a 64 KiB buffer, as the command-line tools the
// drivers are measured against write their output.
class OutputFile {
 public:
  explicit OutputFile(const char* path) : path_(path) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open() {
    fd_ = ::open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }
  void write(std::string_view bytes) {
    if (used_ + bytes.size() > sizeof buffer_) flush();
    if (bytes.size() >= sizeof buffer_) {
      writeAll(bytes);
      return;
    }
    std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // Writes what is buffered and closes; false when any write failed.
  bool close() {
    flush();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return ok_ && closed;
  }

 private:
  void flush() {
    writeAll(std::string_view(buffer_, used_));
    used_ = 0;
  }
  void writeAll(std::string_view bytes) {
    while (!bytes.empty() && ok_) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) ok_ = false;
      if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  const char* path_;
  int fd_ = -1;
  bool ok_ = true;
  std::size_t used_ = 0;
  char buffer_[64 * 1024];
};

}  // namespace kelvora::bench
