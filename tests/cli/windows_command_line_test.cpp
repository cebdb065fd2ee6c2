// The Windows side of the companion: the UTF-16 command line and files named
// in it, the program started the way a console starts it.
#ifdef _WIN32

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/temp_dir.h"
#include "cli/console.h"
#include "support/fake_site.h"

namespace kelvora::cli {
namespace {

using kelvora::testing::FakeSite;
using kelvora::testing::gbkOf;
using kelvora::testing::readFileBytes;
using kelvora::testing::ScratchDir;
using ::testing::StartsWith;

TEST(WindowsCommandLine, ArgumentsTurnFromUtf16ToUtf8) {
  wchar_t program[] = L"kelvora-cli.exe";
  wchar_t chinese[] = L"--downlist=下载\\列表.txt";
  wchar_t emoji[] = L"\U0001F600 a b";
  wchar_t empty[] = L"";
  wchar_t* argv[] = {program, chinese, emoji, empty};
  EXPECT_THAT(utf8Arguments(4, argv),
              ::testing::ElementsAre("--downlist=下载\\列表.txt", "\xF0\x9F\x98\x80 a b", ""));
}

// Runs kelvora-cli.exe (beside this test in the build tree) with `commandLine`,
// standard output into `outputFile`; its exit code.
DWORD runProgram(std::wstring commandLine, const std::filesystem::path& outputFile) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path program =
      std::filesystem::path(self).parent_path().parent_path().parent_path() / L"src" / L"cli" /
      L"kelvora-cli.exe";
  commandLine = L"\"" + program.wstring() + L"\" " + commandLine;

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  DWORD code = 999;
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, 120000);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << program.string();
  }
  CloseHandle(out);
  return code;
}

TEST(WindowsCommandLine, ChineseAddressesAndListNamesRoundTrip) {
  FakeSite site;
  // All four cells, so that no warning joins the output.
  site.serveLesson(gbkOf("课程") + "7", "/cn", {gbkOf("第七课"), "L", "-", "D"});
  ScratchDir dir;
  const std::filesystem::path folder = dir.path() / L"下载";
  std::filesystem::create_directory(folder);
  const std::filesystem::path list = folder / L"列表.txt";
  const std::filesystem::path output = dir.path() / L"out.txt";
  const std::string narrowHost = site.host();
  const std::wstring host(narrowHost.begin(), narrowHost.end());

  const DWORD code = runProgram(L"-j --site-host " + host + L" --downlist \"" + list.wstring() +
                                    L"\" \"http://www.site.test/?id=课程7\"",
                                output);

  EXPECT_EQ(code, 0u) << readFileBytes(output);
  ASSERT_FALSE(site.requests().empty());
  EXPECT_EQ(site.requests().front().target, "/iframe.aspx?url=" + gbkOf("课程") + "7");
  // Redirected output is UTF-8, as on Linux.
  EXPECT_THAT(
      readFileBytes(output),
      StartsWith("{\"address\":\"http://www.site.test/?id=课程7\",\"id\":\"课程7\",\"topic\":\"第七课\""));
  EXPECT_EQ(readFileBytes(list), "filename=" + gbkOf("第七课") + "&fileurl=" + site.address("/cn/000.asf") +
                                     "\r\nfilename=" + gbkOf("第七课") +
                                     "&fileurl=" + site.address("/cn/Screen.vga") + "\r\n");
}

// A device name is written into, a folder is refused, a regular file is
// replaced and leaves no temporary file.
TEST(WindowsCommandLine, DownlistGoesWhereTheNamePoints) {
  FakeSite site;
  site.serveLesson("8", "/eight", {"T", "L", "-", "D"});
  const std::string narrowHost = site.host();
  const std::wstring host(narrowHost.begin(), narrowHost.end());
  const std::string list = "filename=T&fileurl=" + site.address("/eight/000.asf") +
                           "\r\nfilename=T&fileurl=" + site.address("/eight/Screen.vga") + "\r\n";
  struct Case {
    std::wstring name;      // what stands at the list's name, in the scratch folder unless absolute
    bool folder = false;    // a folder is made there first
    bool existing = false;  // a file is there first
    DWORD code = 0;
    bool written = false;  // the file at the name holds the list afterwards
  };
  const Case cases[] = {
      {.name = L"NUL", .code = 0},
      {.name = L"list-folder", .folder = true, .code = 1},
      {.name = L"list.txt", .existing = true, .code = 0, .written = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    ScratchDir dir;
    const std::filesystem::path output = dir.path() / L"out" / L"out.txt";
    std::filesystem::create_directory(output.parent_path());
    const std::filesystem::path target =
        c.name == L"NUL" ? std::filesystem::path(L"NUL") : dir.path() / c.name;
    if (c.folder) std::filesystem::create_directory(target);
    if (c.existing) kelvora::testing::writeFileBytes(target, "old");

    const DWORD code = runProgram(L"-q --site-host " + host + L" --downlist \"" + target.wstring() +
                                      L"\" \"http://www.site.test/?id=8\"",
                                  output);

    EXPECT_EQ(code, c.code) << readFileBytes(output);
    if (c.written) {
      EXPECT_EQ(readFileBytes(target), list);
    }
    if (c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(target));
    }
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::wstring> expected = {L"out"};
    if (c.name != L"NUL") expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// On a console the text goes in as UTF-16, whatever the console's code page.
TEST(WindowsConsole, ChineseReachesTheConsoleAsCharacters) {
  if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console can be had here";
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) GTEST_SKIP() << "the console handle is not a console here";
  SetConsoleOutputCP(437);  // a code page without Chinese
  const HANDLE previous = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  GetConsoleScreenBufferInfo(console, &before);
  {
    StandardStream buffer(StandardStream::Which::output);
    std::ostream out(&buffer);
    // Written in two pieces that cut a character in half.
    const std::string text = "主题：第一课 \xF0\x9F\x98\x80";
    out << text.substr(0, 4);
    out.flush();
    out << text.substr(4) << std::flush;
    EXPECT_TRUE(out.good());
  }
  SetStdHandle(STD_OUTPUT_HANDLE, previous);
  wchar_t shown[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(console, shown, 9, before.dwCursorPosition, &read));
  CloseHandle(console);
  EXPECT_EQ(std::wstring(shown, read).substr(0, 7), L"主题：第一课 ");
}

}  // namespace
}  // namespace kelvora::cli

#endif  // _WIN32
