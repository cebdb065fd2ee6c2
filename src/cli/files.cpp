#include "cli/files.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelvora::cli {

namespace {

std::atomic<unsigned> temporaryCount{0};

}  // namespace

#ifdef _WIN32

namespace {

std::wstring wideOf(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string lastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

std::filesystem::path pathFromUtf8(const std::string& utf8Name) {
  return std::filesystem::path(wideOf(utf8Name));
}

bool replaceFile(const std::string& utf8Name, std::string_view bytes, std::string& why) {
  const std::wstring target = wideOf(utf8Name);
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                std::to_wstring(temporaryCount.fetch_add(1)) + L".tmp";
    file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    why = lastErrorText();
    return false;
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    ok = WriteFile(file, bytes.data(), chunk, &written, nullptr) && written > 0;
    if (ok) bytes.remove_prefix(written);
  }
  if (ok) ok = FlushFileBuffers(file);
  if (!ok) why = lastErrorText();
  if (!CloseHandle(file) && ok) {
    ok = false;
    why = lastErrorText();
  }
  if (ok &&
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    why = lastErrorText();
  }
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

#else

std::filesystem::path pathFromUtf8(const std::string& utf8Name) {
  return std::filesystem::path(utf8Name);
}

bool replaceFile(const std::string& utf8Name, std::string_view bytes, std::string& why) {
  const auto fail = [&why](int error) {
    why = std::generic_category().message(error);
    return false;
  };
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = utf8Name + "." + std::to_string(getpid()) + "." +
                std::to_string(temporaryCount.fetch_add(1)) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(errno);

  // A list that replaces another keeps that file's permissions.
  struct stat existing {};
  if (::stat(utf8Name.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod(fd, existing.st_mode & 07777);
  }
  int error = 0;
  while (error == 0 && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR) {
      error = errno;
    } else if (written == 0) {
      error = EIO;
    }
  }
  if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), utf8Name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return fail(error);
  }
  return true;
}

#endif

}  // namespace kelvora::cli
