#include "cli/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace kelvora::cli {

namespace {

std::atomic<std::uint64_t> temporaryCount{0};

unsigned long processId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

std::string temporaryFileName() {
  static std::mutex seeding;
  static std::uint64_t seed = 0;
  {
    std::lock_guard lock(seeding);
    // Some platforms' random_device is a fixed sequence: the clock and the
    // process id are stirred in as well.
    if (seed == 0) {
      seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}() ^
             static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<std::uint64_t>(processId()) << 17) ^ 1;
    }
  }
  // A counter stirred into the seed: distinct within the process, unlikely to
  // meet another process's.
  std::uint64_t value = seed + 0x9E3779B97F4A7C15u * (temporaryCount.fetch_add(1) + 1);
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  value ^= value >> 31;
  constexpr char digits[] = "0123456789abcdef";
  std::string name = ".";
  for (int shift = 60; shift >= 0; shift -= 4) name += digits[(value >> shift) & 0xF];
  return name + ".tmp";
}

#ifdef _WIN32

namespace {

std::wstring wideOf(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string errorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Writes straight into a device or pipe that stands at `name`.
bool writeInto(const std::wstring& name, std::string_view bytes, std::string& why) {
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = errorText(GetLastError());
    return false;
  }
  const bool ok = writeAll(file, bytes);
  if (!ok) why = errorText(GetLastError());
  CloseHandle(file);
  return ok;
}

// Writes a temporary file beside `target` and moves it over `target`.
bool writeBeside(const std::wstring& target, std::string_view bytes, std::string& why) {
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = folder + wideOf(temporaryFileName());
    file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    why = errorText(GetLastError());
    return false;
  }
  bool ok = writeAll(file, bytes) && FlushFileBuffers(file);
  if (!ok) why = errorText(GetLastError());
  if (!CloseHandle(file) && ok) {
    ok = false;
    why = errorText(GetLastError());
  }
  if (ok &&
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    why = errorText(GetLastError());
  }
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

}  // namespace

std::filesystem::path pathFromUtf8(const std::string& utf8Name) {
  return std::filesystem::path(wideOf(utf8Name));
}

bool replaceFile(const std::string& utf8Name, std::string_view bytes, std::string& why) {
  const std::wstring name = wideOf(utf8Name);
  // Opened without access, through any link, to see what stands at the name.
  const HANDLE probe = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return writeBeside(name, bytes, why);
    why = errorText(error);
    return false;
  }
  if (GetFileType(probe) != FILE_TYPE_DISK) {
    // NUL, CON, a pipe: written into.
    CloseHandle(probe);
    return writeInto(name, bytes, why);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(probe, &information);
  std::wstring target(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(probe, target.data(), static_cast<DWORD>(target.size()), 0);
  if (length >= target.size()) {
    target.resize(length + 1);
    length = GetFinalPathNameByHandleW(probe, target.data(), static_cast<DWORD>(target.size()), 0);
  }
  const DWORD error = GetLastError();
  CloseHandle(probe);
  if (known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    why = "it is a folder";
    return false;
  }
  if (length == 0 || length >= target.size()) {
    why = errorText(error);
    return false;
  }
  target.resize(length);
  // The file a link points to is replaced in its own folder; the link stays.
  return writeBeside(target, bytes, why);
}

#else

namespace {

bool fail(std::string& why, int error) {
  why = std::generic_category().message(error);
  return false;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR) {
      return errno;
    } else if (written == 0) {
      return EIO;
    }
  }
  return 0;
}

// Writes straight into a FIFO, device or terminal that stands at `name`.
bool writeInto(const std::string& name, std::string_view bytes, std::string& why) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(why, errno);
  int error = writeAll(fd, bytes);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error == 0 || fail(why, error);
}

// The file a dangling symbolic link (or a chain of them) points to, or `name`
// itself when it is no link.
std::optional<std::string> linkEnd(std::string name, int& error) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return name;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    if (!target.starts_with("/")) {
      // Relative to the link's own folder.
      const std::size_t slash = name.rfind('/');
      target = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + target;
    }
    name = std::move(target);
  }
  error = ELOOP;
  return std::nullopt;
}

// Writes a temporary file beside `target` and renames it over `target`;
// the temporary file has `mode` from its creation on (the umask may take
// bits away until fchmod puts them back, never add any).
bool writeBeside(const std::string& target, std::optional<mode_t> mode, std::string_view bytes,
                 std::string& why) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + temporaryFileName();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(why, errno);

  int error = 0;
  if (mode && ::fchmod(fd, *mode) != 0) error = errno;
  if (error == 0) error = writeAll(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return fail(why, error);
  }
  return true;
}

}  // namespace

std::filesystem::path pathFromUtf8(const std::string& utf8Name) {
  return std::filesystem::path(utf8Name);
}

bool replaceFile(const std::string& utf8Name, std::string_view bytes, std::string& why) {
  struct stat existing {};
  if (::stat(utf8Name.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(why, EISDIR);
    if (!S_ISREG(existing.st_mode)) return writeInto(utf8Name, bytes, why);
    // A regular file, perhaps at the end of links: replaced where it is.
    char* real = ::realpath(utf8Name.c_str(), nullptr);
    if (real == nullptr) return fail(why, errno);
    const std::string target = real;
    std::free(real);
    return writeBeside(target, existing.st_mode & 07777, bytes, why);
  }
  if (errno != ENOENT) return fail(why, errno);
  // Nothing there yet, or a link to a file not there yet: that file is made.
  int error = 0;
  const std::optional<std::string> target = linkEnd(utf8Name, error);
  if (!target) return fail(why, error);
  return writeBeside(*target, std::nullopt, bytes, why);
}

#endif

}  // namespace kelvora::cli
