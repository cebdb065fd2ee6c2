// Reading a whole file straight into the storage of a Text or Bytes, so the
// drivers hold one copy of their input, as the tool does with a page.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/storage.h"

namespace kelvora::bench {

// Replaces `into` with the bytes of the file; false when it cannot be read.
inline bool readWholeFile(const char* path, text::Storage& into) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (ok) {
    into.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t got = ::read(fd, into.data() + done, into.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    into.resize(done);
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

}  // namespace kelvora::bench
