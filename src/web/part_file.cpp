/*
 * Keeps the part file of a download open under an exclusive hold, so that a second opener gets
 * busy instead of writing it too. On Windows the hold is the zero share mode of CreateFileW on a
 * long path; elsewhere it is a non-blocking flock on the descriptor. size, truncate, append and
 * sync work on the open handle and return 0 or false when none is open. renameFile then moves a
 * finished part over its target name.
 */
#include "web/part_file.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace kelvora::web {

// Closing here releases the hold, so the part is free to other openers once the object is
// destroyed.
PartFile::~PartFile() {
  close();
}

#ifdef _WIN32

std::filesystem::path longPath(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // When no absolute form can be had, the path goes on unchanged and without the prefix.
  if (error) return path;
  std::wstring text = absolute.make_preferred().native();
  if (text.starts_with(L"\\\\?\\")) return absolute;
  // A UNC path such as \\server\share\a becomes \\?\UNC\server\share\a.
  if (text.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + text.substr(2));
  return std::filesystem::path(L"\\\\?\\" + text);
}

PartFile::Opened PartFile::open(const std::filesystem::path& path) {
  close();
  // No sharing: while this handle is open, nobody else opens the part.
  HANDLE handle = CreateFileW(longPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Another open of the part, in this process or another, shows up as a sharing or lock
    // violation and is reported busy; every other error is failed.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Opened::busy : Opened::failed;
  }
  handle_ = handle;
  return Opened::ok;
}

bool PartFile::isOpen() const {
  return handle_ != nullptr;
}

std::uint64_t PartFile::size() const {
  LARGE_INTEGER size{};
  if (handle_ == nullptr || !GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool PartFile::truncate() {
  if (handle_ == nullptr) return false;
  LARGE_INTEGER zero{};
  return SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_BEGIN) &&
         SetEndOfFile(static_cast<HANDLE>(handle_));
}

bool PartFile::append(std::string_view bytes) {
  if (handle_ == nullptr) return false;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_END)) return false;
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so each call asks for at most 1 GiB; a 3 GiB view takes at
    // least three calls.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // A write that reports zero bytes would loop forever, so it ends the append as a failure.
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), want, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool PartFile::sync() {
  return handle_ != nullptr && FlushFileBuffers(static_cast<HANDLE>(handle_));
}

void PartFile::close() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(longPath(from).c_str(), longPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

std::filesystem::path longPath(const std::filesystem::path& path) {
  return path;
}

PartFile::Opened PartFile::open(const std::filesystem::path& path) {
  close();
  int fd = -1;
  do {
    // The open is retried while a signal interrupts it.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Opened::failed;
  // Each open of the file has a lock of its own, so a second open in this
  // process is refused as one in another process is.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another open holds the lock. The descriptor is closed in both cases, so no
    // unlocked open stays behind.
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? Opened::busy : Opened::failed;
  }
  fd_ = fd;
  return Opened::ok;
}

bool PartFile::isOpen() const {
  return fd_ >= 0;
}

std::uint64_t PartFile::size() const {
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

bool PartFile::truncate() {
  // Because the file was opened with O_APPEND, later writes land at the new end, offset 0.
  return fd_ >= 0 && ::ftruncate(fd_, 0) == 0;
}

bool PartFile::append(std::string_view bytes) {
  if (fd_ < 0) return false;
  // Opened for appending: every write goes to the end.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // An interrupted write is retried. After a short write, the loop continues with the bytes not
    // yet written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool PartFile::sync() {
  return fd_ >= 0 && ::fsync(fd_) == 0;
}

void PartFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif

}  // namespace kelvora::web
