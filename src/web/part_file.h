// The part file of a media download, held exclusively for as long as it is
// open: a second download of the same file, in this process or another, is
// told the part is busy instead of writing it too. Names are paths, so that
// Windows gets the wide API (and paths past 260 characters).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kelvora::web {

class PartFile {
 public:
  enum class Opened { ok, busy, failed };

  PartFile() = default;
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Opens (creating when missing) and locks `path`.
  Opened open(const std::filesystem::path& path);
  bool isOpen() const;
  // The size on disk; 0 on failure.
  std::uint64_t size() const;
  // Empties the file and writes from its start again.
  bool truncate();
  // Writes `bytes` at the end; false when not all could be written (disk
  // full, a file size limit).
  bool append(std::string_view bytes);
  // Flushes what was written to the disk.
  bool sync();
  void close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The path as the platform's file calls take it: on Windows an absolute
// path with the "\\?\" prefix, so that no 260-character limit applies; the
// path itself elsewhere.
std::filesystem::path longPath(const std::filesystem::path& path);

// Renames `from` over `to` (replacing it); false on failure.
bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelvora::web
