// Faults from the environment: a full device, a folder without write
// permission, memory that cannot be had.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "text/text.h"

namespace kelvora::text {
namespace {

TEST(FaultInjection, WriteOntoAFullDeviceGivesFalse) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available here";
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(writeFile("/dev/full", Bytes(std::string(70000, 'x'))));
  EXPECT_FALSE(writeFile("/dev/full", Bytes("a"), Bytes("b")));
  // Failures are told by the result alone.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// writeFile into `file`, as an unprivileged user when this process is root
// (permission bits do not bind root). True when writeFile returned true.
bool writeAsUnprivilegedUser(const std::string& file) {
  if (geteuid() != 0) return writeFile(Text(file.c_str()), Bytes("x"));
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(writeFile(Text(file.c_str()), Bytes("x")) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop privileges";
  return WEXITSTATUS(status) == 1;
}

TEST(FaultInjection, WriteIntoAFolderWithoutWritePermissionGivesFalse) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kelvora-ro-" + std::to_string(getpid()));
  std::filesystem::create_directory(folder);
  // The writer owns the folder: only the missing write bit stands in its way.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  }
  chmod(folder.c_str(), 0555);
  const std::string file = (folder / "downlist.txt").string();
  EXPECT_FALSE(writeAsUnprivilegedUser(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  chmod(folder.c_str(), 0755);
  std::filesystem::remove_all(folder);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Caps the address space so that a 1 GiB allocation cannot succeed, then asks for one.
void allocateBeyondTheCap() {
  rlimit cap;
  cap.rlim_cur = cap.rlim_max = 256u << 20;
  setrlimit(RLIMIT_AS, &cap);
  const Bytes big = blankBytes(1 << 30);
  std::exit(big.size() == 0 ? 3 : 4);
}

TEST(FaultInjectionDeathTest, ExhaustedMemoryEndsWithTheSizeRequested) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator reports exhaustion itself";
  EXPECT_DEATH(allocateBeyondTheCap(), "fatal error: out of memory \\(10737418(24|25) bytes requested\\)");
}

}  // namespace
}  // namespace kelvora::text
