// The companion's parts that run in the process: terminal-safe text, batch
// lines and the file replacement of the download list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/temp_dir.h"
#include "cli/batch_input.h"
#include "cli/files.h"
#include "cli/terminal_text.h"

namespace kelvora::cli {
namespace {

using kelvora::testing::ScratchDir;

// The UTF-8 bytes that terminalSafe puts in place of each byte or character it refuses; every
// expected output below is built from it.
const std::string fffd = "\xEF\xBF\xBD";

TEST(TerminalText, ControlCharactersAndBrokenUtf8BecomeTheReplacementCharacter) {
  struct Case {
    std::string input;
    std::string shown;
  };
  // The tab survives, but CR, backspace and LF each become one replacement. A C1 control that
  // arrives as a two-byte sequence becomes a single replacement, while each byte of a truncated,
  // over-long or surrogate sequence gets its own, so the cut two-byte sequence ends in two.
  const Case cases[] = {
      {"", ""},
      {"plain 中文 text\twith a tab", "plain 中文 text\twith a tab"},
      {"\x1b[2J", fffd + "[2J"},
      {"\x1b]52;c;aGk=\x07", fffd + "]52;c;aGk=" + fffd},
      {"a\rb\x08"
       "c\nd",
       "a" + fffd + "b" + fffd + "c" + fffd + "d"},
      {std::string("nul\0here", 8), "nul" + fffd + "here"},
      {"del\x7f", "del" + fffd},
      {"c1 \xC2\x9B"
       "31m \xC2\x80 \xC2\x9F",
       "c1 " + fffd + "31m " + fffd + " " + fffd},
      {"\xC2\xA0 stays", "\xC2\xA0 stays"},                           // U+00A0 is not a control
      {"lone \x9B byte", "lone " + fffd + " byte"},                   // 8-bit CSI
      {"cut \xE4\xB8", "cut " + fffd + fffd},                         // truncated sequence
      {"overlong \xC0\x9B", "overlong " + fffd + fffd},               // over-long form of ESC
      {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},  // not a character
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(terminalSafe(c.input), c.shown);
  }
}

// Parses a whole batch text and returns its lines; a false result from readBatchLines is reported
// as a test failure, but the lines read so far are still returned.
std::vector<AddressLine> linesOf(const std::string& input) {
  std::istringstream in(input);
  std::vector<AddressLine> lines;
  EXPECT_TRUE(readBatchLines(in, lines));
  return lines;
}

TEST(BatchInput, CommentsBlanksAndLineEndsAreLeftOut) {
  // These are dropped: the bytes before the first '#', CRLF ends, blank and whitespace-only lines,
  // ';' lines, and '#' lines even when indented. The kept addresses are trimmed of surrounding
  // spaces, and the last line counts without a final newline.
  const std::vector<AddressLine> lines = linesOf(
      "\xEF\xBB\xBF# first comment\r\n a?id=1 \r\n\r\n \t \n;note\n  # indented comment\nb?id=#2\nc?id=;3");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].address, "a?id=1");
  EXPECT_EQ(lines[1].address, "b?id=#2");  // only a leading '#' starts a comment
  EXPECT_EQ(lines[2].address, "c?id=;3");
  for (const AddressLine& line : lines) EXPECT_FALSE(line.overLong);
}

