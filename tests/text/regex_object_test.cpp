/*
 * Checks RegexObject against GBK-encoded subjects. create() compiles a pattern with case,
 * multiline, global and quote-marker options, runs it over a subject and stores the matches.
 * matchCount, matchText, submatchText, pattern and replace then read that stored result. Positions
 * come back through an optional out-parameter as byte offsets into the GBK subject, and an empty
 * Text with -1 marks a match or group index that is out of range or took no part. Each create
 * discards what the previous one stored, and a create that fails leaves nothing readable.
 */
#include "text/regex_object.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/gbk.h"
#include "text/code_page.h"

namespace kelvora::text {

// Failure messages show a Text as its UTF-8 reading.
static void PrintTo(const Text& text, std::ostream* out) {
  *out << '"' << gbkToUtf8(text.view()) << '"';
}

namespace {

using kelvora::testing::gbk;

// The three patterns of the lesson lookup, byte for byte.
const Text kIdPattern("id=(.+)");
// The pattern ends in a literal carriage return and line feed, so it only finds the script line
// when the page uses CRLF line ends.
const Text kRedirectPattern("<script>window.location.href='(.*)/.+htm';</script>\r\n");
// The greedy .+ runs to the last closing tag on the same line, because the dot stops at a line
// feed; the optional character class after it never changes what is captured.
const Text kCellPattern("<td >(.+[\\u4e00-\\u9fa5]?)</td>");

// Every read an object offers, for one match and group.
void expectNothingRead(const RegexObject& regex) {
  EXPECT_EQ(regex.matchCount(), 0);
  EXPECT_EQ(regex.submatchCount(), 0);
  // 99 is a sentinel, so the checks below prove that an empty read writes -1 rather than leaving
  // the out-parameter untouched.
  int position = 99;
  EXPECT_EQ(regex.matchText(1, &position), Text());
  EXPECT_EQ(position, -1);
  position = 99;
  EXPECT_EQ(regex.submatchText(1, 1, &position), Text());
  EXPECT_EQ(position, -1);
}

TEST(RegexObject, ReadsBeforeAnyCreateAreEmpty) {
  RegexObject regex;
  expectNothingRead(regex);
  EXPECT_EQ(regex.pattern(), Text());
  // Before any create there is no subject, so replace gives an empty Text, not the argument.
  EXPECT_EQ(regex.replace(Text("x")), Text());
}

TEST(RegexObject, IdPatternIgnoresCaseByDefault) {
  RegexObject regex;
  // The default create is case-insensitive, so id= matches ID=42 in the URL.
  EXPECT_TRUE(regex.create(kIdPattern, Text("http://www.example.com/play.aspx?ID=42")));
  EXPECT_EQ(regex.matchCount(), 1);
  EXPECT_EQ(regex.matchText(1), Text("ID=42"));
  EXPECT_EQ(regex.submatchText(1, 1), Text("42"));
  EXPECT_EQ(regex.submatchCount(), 1);
  EXPECT_EQ(regex.pattern(), kIdPattern);
}

TEST(RegexObject, SubjectWithoutMatchGivesAnEmptyList) {
  RegexObject regex;
  EXPECT_TRUE(regex.create(kIdPattern, gbk("没有编号的网址")));
  expectNothingRead(regex);
  // Unlike a failed create, a successful run with no matches gives the subject back unchanged from
  // replace.
  EXPECT_EQ(regex.replace(Text("x")), gbk("没有编号的网址"));
}

TEST(RegexObject, RejectedPatternFailsAndKeepsThePattern) {
  // Each pattern is malformed for the engine: an unclosed group, a reversed range, a leading
  // quantifier, an inverted count and a duplicated group name.
  for (const char* pattern : {"(", "id=(.+", "[z-a]", "*a", "a{3,2}", "(?<n>a)(?<n>b)"}) {
    SCOPED_TRACE(pattern);
    RegexObject regex;
    // A successful run comes first, so the checks below show that the failed create drops the
    // three earlier matches.
    ASSERT_TRUE(regex.create(Text("a"), Text("aaa")));
    ASSERT_EQ(regex.matchCount(), 3);
    EXPECT_FALSE(regex.create(Text(pattern), Text("id=(a)")));
    expectNothingRead(regex);
    // pattern() reports the rejected text, not the previous pattern.
    EXPECT_EQ(regex.pattern(), Text(pattern));
    EXPECT_EQ(regex.replace(Text("x")), Text());
  }
}

TEST(RegexObject, CellPatternGivesOneMatchPerLine) {
  RegexObject regex;
  const Text page =
      gbk("<table>\r\n"
          "<tr><td >Java 基础教程</td></tr>\r\n"
          "<tr><td >张老师</td></tr>\r\n"
          "<tr><td width=80>日期</td></tr>\r\n"
          "<tr><td >从零开始学习</td></tr>\r\n"
          "</table>\r\n");
  EXPECT_TRUE(regex.create(kCellPattern, page));
  // The width=80 cell does not begin with "<td >", so three of the four cells match.
  ASSERT_EQ(regex.matchCount(), 3);
  EXPECT_EQ(regex.submatchText(1, 1), gbk("Java 基础教程"));
  EXPECT_EQ(regex.submatchText(2, 1), gbk("张老师"));
  EXPECT_EQ(regex.submatchText(3, 1), gbk("从零开始学习"));
  EXPECT_EQ(regex.matchText(2), gbk("<td >张老师</td>"));
  EXPECT_EQ(regex.submatchCount(), 1);
}

TEST(RegexObject, CellPatternIsGreedyWithinALine) {
  RegexObject regex;
  EXPECT_TRUE(regex.create(kCellPattern, gbk("<tr><td >主题</td><td >讲师</td></tr>\n<td >下一行</td>")));
  ASSERT_EQ(regex.matchCount(), 2);
  // Both cells share a line, so the greedy group spans from the first "<td >" to the last "</td>".
  EXPECT_EQ(regex.submatchText(1, 1), gbk("主题</td><td >讲师"));
  EXPECT_EQ(regex.submatchText(2, 1), gbk("下一行"));
}

TEST(RegexObject, RedirectPatternNeedsCarriageReturnAndLineFeed) {
  const char* const script =
      "<script>window.location.href='http://www.example.com/lessons/java/01/index.htm';</script>";
  RegexObject regex;
  EXPECT_TRUE(regex.create(kRedirectPattern, Text(std::string("<html>\r\n") + script + "\r\n</html>\r\n")));
  ASSERT_EQ(regex.matchCount(), 1);
  EXPECT_EQ(regex.submatchText(1, 1), Text("http://www.example.com/lessons/java/01"));

  EXPECT_TRUE(regex.create(kRedirectPattern, Text(std::string("<html>\n") + script + "\n</html>\n")));
  // With bare line feeds the literal \r\n in the pattern never matches, so the run succeeds with
  // zero matches.
  EXPECT_EQ(regex.matchCount(), 0);
  EXPECT_EQ(regex.submatchText(1, 1), Text());
}

TEST(RegexObject, SecondCreateForgetsTheFirst) {
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text("(a)(b)(c)"), Text("abcabcabc")));
  ASSERT_EQ(regex.matchCount(), 3);
  ASSERT_EQ(regex.submatchCount(), 3);

