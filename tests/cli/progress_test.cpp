// The download progress: how a line is laid out and how the board redraws.
#include "cli/progress.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <sstream>
#include <string>
#include <thread>

namespace kelvora::cli {
namespace {

TEST(Progress, WidthCountsChineseAsTwoColumns) {
  EXPECT_EQ(displayWidth("abc"), 3u);
  EXPECT_EQ(displayWidth("入门课程"), 8u);
  EXPECT_EQ(displayWidth("a\xCC\x81"), 1u);  // a combining acute accent takes no column
  EXPECT_EQ(fitToWidth("入门课程", 5), "入门");
  EXPECT_EQ(fitToWidth("ab入门", 3), "ab");
}

TEST(Progress, SizesAndTimes) {
  EXPECT_EQ(formatBytes(0), "0 B");
  EXPECT_EQ(formatBytes(1023), "1023 B");
  EXPECT_EQ(formatBytes(1536), "1.50 KiB");
  EXPECT_EQ(formatBytes(std::uint64_t{256} << 20), "256.0 MiB");
  EXPECT_EQ(formatBytes(std::uint64_t{3} << 30), "3.00 GiB");
  EXPECT_EQ(formatDuration(std::chrono::seconds(7)), "0:07");
  EXPECT_EQ(formatDuration(std::chrono::seconds(754)), "12:34");
  EXPECT_EQ(formatDuration(std::chrono::seconds(3723)), "1:02:03");
}

TEST(Progress, LinesFitTheWidthAndShortenTheName) {
  struct Case {
    TransferView view;
    std::size_t width;
    std::string line;
  };
  const std::uint64_t mib = std::uint64_t{1} << 20;
  const Case cases[] = {
      {{"入门 [1]/000.asf", 2 * mib, 8 * mib, 1.0 * mib},
       80,
       "入门 [1]/000.asf   25%  2.00 MiB / 8.00 MiB  1.00 MiB/s  0:06 left"},
      {{"入门 [1]/000.asf", 2 * mib, 8 * mib, 0},
       80,
       "入门 [1]/000.asf   25%  2.00 MiB / 8.00 MiB  --/s  --:-- left"},
      {{"入门 [1]/000.asf", 2 * mib, std::nullopt, 1.0 * mib}, 80, "入门 [1]/000.asf  2.00 MiB  1.00 MiB/s"},
      {{"入门课程入门课程 [1001]/Screen.vga", 2 * mib, std::nullopt, 1.0 * mib},
       30,
       "入门课…  2.00 MiB  1.00 MiB/s"},
      {{"入门课程入门课程 [1001]/Screen.vga", 2 * mib, std::nullopt, 1.0 * mib}, 20, "2.00 MiB  1.00 MiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string line = progressLine(c.view, c.width);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(displayWidth(line), c.width);
  }
}

TEST(Progress, ALiveBoardRedrawsAndPrintsMessagesAboveItsLines) {
  std::ostringstream out;
  {
    ProgressBoard board(out, ProgressBoard::Mode::live, [] { return std::size_t{60}; });
    const int file = board.start("lesson/000.asf", 0, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    board.update(file, 50, 100);
    board.message("a warning");
    board.finish(file, "lesson/000.asf: downloaded");
  }
  const std::string text = out.str();
  // Drawn, redrawn after the update (the line goes up and is cleared first).
  EXPECT_NE(text.find("  0%"), std::string::npos);
  EXPECT_NE(text.find("\x1b[1A\r\x1b[J"), std::string::npos);
  EXPECT_NE(text.find(" 50%"), std::string::npos);
  // The message replaces the live line, which is drawn again below it.
  const std::size_t warning = text.find("a warning\n");
  ASSERT_NE(warning, std::string::npos);
  EXPECT_NE(text.find("lesson/000.asf", warning), std::string::npos);
  EXPECT_TRUE(text.ends_with("\x1b[1A\r\x1b[Jlesson/000.asf: downloaded\n")) << text;
}

TEST(Progress, AGivenEraserTakesThePlaceOfTheEscapeSequences) {
  std::ostringstream out;
  {
    ProgressBoard board(
        out, ProgressBoard::Mode::live, [] { return std::size_t{60}; },
        [&out](std::size_t lines) { out << "<erase " << lines << ">"; });
    const int first = board.start("lesson/000.asf", 0, 100);
    const int second = board.start("lesson/Screen.vga", 0, 10);
    board.finish(first, "lesson/000.asf: downloaded");
    board.finish(second, "lesson/Screen.vga: downloaded");
  }
  const std::string text = out.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  // The first's live line goes when the second starts, both when the first
  // ends (the second is drawn again below its final line), the second's last.
  const std::string erases[] = {"<erase 1>", "<erase 2>", "<erase 1>"};
  std::size_t at = 0;
  for (const std::string& erase : erases) {
    at = text.find(erase, at);
    ASSERT_NE(at, std::string::npos) << erase << " in " << text;
    at += erase.size();
  }
  EXPECT_EQ(text.substr(at), "lesson/Screen.vga: downloaded\n");
}

TEST(Progress, WritesOfAnotherStreamGoAboveTheLiveLines) {
  std::ostringstream out;
  std::ostringstream other;
  {
    ProgressBoard board(
        out, ProgressBoard::Mode::live, [] { return std::size_t{60}; },
        [&out](std::size_t lines) { out << "<erase " << lines << ">"; });
    const int file = board.start("lesson/000.asf", 0, 100);
    // The other stream shares the terminal: its text lands where the cursor
    // is, so the live line must be gone first and come back after it.
    board.above([&] { out << "<other>"; });
    board.finish(file, "lesson/000.asf: downloaded");
  }
  const std::string text = out.str();
  const std::size_t written = text.find("<erase 1><other>lesson/000.asf");
  EXPECT_NE(written, std::string::npos) << text;
  EXPECT_EQ(text.find("<erase", written + 9), text.find("<erase 1>lesson/000.asf: downloaded\n")) << text;
  // Without live lines the write is all there is.
  ProgressBoard lines(other, ProgressBoard::Mode::lines);
  lines.above([&] { other << "<other>"; });
  EXPECT_EQ(other.str(), "<other>");
}

#ifdef _WIN32
// The console's own calls erase the lines and put the cursor back, in a
// screen buffer of a console of the test's own.
TEST(Progress, TheConsoleEraserClearsTheLastLinesOfAScreenBuffer) {
  if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console can be had here";
  HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console screen buffer can be had here";
  const std::wstring lines = L"kept\r\nfirst\r\nsecond\r\n";
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleW(buffer, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
  ASSERT_EQ(info.dwCursorPosition.Y, 3);
  ASSERT_TRUE(eraseConsoleLines(buffer, 2));
  ASSERT_TRUE(GetConsoleScreenBufferInfo(buffer, &info));
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  EXPECT_EQ(info.dwCursorPosition.Y, 1);
  const auto row = [buffer](SHORT y) {
    std::wstring text(8, L'?');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer, text.data(), static_cast<DWORD>(text.size()), COORD{0, y}, &read);
    text.resize(read);
    return text;
  };
  EXPECT_EQ(row(0), L"kept    ");
  EXPECT_EQ(row(1), L"        ");
  EXPECT_EQ(row(2), L"        ");
  CloseHandle(buffer);
  EXPECT_FALSE(eraseConsoleLines(GetCurrentProcess(), 1));
}
#endif

TEST(Progress, WithoutATerminalOnlyFinishedFilesAndMessagesPrint) {
  for (const auto mode : {ProgressBoard::Mode::lines, ProgressBoard::Mode::quiet}) {
    std::ostringstream out;
    ProgressBoard board(out, mode);
    const int file = board.start("lesson/000.asf", 0, 100);
    board.update(file, 50, 100);
    board.message("a warning");
    board.finish(file, "lesson/000.asf: downloaded");
    EXPECT_EQ(out.str(),
              mode == ProgressBoard::Mode::lines ? "a warning\nlesson/000.asf: downloaded\n" : "a warning\n");
  }
}

}  // namespace
}  // namespace kelvora::cli