TEST(BatchInput, ALineOverTheCapIsMarkedAndShortened) {
  const std::string atCap(maxBatchLine, 'a');
  const std::string overCap = "中" + std::string(maxBatchLine, 'b');
  // The over-cap line ends in CRLF, and the comment line that repeats it is still dropped, so
  // exactly three lines come back.
  const std::vector<AddressLine> lines =
      linesOf(atCap + "\n" + overCap + "\r\nnext?id=1\n# " + overCap + "\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].address, atCap);
  EXPECT_FALSE(lines[0].overLong);
  EXPECT_TRUE(lines[1].overLong);
  // The shortened form keeps a 60-byte prefix, here the 3-byte character plus 57 'b', followed by
  // a 3-byte mark.
  EXPECT_EQ(lines[1].address, "中" + std::string(57, 'b') + "\xE2\x80\xA6");
  EXPECT_EQ(lines[2].address, "next?id=1");
}

TEST(BatchInput, AnOverLongLineWithACharacterCutAtThePrefixEndLosesThatCharacter) {
  const std::string line = std::string(59, 'x') + "中" + std::string(maxBatchLine, 'y');
  const std::vector<AddressLine> lines = linesOf(line);
  ASSERT_EQ(lines.size(), 1u);
  // The 59 'x' plus the 3-byte character would need 62 bytes, past the 60-byte prefix, so the
  // prefix stops after the 59 'x' rather than split the character.
  EXPECT_EQ(lines[0].address, std::string(59, 'x') + "\xE2\x80\xA6");
}

std::string contentOf(const std::filesystem::path& path) {
  return kelvora::testing::readFileBytes(path);
}

TEST(Files, ReplaceFileWritesUnderAChineseNameAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string folder = dir.path().string() + "/下载";
  std::filesystem::create_directory(pathFromUtf8(folder));
  const std::string name = folder + "/列表 😀.txt";
  std::string why;

  ASSERT_TRUE(replaceFile(name, "first", why)) << why;
  EXPECT_EQ(contentOf(pathFromUtf8(name)), "first");
  // The length-taking constructor keeps the trailing NUL, which checks that the content is written
  // by length and not up to a NUL.
  ASSERT_TRUE(replaceFile(name, std::string("second\0", 7), why)) << why;
  EXPECT_EQ(contentOf(pathFromUtf8(name)), std::string("second\0", 7));

  // Only the list remains after two replacements, so no temporary file was left beside it.
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(pathFromUtf8(folder)))
    names.push_back(entry.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], pathFromUtf8(name));
}

TEST(Files, ReplaceFileFailsWithoutATraceWhenTheFolderIsMissing) {
  ScratchDir dir;
  std::string why;
  EXPECT_FALSE(replaceFile(dir.path().string() + "/absent/list.txt", "x", why));
  EXPECT_NE(why, "");
  // The scratch folder stays empty: the failed write left nothing behind, not even the missing
  // subfolder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Files, ReplaceFileOverAFolderFailsAndKeepsIt) {
  ScratchDir dir;
  const std::filesystem::path folder = dir / "list.txt";
  std::filesystem::create_directory(folder);
  std::string why;
  EXPECT_FALSE(replaceFile(folder.string(), "x", why));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, TemporaryNamesAreShortOfFixedLengthAndDiffer) {
  const std::string first = temporaryFileName();
  const std::string second = temporaryFileName();
  for (const std::string& name : {first, second}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.size(), 21u);
    EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp"));
    // The name is one dot, 16 hex digits, then ".tmp", so 1 + 16 + 4 = 21 characters, and the
    // first non-hex character after the dot sits at index 17.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 1), 17u);
  }
  EXPECT_NE(first, second);
}

#ifndef _WIN32
// The list takes the mode of the file it replaces, whatever the umask; a new
// list has 0666 less the umask.
TEST(Files, ReplaceFileKeepsTheReplacedFilesModeAndANewOneFollowsTheUmask) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const fs::path kept = dir / "kept.txt";
  kelvora::testing::writeFileBytes(kept, "old");
  fs::permissions(kept, fs::perms(0606));
  const mode_t before = ::umask(027);
  std::string why;
  // Both results are kept and the umask is restored before any ASSERT, since an ASSERT returns
  // early and would leave the process with umask 027.
  const bool keptWritten = replaceFile(kept.string(), "new", why);
  const bool freshWritten = replaceFile((dir / "fresh.txt").string(), "new", why);
  ::umask(before);

  ASSERT_TRUE(keptWritten && freshWritten) << why;
  EXPECT_EQ(contentOf(kept), "new");
  // Under umask 027 a fresh file would lose the others' bits and get 0600, so seeing 0606 shows
  // the old mode was copied. The new file gets 0666 less 027, which is 0640.
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0606));
  EXPECT_EQ(fs::status(dir / "fresh.txt").permissions(), fs::perms(0640));
}
#endif

}  // namespace
}  // namespace kelvora::cli