  EXPECT_TRUE(regex.create(Text("x(y)"), gbk("中xy")));
  EXPECT_EQ(regex.matchCount(), 1);
  EXPECT_EQ(regex.submatchCount(), 1);
  int position = -5;
  EXPECT_EQ(regex.matchText(1, &position), Text("xy"));
  // 中 takes two bytes in GBK, so "xy" starts at byte 2 and its group "y" starts at byte 3.
  EXPECT_EQ(position, 2);
  EXPECT_EQ(regex.submatchText(1, 1, &position), Text("y"));
  EXPECT_EQ(position, 3);
  // Indexes past the new single match, or past its single group, read empty, so nothing from the
  // earlier three-group run survives.
  EXPECT_EQ(regex.matchText(2), Text());
  EXPECT_EQ(regex.submatchText(1, 2), Text());
  EXPECT_EQ(regex.pattern(), Text("x(y)"));
}

TEST(RegexObject, QuoteMarkerStandsForADoubleQuote) {
  const Text pattern = concatText(Text("href="), Text(kQuoteMarker), Text("([^"), Text(kQuoteMarker),
                                  Text("]+)"), Text(kQuoteMarker));
  const Text subject("<a href=\"x.htm\">");
  RegexObject regex;
  // The sixth argument turns on substitution of the marker, and pattern() then reports the
  // substituted text.
  EXPECT_TRUE(regex.create(pattern, subject, false, true, true, true));
  EXPECT_EQ(regex.pattern(), Text("href=\"([^\"]+)\""));
  ASSERT_EQ(regex.matchCount(), 1);
  EXPECT_EQ(regex.submatchText(1, 1), Text("x.htm"));

  // Without the option the marker is matched as written.
  EXPECT_TRUE(regex.create(pattern, subject));
  EXPECT_EQ(regex.pattern(), pattern);
  EXPECT_EQ(regex.matchCount(), 0);
}

