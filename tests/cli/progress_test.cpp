// The download progress: how a line is laid out and how the board redraws.
#include "cli/progress.h"

#include <gtest/gtest.h>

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
