// Temporary directories for tests that write files, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kelvora::testing {

// mkdtemp replaces the trailing XXXXXX in place and creates the folder. If it fails, path_ stays
// empty, nothing is removed, and operator/ yields the bare name, relative to the working
// directory.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, so no two objects remove the same folder.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs the scope in a fresh temporary working directory.
class ScratchWorkingDir : public ScratchDir {
 public:
  // The old directory is saved before switching. This destructor runs before the base one, so the
  // working directory is restored before the folder is removed.
  ScratchWorkingDir() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(path()); }
  ~ScratchWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

inline std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  // Truncating makes the file hold exactly these bytes, whatever was there before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes of a made-up file: the same for the same seed.
inline std::string fileBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Each byte is bits 16 to 23 of a state updated by a multiply and an add, so the same seed and
  // size always give the same bytes.
  unsigned state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

}  // namespace kelvora::testing