// Each case gives the 1-based match index to read, its expected text and its expected byte offset.
struct PositionCase {
  const char* name;
  const char* subject;  // UTF-8, converted to GBK
  const char* pattern;
  int match;
  const char* text;
  int position;
};

class MatchPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(MatchPosition, IsTheByteOffsetInTheSubject) {
  const PositionCase& c = GetParam();
  RegexObject regex;
  // gbk() converts both strings, so the offsets count GBK bytes, not characters.
  ASSERT_TRUE(regex.create(gbk(c.pattern), gbk(c.subject)));
  int position = 99;
  EXPECT_EQ(regex.matchText(c.match, &position), gbk(c.text));
  EXPECT_EQ(position, c.position);
}

// In EuroSign the euro sign takes one byte and 中 takes two, so the second x lands at byte 4. In
// EmptyMatchAtEnd, $ matches after both two-byte characters, at byte 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPosition,
    ::testing::Values(PositionCase{"AfterOneDoubleByteCharacter", "中abc", "abc", 1, "abc", 2},
                      PositionCase{"AfterTwoDoubleByteCharacters", "中文abc", "abc", 1, "abc", 4},
                      PositionCase{"RepeatedText", "aaaa", "aa", 2, "aa", 2},
                      PositionCase{"SameTextEarlier", "ab中ab", "ab", 2, "ab", 4},
                      PositionCase{"ChineseMatch", "a中文b文", "文", 2, "文", 6},
                      PositionCase{"EmptyMatchAtEnd", "中文", "$", 1, "", 4},
                      PositionCase{"AtStart", "中文", "中", 1, "中", 0},
                      PositionCase{"EuroSign", "€x中x", "x", 2, "x", 4}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

TEST(RegexObject, GroupPositionsAreTheirOwn) {
  RegexObject regex;
  // The third alternative never matches, so group 3 exists in both matches but took no part.
  ASSERT_TRUE(regex.create(gbk("(名)=(值+)|(从未)"), gbk("前言 名=值值；名=值")));
  ASSERT_EQ(regex.matchCount(), 2);
  ASSERT_EQ(regex.submatchCount(), 3);
  struct Case {
    int match;
    int group;
    const char* text;
    int position;
  };
  const Case cases[] = {
      {1, 1, "名", 5}, {1, 2, "值值", 8}, {2, 1, "名", 14}, {2, 2, "值", 17}, {1, 3, "", -1},  // took no part
      {2, 3, "", -1},  {1, 4, "", -1},    {1, 0, "", -1},   {3, 1, "", -1},   {0, 1, "", -1}, {-1, 1, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.match << "," << c.group);
    int position = 99;
    EXPECT_EQ(regex.submatchText(c.match, c.group, &position), gbk(c.text));
    EXPECT_EQ(position, c.position);
  }
  int position = 99;
  EXPECT_EQ(regex.matchText(2, &position), gbk("名=值"));
  EXPECT_EQ(position, 14);
  for (int index : {0, -1, 3}) {
    position = 99;
    EXPECT_EQ(regex.matchText(index, &position), Text());
    EXPECT_EQ(position, -1);
  }
}

TEST(RegexObject, InvalidGbkInTheSubjectKeepsPositionsExact) {
  // A lead byte without its trail byte, then a valid character.
  RegexObject regex;
  // The bytes count as one, one, one and two, so the b is at offset 5 even though the lone lead
  // byte is not a full character.
  ASSERT_TRUE(regex.create(Text("b"), Text("a\x81 \xD6\xD0"
                                           "b")));
  int position = 99;
  EXPECT_EQ(regex.matchText(1, &position), Text("b"));
  EXPECT_EQ(position, 5);
}

// Each case lists the whole-match texts, in order, expected under the three flags.
struct OptionCase {
  const char* name;
  const char* pattern;
  const char* subject;
  bool caseSensitive;
  bool multiline;
  bool global;
  std::vector<std::string> matches;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, SelectTheMatches) {
  const OptionCase& c = GetParam();
  RegexObject regex;
  ASSERT_TRUE(regex.create(gbk(c.pattern), gbk(c.subject), c.caseSensitive, c.multiline, c.global));
  std::vector<std::string> found;
  // Matches are read back as UTF-8 so they compare with the plain strings in each case.
  for (int i = 1; i <= regex.matchCount(); ++i) found.push_back(gbkToUtf8(regex.matchText(i).view()));
  EXPECT_EQ(found, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        OptionCase{"IgnoreCase", "id=\\d", "ID=1 id=2", false, true, true, {"ID=1", "id=2"}},
        OptionCase{"CaseSensitive", "id=\\d", "ID=1 id=2", true, true, true, {"id=2"}},
        OptionCase{"FirstOnly", "\\d", "1 2 3", false, true, false, {"1"}},
        OptionCase{"Multiline", "^\\w", "a\nb\r\nc", false, true, true, {"a", "b", "c"}},
        OptionCase{"SingleLine", "^\\w", "a\nb", false, false, true, {"a"}},
        OptionCase{"LineEndBeforeLineFeed", "\\w$", "a\nb", false, true, true, {"a", "b"}},
        OptionCase{"DotStopsAtLineFeedOnly", "a.b", "a\nb a\rb", false, true, true, {"a\rb"}},
        OptionCase{"EmptyMatches", "x*", "axxb", false, true, true, {"", "xx", "", ""}},
        OptionCase{"UnicodeEscapes", "[\\u4e00-\\u9fa5]+", "ab中文c字", false, true, true, {"中文", "字"}},
        OptionCase{"UnicodeEscapeOutsideClass", "\\u0041\\u4E2D", "a中A中", true, true, true, {"A中"}},
        OptionCase{"ChineseLiteral", "文.", "中文字文", false, true, true, {"文字"}}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST(RegexObject, EmptyMatchPositions) {
  RegexObject regex;
  ASSERT_TRUE(regex.create(Text("x*"), gbk("中xx文")));
  ASSERT_EQ(regex.matchCount(), 4);
  std::vector<int> positions;
  for (int i = 1; i <= 4; ++i) {
    int position = 99;
    regex.matchText(i, &position);
    positions.push_back(position);
  }
  // The positions are 0 before 中, 2 for "xx", 4 before 文 and 6 at the end: empty matches fall on
  // character boundaries, never inside the two-byte 中.
  EXPECT_EQ(positions, (std::vector<int>{0, 2, 4, 6}));
}

// global false limits substitution to the first match.
struct ReplaceCase {
  const char* name;
  const char* pattern;
  const char* subject;
  const char* replacement;
  bool global;
  const char* result;
};

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, SubstitutesEveryMatch) {
  const ReplaceCase& c = GetParam();
  RegexObject regex;
  ASSERT_TRUE(regex.create(gbk(c.pattern), gbk(c.subject), false, true, c.global));
  EXPECT_EQ(gbkToUtf8(regex.replace(gbk(c.replacement)).view()), c.result);
  // A second replace with the same argument must give the same result, so replace may not change
  // the stored matches.
  EXPECT_EQ(regex.replace(gbk(c.replacement)), gbk(c.result)) << "replace must leave the object as it was";
}

// In OneDigitWhenTwoDoNotExist there is no group 10, so $10 reads as $1 then "0", giving "a0". In
// EmptyMatches the empty pattern matches at bytes 0, 2 and 3, so the dashes never split 中.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replace,
    ::testing::Values(ReplaceCase{"Groups", "(\\w+)@(\\w+)", "a@b, c@d", "$2@$1", true, "b@a, d@c"},
                      ReplaceCase{"FirstOnly", "(\\w+)@(\\w+)", "a@b, c@d", "$2@$1", false, "b@a, c@d"},
                      ReplaceCase{"WholeMatchAndDollar", "文", "中文字", "[$&$$]", true, "中[文$]字"},
                      ReplaceCase{"Empty", "\\d", "a1b22", "", true, "ab"},
                      ReplaceCase{"MissingGroupStaysLiteral", "(a)", "xa", "$2$0$", true, "x$2$0$"},
                      ReplaceCase{"TwoDigitGroup", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$1",
                                  true, "ja"},
                      ReplaceCase{"OneDigitWhenTwoDoNotExist", "(a)", "a", "$10", true, "a0"},
                      ReplaceCase{"BeforeAndAfter", "b", "abc", "[$`|$']", true, "a[a|c]c"},
                      ReplaceCase{"UnsetGroup", "(x)|y", "y", "<$1>", true, "<>"},
                      ReplaceCase{"NoMatch", "z", "中文", "x", true, "中文"},
                      ReplaceCase{"EmptyMatches", "", "中a", "-", true, "-中-a-"}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(RegexObject, ManyMatchesOverALargePage) {
  const Text line = gbk("<tr><td >第一课</td></tr>\r\n");
  Text page;
  // A hundred thousand lines exercise match storage at a size where a per-match cost would show.
  const int lines = 100000;
  for (int i = 0; i < lines; ++i) page += line;
  RegexObject regex;
  ASSERT_TRUE(regex.create(kCellPattern, std::move(page)));
  ASSERT_EQ(regex.matchCount(), lines);
  int position = 0;
  EXPECT_EQ(regex.submatchText(lines, 1, &position), gbk("第一课"));
  // Each line is 27 bytes: 9 for "<tr><td >", 6 for 第一课, 10 for the closing tags and 2 for CRLF.
  // The group of the last line therefore starts at 27 × 99999 + 9.
  EXPECT_EQ(position, static_cast<int>(line.size()) * (lines - 1) + 9);
  EXPECT_EQ(regex.submatchText(lines / 2, 1, &position), gbk("第一课"));
  EXPECT_EQ(position, static_cast<int>(line.size()) * (lines / 2 - 1) + 9);
}

// Subjects that make a backtracking engine work without end must still let
// the run finish; when it stops at a limit, the object holds no matches.
TEST(RegexObject, PathologicalSubjectsEnd) {
  RegexObject regex;
  Text cells;
  // About 1 MiB of opening tags with no closing tag: every .+ attempt runs on and backtracks
  // without ever succeeding.
  for (int i = 0; i < (1 << 20) / 5; ++i) cells += std::string_view("<td >");
  // Either outcome is accepted here: a finished run with no matches, or a failed run that holds
  // nothing.
  const bool cellsRan = regex.create(kCellPattern, std::move(cells));
  if (cellsRan) {
    EXPECT_EQ(regex.matchCount(), 0);
  } else {
    expectNothingRead(regex);
  }

  Text redirect("<script>window.location.href='");
  for (int i = 0; i < (1 << 20) / 16; ++i) redirect += std::string_view("/htm';</script>\r");
  if (!regex.create(kRedirectPattern, std::move(redirect))) expectNothingRead(regex);
  EXPECT_EQ(regex.matchCount(), 0);

  // Nested quantifiers that fail late cannot finish without a limit.
  ASSERT_TRUE(regex.create(Text("a"), Text("aaa")));
  // 64 a's followed by "cb" force the nested quantifiers to try exponentially many splits before
  // failing, so only an engine limit ends the run.
  EXPECT_FALSE(regex.create(Text("(a+)+b"), Text(std::string(64, 'a') + "cb")));
  expectNothingRead(regex);
  EXPECT_EQ(regex.pattern(), Text("(a+)+b"));
  EXPECT_EQ(regex.replace(Text("x")), Text());

  // Deeply nested groups over a long subject exhaust the stack or heap limit.
  EXPECT_FALSE(regex.create(Text("(a)+b"), Text(std::string(1 << 20, 'a'))));
  expectNothingRead(regex);
}

// The stop check is asked before every match attempt of a run; the run ends
// at the first true, with nothing matched and stopped() set.
TEST(RegexObject, StopCheckEndsTheRunAtTheAttemptItAnswersTrue) {
  struct Case {
    int stopAt;  // the call of the check that answers true (0: none does)
    bool created;
    int calls;  // calls of the check during the run
    int matches;
  };
  // Five matches, then the attempt that finds none: six attempts.
  const Case cases[] = {
      {1, false, 1, 0}, {3, false, 3, 0}, {6, false, 6, 0}, {0, true, 6, 5}, {7, true, 6, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    RegexObject regex;
    int calls = 0;
    // The check answers true on exactly its stopAt-th call and counts every call.
    regex.setStopCheck([&] { return ++calls == c.stopAt; });
    EXPECT_EQ(regex.create(Text("a"), Text("a-a-a-a-a")), c.created);
    EXPECT_EQ(regex.stopped(), !c.created);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(regex.matchCount(), c.matches);
    if (!c.created) expectNothingRead(regex);
  }
}

TEST(RegexObject, StopCheckIsKeptAcrossCreatesAndStoppedIsTheLastRunsAlone) {
  RegexObject regex;
  bool stop = true;
  int calls = 0;
  regex.setStopCheck([&] {
    ++calls;
    return stop;
  });
  EXPECT_FALSE(regex.create(kIdPattern, Text("?id=1")));
  EXPECT_TRUE(regex.stopped());
  stop = false;
  EXPECT_TRUE(regex.create(kIdPattern, Text("?id=1")));
  EXPECT_FALSE(regex.stopped());
  EXPECT_EQ(regex.submatchText(1, 1), Text("1"));
  // The first create stops at its single attempt. The second asks before the match and before the
  // final attempt that finds none, which makes three calls in all.
  EXPECT_EQ(calls, 3);  // one attempt stopped, then the match and the attempt after it

  // A pattern the engine rejects never ran: it failed, but was not stopped.
  EXPECT_FALSE(regex.create(Text("(unclosed"), Text("x")));
  EXPECT_FALSE(regex.stopped());
  // A rejected pattern never reaches a match attempt, so the check is not called.
  EXPECT_EQ(calls, 3);
}

TEST(RegexObject, AnEngineLimitCountsAsStopped) {
  RegexObject regex;
  // The same backtracking subject as above, run without any stop check set, so only the engine's
  // own limit can end it.
  EXPECT_FALSE(regex.create(Text("(a+)+b"), Text(std::string(64, 'a') + "cb")));
  EXPECT_TRUE(regex.stopped());
  expectNothingRead(regex);
  EXPECT_TRUE(regex.create(Text("b"), Text("abc")));
  EXPECT_FALSE(regex.stopped());
}

// A subject of several MiB is converted in slices and let go; the byte
// positions of its matches must still be those of the bytes, across slices,
// malformed bytes, lone lead bytes, the euro byte and characters GBK lacks.
TEST(RegexObjectLargeSubject, ReportsTheBytePositionOfEveryMatch) {
  // A fixed seed makes the 9 MiB subject, and so any failure, repeat exactly.
  std::mt19937 random(5);
  std::string gbk;
  std::vector<int> expected;  // byte offset of each number
  std::vector<std::string> numbers;
  const char* fillers[] = {"\xD6\xD0\xCE\xC4", "abc",      "\x80",     "\xFF",     "\x81",  "\xFE\x7F",
                           "\xA1\xA1",         "\xA2\xE3", "\x81\x2F", "\xAA\xFE", "<td >", "\r\n"};
  // Each number is preceded by up to 39 random filler pieces, and the loop runs until the subject
  // passes 9 MiB.
  for (int n = 0; gbk.size() < (std::size_t{9} << 20); ++n) {
    const int pieces = static_cast<int>(random() % 40);
    for (int i = 0; i < pieces; ++i) gbk += fillers[random() % std::size(fillers)];
    gbk += ' ';  // no lead byte can take the number's first digit as its trail
    expected.push_back(static_cast<int>(gbk.size()));
    numbers.push_back(std::to_string(n));
    gbk += numbers.back();
  }
  RegexObject regex;
  ASSERT_TRUE(regex.create("[0-9]+", Text(gbk)));
  ASSERT_EQ(regex.matchCount(), static_cast<int>(numbers.size()));
  std::size_t wrong = 0;
  // The stride grows by one to seven, so matches across the whole subject are sampled without
  // reading all of them.
  for (std::size_t i = 0; i < numbers.size(); i += 1 + i % 7) {
    int position = -2;
    const Text text = regex.matchText(static_cast<int>(i) + 1, &position);
    if (position != expected[i] || text.str() != numbers[i]) {
      // Only the first few mismatches are reported, to keep the output readable.
      if (++wrong < 5)
        ADD_FAILURE() << "match " << i + 1 << ": " << text.str() << " at " << position << ", not "
                      << numbers[i] << " at " << expected[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
  int last = -2;
  // The final match is checked on its own because the sampling stride may skip it.
  EXPECT_EQ(regex.matchText(regex.matchCount(), &last).str(), numbers.back());
  EXPECT_EQ(last, expected.back());
}

// Compiled patterns are kept for the whole process and reused; the options
// are part of what a pattern is, and more patterns than are kept still
// compile afresh.
TEST(RegexObjectReuse, SamePatternWithOtherOptionsAndManyPatternsInTurn) {
  const Text subject("Ab ab AB\nab");
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 12; ++i) {
      // Ten patterns, each met with both case options over the rounds.
      const Text pattern(("ab|x" + std::to_string(i % 10)).c_str());
      // Parity of i + round flips between rounds, so each pattern is met both case-sensitive and
      // not.
      const bool caseSensitive = (i + round) % 2 == 0;
      RegexObject regex;
      ASSERT_TRUE(regex.create(pattern, subject, caseSensitive));
      // "ab" occurs twice in exact case in "Ab ab AB\nab" and four times ignoring case; the x
      // branch never matches.
      EXPECT_EQ(regex.matchCount(), caseSensitive ? 2 : 4) << pattern.str();
      const bool multiline = (i + round) % 3 == 0;
      ASSERT_TRUE(regex.create(Text("^ab"), subject, true, multiline));
      // Case-sensitive "^ab" fails at the subject start, where "Ab" stands, and only finds the
      // "ab" after the line feed in multiline mode.
      EXPECT_EQ(regex.matchCount(), multiline ? 1 : 0) << i;
    }
  }
}

}  // namespace
}  // namespace kelvora::text
