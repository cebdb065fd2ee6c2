// Folder and file names made from what the site sends.
#include "cli/safe_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kelvora::cli {
namespace {

TEST(SafeNames, LessonFolderNamesFromHostileTopicsAndIds) {
  struct Case {
    std::string topic;
    std::string id;
    std::string folder;
  };
  const std::string hundred(100, 'x');
  // 100 of these characters make 300 bytes. The topic can keep only 48 of them, since 144 bytes
  // plus 5 for " [10]" is 149, while a 49th would reach 152.
  const std::string chinese50 = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "课";  // 3 bytes each
    return s;
  }();
  // Path separators, reserved punctuation and control characters each become one '_', and so does
  // every byte of a broken sequence. A topic of only dots and spaces is dropped entirely, leaving
  // the bracketed id with no leading space. Cutting the 144-'x' topic at 145 bytes leaves a
  // trailing space, which is trimmed too.
  const Case cases[] = {
      {"入门课程", "1001", "入门课程 [1001]"},
      {"", "1001", "[1001]"},
      {" .. ", "7", "[7]"},
      {"..", "7", "[7]"},
      {"a/b\\c", "1", "a_b_c [1]"},
      {"../../etc/passwd", "2", "_.._etc_passwd [2]"},
      {"<>:\"|?*", "3", "_______ [3]"},
      {"bell\x07 tab\t esc\x1b c1\xC2\x9B", "4", "bell_ tab_ esc_ c1_ [4]"},
      {"broken \xE4\xB8", "5", "broken __ [5]"},
      {"  . lead and trail .  ", "6", "lead and trail [6]"},
      {"CON", "8", "CON [8]"},  // not reserved: the name goes on past the stem
      {"con.txt", "9", "_con.txt [9]"},
      {"LpT3.x", "9", "_LpT3.x [9]"},
      {"COM0.x", "9", "COM0.x [9]"},
      {"NUL .x", "9", "_NUL .x [9]"},
      // The whole name stays within 150 bytes; the topic is cut, never the id.
      {hundred + hundred + hundred, "10", std::string(145, 'x') + " [10]"},
      {chinese50 + chinese50, "10", chinese50.substr(0, 48 * 3) + " [10]"},
      {std::string(144, 'x') + " . y", "10", std::string(144, 'x') + " [10]"},
      {"t", std::string(200, '9'), "[" + std::string(200, '9') + "]"},
      // An id that had to change carries a hash of the original.
      {"t", "a/b", "t [a_b-3a8e75c1]"},
      {"t", "a:b", "t [a_b-08bd8540]"},
      {"t", "..", "t [..]"},
      {"", "con", "[con]"},
  };
  // Whatever the case, the folder holds no separator and is never a dot name, so it stays one
  // level under its parent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic + " | " + c.id);
    const std::string folder = lessonFolderName(c.topic, c.id);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(folder.find('/'), std::string::npos);
    EXPECT_EQ(folder.find('\\'), std::string::npos);
    EXPECT_NE(folder, "..");
    EXPECT_NE(folder, ".");
  }
}

// "a_b" needs no change and keeps its plain form, while the other five each gain a different hash
// suffix, so six ids give six folders.
TEST(SafeNames, IdsThatDifferOnlyInCharactersMadeSafeGiveDifferentFolders) {
  const std::string ids[] = {"a/b",
                             "a:b",
                             "a_b",
                             "a?b",
                             "a\x01"
                             "b",
                             "a*b"};
  std::set<std::string> folders;
  for (const std::string& id : ids) folders.insert(lessonFolderName("same topic", id));
  EXPECT_EQ(folders.size(), std::size(ids));
}

// The last path segment is taken after the query and fragment are cut off. An empty or ".."
// segment gives the fallback, and backslashes are not treated as separators here but are replaced.
TEST(SafeNames, MediaFileNamesComeFromTheEndOfTheAddress) {
  struct Case {
    std::string address;
    std::string name;
  };
  const Case cases[] = {
      {"http://h/l/1001/000.asf", "000.asf"},
      {"http://h/l/1001/Screen.vga?x=1#f", "Screen.vga"},
      {"http://h/l/1001/", "fallback"},
      {"http://h/l/1001/..", "fallback"},
      {"http://h/a\\..\\..\\b", "a_.._.._b"},
      {"http://h/l/nul.asf", "_nul.asf"},
      {"http://h/l/a:b", "a_b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(mediaFileName(c.address, "fallback"), c.name);
  }
}

}  // namespace
}  // namespace kelvora::cli
