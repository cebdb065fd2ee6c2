// RegexObject matches a subject window by window; these tests run the same
// patterns over the same random pages once in a single window and once in
// windows of a few bytes, and require every result to be the same.
#include "text/regex_window.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text/code_page.h"
#include "text/regex_object.h"

namespace kelvora::text {
namespace {

constexpr std::size_t kWhole = std::size_t{1} << 30;

// Restores the default slice size whatever a test set.
class RegexWindow : public ::testing::Test {
 protected:
  void TearDown() override { setRegexSliceBytes(0); }
};

// Everything a run gives, written out: whether it ran, every match and group
// with its text and byte position, and a replacement using them.
std::string describe(RegexObject& regex, const Text& pattern, const Text& subject, bool caseSensitive,
                     bool multiline, bool global) {
  std::ostringstream out;
  const bool created = regex.create(pattern, subject, caseSensitive, multiline, global);
  out << "created " << created << " stopped " << regex.stopped() << " matches " << regex.matchCount()
      << " groups " << regex.submatchCount() << "\n";
  for (int match = 1; match <= regex.matchCount(); ++match) {
    int position = -2;
    out << match << ": [" << regex.matchText(match, &position).str() << "]@" << position;
    for (int group = 1; group <= regex.submatchCount(); ++group) {
      out << " [" << regex.submatchText(match, group, &position).str() << "]@" << position;
    }
    out << "\n";
  }
  out << "replaced [" << regex.replace(Text("<$&|$1>")).str() << "]\n";
  return out.str();
}

// Pieces of GBK pages: ASCII, two-byte characters, line ends of both kinds,
// the euro byte, a lone lead byte, a byte GBK never uses, a malformed pair.
const char* const kPieces[] = {
    "a",        "b",    "ab",   "ba",   " ",        "\n",  "\r\n",  "\r",    "\n\n",          "\xD6\xD0",
    "\xCE\xC4", "\x80", "\x81", "\xFF", "\xFE\x7F", "aaa", "<td >", "</td>", "\xD6\xD0</td>", "x"};

Text randomPage(std::mt19937& random) {
  std::string page;
  const int pieces = static_cast<int>(random() % 60);
  for (int i = 0; i < pieces; ++i) page += kPieces[random() % std::size(kPieces)];
  return Text(page);
}

// Line starts and ends in both modes, subject ends, word boundaries,
// lookbehinds (nested too), lookaheads, empty matches, \K, groups that take
// no part, matches that span many windows, the lookup's cell pattern.
const char* const kPatterns[] = {
    "a",
    "a*",
    "b*?",
    "(?=a)",
    "ab|b",
    "^a",
    "a$",
    "^",
    "$",
    "^$",
    "\\Aa",
    "b\\z",
    "a\\Z",
    "\\z",
    "\\bab\\b",
    "\\Bb",
    "\\b",
    "(?<=a)b",
    "(?<!a)b",
    "(?<=\\r)\\n",
    "(?<=aaa)b",
    "(?<!b a)b",
    "(?<=</td>)\\r",
    "(?<=a\\r?)",
    "(?<=a(?<=\\na))b",
    "(?<=(?<=aaa)ab)",
    "(?<=(?<=(?<=(?<=aaa)aab)aab)aab)b",
    "(?<=ab)(a|b)+",
    "(?<=(a))b",
    "a(?=b)",
    "a(?!b)",
    "a\\Kb",
    "(a)|(b)",
    "(a*)(b*)",
    "a[^x]*b",
    ".+",
    ".*",
    "\\R",
    "[\\u4e00-\\u9fa5]+",
    "\\u20ac.",
    "<td >(.+[\\u4e00-\\u9fa5]?)</td>",
    "(?s).+\\z",
    "A",
};

TEST_F(RegexWindow, EveryOptionGivesWhatTheWholeSubjectGives) {
  std::mt19937 random(22);
  std::vector<Text> pages;
  for (int i = 0; i < 40; ++i) pages.push_back(randomPage(random));
  pages.push_back(Text(std::string(300, 'a') + "b"));  // one match across every window
  pages.push_back(Text("\r\n\r\n\n"));
  pages.push_back(Text("aaaab aaaaabaabaabb aaaaabaabaabb"));
  RegexObject whole;
  RegexObject windowed;
  std::size_t mismatches = 0;
  for (const char* pattern : kPatterns) {
    for (int options = 0; options < 8; ++options) {
      const bool caseSensitive = (options & 1) != 0;
      const bool multiline = (options & 2) != 0;
      const bool global = (options & 4) != 0;
      for (const Text& page : pages) {
        setRegexSliceBytes(kWhole);
        const std::string expected = describe(whole, Text(pattern), page, caseSensitive, multiline, global);
        for (const std::size_t slice : {1, 2, 3, 7, 16}) {
          setRegexSliceBytes(slice);
          const std::string got = describe(windowed, Text(pattern), page, caseSensitive, multiline, global);
          if (got != expected && ++mismatches <= 3) {
            ADD_FAILURE() << "pattern " << pattern << ", options " << options << ", slice " << slice
                          << ", page [" << page.str() << "]\nwhole:\n"
                          << expected << "windowed:\n"
                          << got;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The results must not be vacuous: the pages hold matches of most patterns.
TEST_F(RegexWindow, ThePagesHoldMatches) {
  setRegexSliceBytes(3);
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text("(?<=a)b|\xD6\xD0"), Text("xab\xD6\xD0\r\nab")));
  ASSERT_EQ(regex.matchCount(), 3);
  int position = -2;
  EXPECT_EQ(regex.matchText(2, &position), Text("\xD6\xD0"));
  EXPECT_EQ(position, 3);
  EXPECT_EQ(regex.matchText(3, &position), Text("b"));
  EXPECT_EQ(position, 8);
}

// The stop check is asked between windows as well as between attempts, and
// answering true at any of those calls ends the run.
TEST_F(RegexWindow, StopCheckIsAskedBetweenWindows) {
  const Text subject("a-a-a-a-a");  // five matches, six attempts in one window
  RegexObject regex;
  int calls = 0;
  regex.setStopCheck([&] {
    ++calls;
    return false;
  });
  setRegexSliceBytes(2);
  ASSERT_TRUE(regex.create(Text("a"), subject));
  EXPECT_EQ(regex.matchCount(), 5);
  const int windowedCalls = calls;
  EXPECT_GT(windowedCalls, 6);
  for (int stopAt = 1; stopAt <= windowedCalls; ++stopAt) {
    SCOPED_TRACE(stopAt);
    calls = 0;
    regex.setStopCheck([&] { return ++calls == stopAt; });
    EXPECT_FALSE(regex.create(Text("a"), subject));
    EXPECT_TRUE(regex.stopped());
    EXPECT_EQ(regex.matchCount(), 0);
  }
}

// Every match and group reads as its bytes read after a trip through UTF-16,
// whether the page's characters all read back as themselves or not: the
// patterns cut the page into matches side by side, so each one's bytes run
// from its position to the next one's. The large page is matched with the
// conversion's fastest means, which tell what reads back.
TEST_F(RegexWindow, EveryMatchReadsAsItsBytesReadThroughUtf16) {
  std::mt19937 random(5);
  std::vector<Text> pages;
  for (int i = 0; i < 20; ++i) pages.push_back(randomPage(random));
  std::string large;
  while (large.size() < (std::size_t{1} << 20) + 1000) large += kPieces[random() % std::size(kPieces)];
  pages.push_back(Text(large));
  const auto throughUtf16 = [](std::string_view bytes) {
    Text text;
    appendGbkThroughUtf16(bytes, text.storage());
    return text;
  };
  std::size_t wrong = 0;
  for (const char* pattern : {"([\\s\\S])", "([^a]+|a+)", "([\\s\\S]+)"}) {
    for (const std::size_t slice : {std::size_t{3}, std::size_t{4096}, kWhole}) {
      setRegexSliceBytes(slice);
      for (const Text& page : pages) {
        // One match per character of the large page would take long; the
        // other two patterns read it.
        if (page.size() > 1000 && std::string_view(pattern) == "([\\s\\S])") continue;
        RegexObject regex;
        ASSERT_TRUE(regex.create(Text(pattern), page));
        const std::string_view bytes = page.view();
        int next = 0;
        for (int match = regex.matchCount(); match >= 1; --match) {
          int position = -1;
          const Text text = regex.matchText(match, &position);
          const int end = match == regex.matchCount() ? static_cast<int>(bytes.size()) : next;
          const Text expected = throughUtf16(bytes.substr(position, end - position));
          if ((text != expected || regex.submatchText(match, 1) != expected) && ++wrong <= 3) {
            ADD_FAILURE() << pattern << ", slice " << slice << ", match " << match << " at " << position;
          }
          next = position;
        }
        EXPECT_EQ(next, 0) << "the matches cover the page";
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// A match as long as the subject is found whatever the window: the window
// grows until the match fits.
TEST_F(RegexWindow, OneMatchAsLongAsTheSubject) {
  std::string line(1 << 20, 'a');
  line += "\xD6\xD0</td>";
  setRegexSliceBytes(4096);
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text("<td >(.+[\\u4e00-\\u9fa5]?)</td>"), Text("<td >" + line)));
  ASSERT_EQ(regex.matchCount(), 1);
  int position = -2;
  EXPECT_EQ(regex.submatchText(1, 1, &position).size(), line.size() - 5);
  EXPECT_EQ(position, 5);
}

}  // namespace
}  // namespace kelvora::text
