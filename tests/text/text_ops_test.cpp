// Tests of the Text, Bytes and TextList operations and takeBetween.
//
// GBK bytes are written as escapes. An ASCII byte that follows an escape and
// would read as a hex digit is escaped too ("\xB0\x41" is B0 then 'A').
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#endif

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text/text.h"

namespace kelvora::text {
namespace {

// Shows bytes as escapes so a failing case is readable.
std::string show(std::string_view bytes) {
  // Printable ASCII bytes are copied as they are, and every other byte becomes a four-character
  // escape. The backslash is escaped as well, so the output cannot be misread: 0xB0 shows as \xB0
  // and '\' shows as \x5C.
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // The longest escape, such as \xFF, is four characters plus the terminator, so eight bytes
      // is enough, and snprintf is bounded by the buffer's size anyway.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

// Turns a TextList into plain strings, so EXPECT_EQ can compare whole lists and print both sides
// when they differ.
std::vector<std::string> itemsOf(const TextList& list) {
  std::vector<std::string> items;
  for (const Text& item : list.items()) items.push_back(item.str());
  return items;
}

// --- plain byte cuts -------------------------------------------------------

TEST(TextCuts, LengthLeftRightAndMidCountBytes) {
  // All lengths and positions below count bytes, not characters, and positions are 1-based.
  const Text text("abcdef");
  const Text gbk("\xC4\xE3\xBA\xC3");  // two two-byte characters
  EXPECT_EQ(textLength(text), 6);
  EXPECT_EQ(textLength(Text()), 0);
  EXPECT_EQ(textLength(gbk), 4);

  struct Case {
    const char* name;
    Text result;
    const char* expected;
  };
  // Worked cases: midText(text, 2, 3) takes bytes 2 to 4, giving "bcd", and midText(text, 6, 5)
  // starts on the last byte and gives "f". A start of 0 or below gives an empty result instead of
  // being raised to 1. Counts past the end, including INT_MAX, are cut to the bytes that remain,
  // so the start plus the count must not overflow.
  const Case cases[] = {
      {"left 2", leftText(text, 2), "ab"},
      {"left beyond length", leftText(text, 100), "abcdef"},
      {"left 0", leftText(text, 0), ""},
      {"left negative", leftText(text, -3), ""},
      {"left cuts a character", leftText(gbk, 1), "\xC4"},
      {"left of empty", leftText(Text(), 3), ""},
      {"right 2", rightText(text, 2), "ef"},
      {"right beyond length", rightText(text, 100), "abcdef"},
      {"right INT_MAX", rightText(text, INT_MAX), "abcdef"},
      {"right 0", rightText(text, 0), ""},
      {"right negative", rightText(text, -1), ""},
      {"right cuts a character", rightText(gbk, 3), "\xE3\xBA\xC3"},
      {"mid inside", midText(text, 2, 3), "bcd"},
      {"mid start 1", midText(text, 1, 2), "ab"},
      {"mid start 0 is not moved to 1", midText(text, 0, 3), ""},
      {"mid negative start", midText(text, -2, 10), ""},
      {"mid start at the length", midText(text, 6, 5), "f"},
      {"mid start beyond the length", midText(text, 7, 1), ""},
      {"mid count beyond the end", midText(text, 4, 100), "def"},
      {"mid count INT_MAX", midText(text, 3, INT_MAX), "cdef"},
      {"mid count 0", midText(text, 2, 0), ""},
      {"mid count negative", midText(text, 2, -1), ""},
      {"mid cuts a character", midText(gbk, 2, 2), "\xE3\xBA"},
  };
  // Each case carries its own name, so a failure shows which row broke.
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.str(), c.expected) << c.name;
  }
}

// --- findText --------------------------------------------------------------

struct FindCase {
  // start is a 1-based byte position, and expected is the 1-based position of the match, or -1
  // when there is none.
  const char* text;
  const char* search;
  int start;
  bool ignoreCase;
  int expected;
};

TEST(FindText, PositionsStartsAndEmptySearch) {
  // Example: in "abcabc", "abc" from start 2 scans from the second byte and next matches at byte
  // 4. A start below 1 counts as 1, so -5 gives 1. Start 6 still finds the final "c", but start 7
  // is past the end and gives -1. An empty search gives 1, not the start, whenever the start lies
  // inside a non-empty text.
  const FindCase cases[] = {
      {"abcabc", "abc", 0, false, 1},
      {"abcabc", "bc", 0, false, 2},
      {"abcabc", "abc", 2, false, 4},
      {"abcabc", "abc", 4, false, 4},
      {"abcabc", "abc", 5, false, -1},
      {"abcabc", "c", 6, false, 6},
      {"abcabc", "c", 7, false, -1},
      {"abcabc", "abc", -5, false, 1},
      {"abcabc", "abc", 1, false, 1},
      {"abcabc", "abcabcx", 0, false, -1},
      {"abcabc", "x", 0, false, -1},
      {"", "a", 0, false, -1},
      // An empty search gives 1 for any non-empty region, whatever the start.
      {"abcdef", "", 0, false, 1},
      {"abcdef", "", 5, false, 1},
      {"abcdef", "", 6, false, 1},
      {"abcdef", "", 7, false, -1},
      {"", "", 0, false, -1},
      {"x", "", -4, true, 1},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findText(Text(c.text), Text(c.search), c.start, c.ignoreCase), c.expected)
        << "text " << show(c.text) << " search " << show(c.search) << " start " << c.start;
  }
  // With no start or case arguments, the search begins at the first byte and is case-sensitive, as
  // the "xyZ" row shows.
  EXPECT_EQ(findText(Text("xyz"), Text("z")), 3) << "defaults: from the first byte, exact";
  EXPECT_EQ(findText(Text("xyZ"), Text("z")), -1) << "defaults: from the first byte, exact";
}

TEST(FindText, CaseFoldingIsAsciiOnlyAndReachesSecondBytes) {
  // Only A to Z are folded, by adding 0x20. '[' and '{' also differ by 0x20, as do '@' and '`',
  // but they never match each other. Folding also applies to the second byte of a two-byte
  // character, so 81 61 and 81 41 match when case is ignored.
  const FindCase cases[] = {
      {"Host: x\r\nUser-Agent: y", "USER-AGENT:", 0, true, 10},
      {"Host: x\r\nUser-Agent: y", "USER-AGENT:", 0, false, -1},
      {"Host: x\r\nUSER-AGENT: y", "user-agent:", 0, true, 10},
      {"a[b", "{", 0, true, -1},  // only A-Z fold: '[' is not '{'
      {"@", "`", 0, true, -1},
      {"X{", "x[", 0, true, -1},
      // Full-width A (A3 C1) never matches an ASCII letter.
      {"\xA3\xC1", "A", 0, true, -1},
      {"\xA3\xC1", "a", 0, true, -1},
      {"\xA3\xC1", "\xA3\xE1", 0, true, -1},
      // Second bytes fold too: 81 41 matches 81 61 case-insensitively.
      {"\x81\x61", "\x81\x41", 0, true, 1},
      {"\x81\x61", "\x81\x41", 0, false, -1},
      {"x\x81\x41", "\x81\x61", 0, true, 2},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findText(Text(c.text), Text(c.search), c.start, c.ignoreCase), c.expected)
        << "text " << show(c.text) << " search " << show(c.search) << " ignoreCase " << c.ignoreCase;
  }
}

// A byte of 0x80 or above starts a two-byte character, and the scan jumps over its second byte. In
// "\xB0\xB0\x41" the pair B0 B0 is skipped and the scan lands on 41, at position 3. In
// "x\xB0\xB0\xB0\x41" the pairs are B0 B0 and B0 41, so the 41 is never a start and the result is
// -1. From start 2 in "\xB0\xB0\xB0\x41" the pair B0 B0 at bytes 2 and 3 is skipped, giving 4.
// From start 3 the pair is B0 41, giving -1. 7F is below the range, so it is a single byte.
TEST(FindText, MatchesOnlyWhereTheCharacterScanStops) {
  const FindCase cases[] = {
      // B0 41 is one character; its second byte is no 'A'.
      {"\xB0\x41", "A", 0, false, -1},
      {"\xB0\x41", "a", 0, true, -1},
      {"\xB0\x41\x41", "A", 0, false, 3},
      {"\xB0\xB0\x41", "A", 0, false, 3},
      {"x\xB0\xB0\xB0\x41", "A", 0, false, -1},
      {"\xB0\xB0\xB0\xB0\x41", "A", 0, false, 5},
      {"A\xB0\x41", "A", 2, false, -1},
      // A start on a second byte takes that byte as the first of a character.
      {"\xB0\x41", "A", 2, false, 2},
      {"\xB0\xB0\xB0\x41", "A", 2, false, 4},
      {"\xB0\xB0\xB0\x41", "A", 3, false, -1},
      // A search that straddles two characters is not found.
      {"\xC4\xE3\xBA\xC3", "\xE3\xBA", 0, false, -1},
      {"\xC4\xE3\xBA\xC3", "\xBA\xC3", 0, false, 3},
      {"\xC4\xE3\xBA\xC3", "\xC3", 0, false, -1},
      // A high search byte at a character start.
      {"a\xB0\xB0\xB0", "\xB0", 0, false, 2},
      {"a\xB0\xB0\xB0", "\xB0", 3, false, 3},
      // A lone high byte at the end is reached, and the scan stops after it.
      {"ab\xB0", "\xB0", 0, false, 3},
      {"\xB0\xB0\xB0", "\xB0", 2, false, 2},
      // Both ends of the first-byte range, and the last single byte before it.
      {"\x80\x41\x41", "A", 0, false, 3},
      {"\xFF\x41\x41", "A", 0, false, 3},
      {"\x7F\x41", "A", 0, false, 2},
      {"\x7F\x41", "\x7F", 0, false, 1},
      // Second bytes at the ends of their range: a search for them never stops there.
      {"\xB0\x80\x80", "\x80", 0, false, 3},
      {"\xB0\xFF\xFF", "\xFF", 0, false, 3},
      {"\xB0\x7F", "\x7F", 0, false, -1},
      {"\xB0\x01", "\x01", 0, false, -1},
  };
  // Every row goes through the same call; the message carries the start, because these rows depend
  // on it.
  for (const FindCase& c : cases) {
    EXPECT_EQ(findText(Text(c.text), Text(c.search), c.start, c.ignoreCase), c.expected)
        << "text " << show(c.text) << " search " << show(c.search) << " start " << c.start;
  }
}

// The reverse search has no start argument, so each row's start field goes unused. The scan moves
// forward over character starts and keeps the last match, and matches may overlap. For example,
// "aa" matches "aaa" at 1 and at 2, giving 2. In "\xB0\xB0\xB0\xB0", "\xB0\xB0" matches at the
// starts 1 and 3, giving 3. In "A\x7F\x41" the 41 is a start, giving 3, but in "A\x80\x41" it is a
// second byte, giving 1.
TEST(FindTextReverse, LastMatchWinsAndMatchesOverlap) {
  const FindCase cases[] = {
      {"a:b:c", ":", 0, false, 4},
      {"aaa", "aa", 0, false, 2},
      {"aaaa", "a", 0, false, 4},
      {"abc", "x", 0, false, -1},
      {"abc", "abcd", 0, false, -1},
      {"aXbx", "X", 0, false, 2},
      {"aXbx", "X", 0, true, 4},
      {"\x81\x61\x81\x41", "\x81\x61", 0, true, 3},
      {"\x81\x61\x81\x41", "\x81\x61", 0, false, 1},
      {"\xB0\x41", "A", 0, false, -1},
      {"A\xB0\x41", "A", 0, false, 1},
      {"\xB0\xB0\xB0\xB0", "\xB0\xB0", 0, false, 3},
      {"\xB0\xB0\xB0", "\xB0", 0, false, 3},
      {"A\x80\x41", "A", 0, false, 1},
      {"A\xFF\x41", "A", 0, false, 1},
      {"A\x7F\x41", "A", 0, false, 3},
      {"abc", "", 0, false, 1},
      {"", "", 0, false, -1},
      {"", "a", 0, false, -1},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findTextReverse(Text(c.text), Text(c.search), c.ignoreCase), c.expected)
        << "text " << show(c.text) << " search " << show(c.search) << " ignoreCase " << c.ignoreCase;
  }
}

// --- replaceText and splitText ---------------------------------------------

TEST(ReplaceText, LeftToRightWithoutRescanning) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* expected;
  };
  // Example: in "aaa" with search "aa", the match at byte 1 is replaced and the scan resumes at
  // byte 3, whose "a" is copied, giving "ba". After a match the scan goes on right after the
  // matched bytes, not at the next character start. So in "\xB0\x41\x41", replacing B0 makes the
  // first 41 a start, giving "xAA". When there is no match, a whole character is copied, which
  // keeps a second byte from being matched.
  const Case cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"abcabc", "b", "XYZ", "aXYZcaXYZc"},
      {"ab", "a", "aa", "aab"},     // the replacement is not rescanned
      {"aXa", "a", "", "X"},        // an empty replacement removes
      {"Aa", "a", "b", "Ab"},       // case-sensitive
      {"abc", "", "x", "abc"},      // empty search: unchanged
      {"", "a", "b", ""},           // empty text: unchanged
      {"abc", "abcd", "x", "abc"},  // search longer than the text
      {"abcab", "ab", "-", "-c-"},
      {"\xB0\x41", "A", "z", "\xB0\x41"},
      {"\xB0\x41\x41", "A", "z", "\xB0\x41z"},
      {"\xC4\xE3\xBA\xC3", "\xE3\xBA", "x", "\xC4\xE3\xBA\xC3"},
      {"\xC4\xE3\xBA\xC3", "\xBA\xC3", "x", "\xC4\xE3x"},
      // After a match the scan goes on right after the matched bytes.
      {"\xB0\x41\x41", "\xB0", "x", "xAA"},
      {"a\xB0", "\xB0", "!", "a!"},    // a lone final high byte is reached
      {"ab\xB0", "x", "y", "ab\xB0"},  // and otherwise kept
      {"\x80\x41\x41", "A", "z", "\x80\x41z"},
      {"\xFF\x41\x41", "A", "z", "\xFF\x41z"},
      {"\x7F\x41\x41", "A", "z", "\x7Fzz"},
  };
  // Only the text and the search are printed on failure; the replacement can be read from the
  // table row.
  for (const Case& c : cases) {
    EXPECT_EQ(replaceText(Text(c.text), Text(c.search), Text(c.replacement)).str(), c.expected)
        << "text " << show(c.text) << " search " << show(c.search);
  }
}

TEST(SplitText, EmptyItemsAndCharacterStepping) {
  using Items = std::vector<std::string>;
  struct Case {
    const char* text;
    const char* delimiter;
    Items expected;
  };
  // Worked cases: a leading delimiter gives an empty first item, but a trailing one adds no item,
  // so "a;b;" gives two items and ";" gives one empty item. In "a<<>b" the first '<' starts no
  // match, the next two bytes do, and the result is "a<" and "b". Empty text gives no items, and
  // an empty delimiter gives the whole text. In the header block the last CR LF pair closes an
  // empty item, and nothing is left after it.
  const Case cases[] = {
      {"a;b;", ";", {"a", "b"}},
      {";a", ";", {"", "a"}},
      {"a;;b", ";", {"a", "", "b"}},
      {";", ";", {""}},
      {";;", ";", {"", ""}},
      {"abc", ";", {"abc"}},
      {"", ";", {}},
      {"abc", "", {"abc"}},
      {"", "", {}},
      {"aXbxc", "x", {"aXb", "c"}},  // never case-insensitive
      {"a<>b<>", "<>", {"a", "b"}},
      {"a<<>b", "<>", {"a<", "b"}},
      {"\xB0;x", ";", {"\xB0;x"}},  // B0 3B is one character
      {"\xB0\x41\x41\xB0\x41", "A", {"\xB0\x41", "\xB0\x41"}},
      {"x;\xB0", ";", {"x", "\xB0"}},
      {"\x80;\xFF;\x7F;x", ";", {"\x80;\xFF;\x7F", "x"}},  // 80 3B and FF 3B are characters
      // A header block ending in CR LF CR LF gives its lines and one empty item.
      {"HTTP/1.1 200 OK\r\nServer: t\r\nSet-Cookie: a=1\r\n\r\n",
       "\r\n",
       {"HTTP/1.1 200 OK", "Server: t", "Set-Cookie: a=1", ""}},
  };
  // splitText is always case-sensitive, so no case flag is passed.
  for (const Case& c : cases) {
    EXPECT_EQ(itemsOf(splitText(Text(c.text), Text(c.delimiter))), c.expected)
        << "text " << show(c.text) << " delimiter " << show(c.delimiter);
  }
}

// --- spaces, case, numbers -------------------------------------------------

TEST(Spaces, TrimBothAndRemoveSpaces) {
  // trimmed is what trimBoth should give, and removed is what removeSpaces should give, for the
  // same input.
  struct Case {
    const char* text;
    const char* trimmed;
    const char* removed;
  };
  // Spaces are ' ' and the pair A1 A1, and the pair counts only where the character scan reaches
  // it. In "x\xB0\xA1\xA1\xA1" the pairs are B0 A1 and then A1 A1, so only the last two bytes are
  // trimmed. In "\xB0\xA1\xA1x" the pairs are B0 A1 and A1 x, so nothing counts as a space. Both
  // functions drop a lone final high byte. " \t " trims to the tab alone.
  const Case cases[] = {
      {"  ab c  ", "ab c", "abc"},
      {"\xA1\xA1 x\xA1\xA1y \xA1\xA1", "x\xA1\xA1y", "xy"},
      {"\ta b\r\n", "\ta b\r\n", "\tab\r\n"},  // tab, CR and LF are not spaces
      {" \t ", "\t", "\t"},
      {"   ", "", ""},
      {"\xA1\xA1\xA1\xA1", "", ""},
      {"", "", ""},
      {"abc", "abc", "abc"},
      // A1 A1 counts only as a pair on a character boundary.
      {"\xB0\xA1\xA1"
       "x",
       "\xB0\xA1\xA1"
       "x",
       "\xB0\xA1\xA1"
       "x"},
      {"x\xB0\xA1\xA1\xA1", "x\xB0\xA1", "x\xB0\xA1"},
      {"\xA1\x61", "\xA1\x61", "\xA1\x61"},
      // A lone final high byte is dropped.
      {"ab\xB0", "ab", "ab"},
      {" \xC4\xE3 \xB0", "\xC4\xE3", "\xC4\xE3"},
      {"a\xA1", "a", "a"},
      {"\xB0", "", ""},
      {"  \xB0", "", ""},
      // 80 20 and FF 20 are characters; 7F is a byte of its own.
      {"\x80 \xFF x\x7F ", "\x80 \xFF x\x7F", "\x80 \xFF x\x7F"},
  };
  // Both functions are checked on the same input, so the two scans are shown to agree on where
  // spaces lie.
  for (const Case& c : cases) {
    EXPECT_EQ(trimBoth(Text(c.text)).str(), c.trimmed) << "text " << show(c.text);
    EXPECT_EQ(removeSpaces(Text(c.text)).str(), c.removed) << "text " << show(c.text);
  }
}

TEST(ToLower, FoldsAsciiLettersOutsideTwoByteCharacters) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Only bytes at a single-byte character start are lowered. In "\xB0\x41\x42" the pair B0 41
  // stays, and the 42 after it becomes 62. In the last row, 80 41 and FF 42 are pairs, while 7F
  // stands alone, so the 43 after it is lowered.
  const Case cases[] = {
      {"ABC xyz @[`{", "abc xyz @[`{"},
      {"Content-TYPE", "content-type"},
      {"\x81\x41", "\x81\x41"},  // a second byte stays
      {"\xA3\xC1", "\xA3\xC1"},  // a full-width letter stays
      {"\xB0\x41\x42", "\xB0\x41\x62"},
      {"Z\xB0", "z\xB0"},
      {"\x80\x41\xFF\x42\x7F\x43", "\x80\x41\xFF\x42\x7F\x63"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLower(Text(c.text)).str(), c.expected) << "text " << show(c.text);
  }
}

TEST(ToInt, DecimalWithFullWidthFormsAndWrapAround) {
  struct Case {
    const char* text;
    int expected;
  };
  // Leading whitespace is skipped, meaning the C whitespace bytes and A1 A1 pairs. One optional
  // sign is allowed, and then decimal digits are read until any other byte, so "+-5" gives 0 and
  // "0x1F" stops at the x. The value wraps modulo 2^32. "2147483648" is 2^31, which becomes
  // INT_MIN. "4294967297" is 2^32 + 1, which becomes 1, and its negative gives -1.
  const Case cases[] = {
      {" 8080", 8080},
      {"+80", 80},
      {"-1", -1},
      {"80abc", 80},
      {"0x1F", 0},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-5", 0},
      {"\t\n\v\f\r 42", 42},
      {"4 2", 4},
      {"007", 7},
      {"\xA3\xB8\xA3\xB0", 80},           // full-width 8 0
      {"\xA3\xAD\xA3\xB1\xA3\xB2", -12},  // full-width minus 1 2
      {"\xA3\xAB\x37", 7},                // full-width plus
      {"\xA1\xA1\xA1\xA1\x35", 5},        // ideographic spaces
      {"1\xA1\xA1\x32", 1},
      {"\xA1\xAB\x35", 0},   // tilde
      {"3\xA1\xEE\x34", 3},  // asterisk
      {"\xB0\xB8\x35", 0},   // other characters stop the number
      {"12\xA3", 12},        // incomplete final character
      {"2147483647", 2147483647},
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967297", -1},
      {"99999999999999999999", 1661992959},  // 10^20 - 1 modulo 2^32
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toInt(Text(c.text)), c.expected) << "text " << show(c.text);
  }
}

// --- small constructors and conversions ------------------------------------

TEST(SmallTexts, CharFromCodeBlankConcatAndCompare) {
  // Code 0 gives an empty text, not one zero byte, while any other code gives exactly one byte,
  // including high bytes such as 0xB0.
  EXPECT_TRUE(charFromCode(0).empty());
  EXPECT_EQ(charFromCode('"').str(), "\"");
  EXPECT_EQ(charFromCode(0xB0).str(), "\xB0");

  // A count of zero or below gives an empty text, and a positive count gives that many space
  // bytes.
  EXPECT_TRUE(blankText(0).empty());
  EXPECT_TRUE(blankText(-2).empty());
  EXPECT_EQ(blankText(3).str(), "   ");

  // concatText takes any number of parts and accepts string literals as well as Text. Empty parts
  // add nothing.
  EXPECT_TRUE(concatText(Text(), Text(""), Text()).empty());
  EXPECT_EQ(concatText(Text("ab"), Text(), "c", Text("\xC4\xE3")).str(), "abc\xC4\xE3");

  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Bytes compare as unsigned values, so 0xB0 sorts after 'a', 'A' (0x41) sorts before 'a' (0x61),
  // and a proper prefix sorts first.
  const Case cases[] = {
      {"", "", 0},       {"abc", "abc", 0}, {"A", "a", -1}, {"a", "A", 1},
      {"ab", "abc", -1}, {"abc", "ab", 1},  {"", "a", -1},  {"\xB0", "a", 1},  // bytes compare unsigned
      {"a", "\xB0", -1},
  };
  for (const Case& c : cases) {
    const int result = compareText(Text(c.a), Text(c.b));
    // Only the sign of compareText's result is tested; (result > 0) - (result < 0) turns any
    // result into -1, 0 or 1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << show(c.a) << " vs " << show(c.b);
  }
  // A Text built from a null char pointer compares equal to an empty Text.
  EXPECT_EQ(compareText(Text(static_cast<const char*>(nullptr)), Text("")), 0) << "absent equals empty";
}

TEST(SmallTexts, ToTextStopsAtZeroAndToBytesKeepsEveryByte) {
  using namespace std::string_view_literals;
  // toText keeps only the bytes before the first zero byte, so "\0ab" gives an empty text, while
  // toBytes keeps every byte.
  const Bytes withZero("a\0b"sv);
  EXPECT_EQ(toText(withZero).str(), "a");
  EXPECT_EQ(toText(Bytes("\0ab"sv)).str(), "");
  EXPECT_EQ(toText(Bytes("abc"sv)).str(), "abc");
  EXPECT_EQ(bytesLength(withZero), 3) << "the source is left unchanged";

  // The overloads that take an rvalue give the same bytes as the copying ones, with or without a
  // zero byte.
  Bytes moved("xy\0z"sv);
  EXPECT_EQ(toText(std::move(moved)).str(), "xy");
  Bytes movedWhole("\xC4\xE3"sv);
  EXPECT_EQ(toText(std::move(movedWhole)).str(), "\xC4\xE3");

  const Text text("hello");
  EXPECT_EQ(toText(text).str(), "hello");
  EXPECT_EQ(toBytes(text).str(), "hello");
  EXPECT_EQ(bytesLength(toBytes(text)), 5);
  EXPECT_TRUE(toBytes(Text()).empty());
  Text movedText("\xB0\x41");
  EXPECT_EQ(toBytes(std::move(movedText)).str(), "\xB0\x41");
}

// --- Bytes and numbers ------------------------------------------------------

TEST(BytesOps, LengthLeftFindBlankConcatCompare) {
  using namespace std::string_view_literals;
  // Bytes count every byte, including the embedded zero, so the length is 5 and leftBytes(data, 3)
  // ends with that zero.
  const Bytes data("ab\0cd"sv);
  EXPECT_EQ(bytesLength(data), 5);
  EXPECT_EQ(bytesLength(Bytes()), 0);
  EXPECT_EQ(leftBytes(data, 3).str(), "ab\0"sv);
  EXPECT_EQ(leftBytes(data, 50).str(), "ab\0cd"sv);
  EXPECT_TRUE(leftBytes(data, 0).empty());
  EXPECT_TRUE(leftBytes(data, -1).empty());

  struct FindCase {
    std::string_view data;
    std::string_view search;
    int expected;
  };
  // findBytes compares byte by byte with no character stepping, so the 41 after B0 is found at 2.
  // Unlike findText, an empty search gives -1, and letter case always matters.
  const FindCase finds[] = {
      {"\xB0\x41"sv, "A"sv, 2},  // no character stepping
      {"ab\0cd"sv, "\0c"sv, 3}, {"abcabc"sv, "bc"sv, 2}, {"abc"sv, ""sv, -1}, {"abc"sv, "abcd"sv, -1},
      {""sv, "a"sv, -1},        {"aA"sv, "a"sv, 1},      {"xA"sv, "a"sv, -1},  // exact
  };
  for (const FindCase& c : finds) {
    EXPECT_EQ(findBytes(Bytes(c.data), Bytes(c.search)), c.expected)
        << "data " << show(c.data) << " search " << show(c.search);
  }

  // blankBytes fills with zero bytes, not spaces, and like blankText gives nothing for counts of
  // zero or below.
  EXPECT_TRUE(blankBytes(0).empty());
  EXPECT_TRUE(blankBytes(-4).empty());
  EXPECT_EQ(blankBytes(3).str(), "\0\0\0"sv);

  EXPECT_TRUE(concatBytes(Bytes(), Bytes()).empty());
  EXPECT_EQ(concatBytes(Bytes("a\0"sv), Bytes(), Bytes("b"sv)).str(), "a\0b"sv);

  // compareBytes returns whether the two values are equal, not an order. Length counts, so "a" and
  // "a\0" differ.
  EXPECT_TRUE(compareBytes(Bytes(), Bytes(""sv)));
  EXPECT_TRUE(compareBytes(Bytes("a\0b"sv), Bytes("a\0b"sv)));
  EXPECT_FALSE(compareBytes(Bytes("a\0b"sv), Bytes("a\0c"sv)));
  EXPECT_FALSE(compareBytes(Bytes("a"sv), Bytes("a\0"sv)));

  // bitOr takes two or more ints and ORs them all, so the sign bit of INT_MIN survives.
  EXPECT_EQ(bitOr(1, 2), 3);
  EXPECT_EQ(bitOr(0x10, 0x01, 0x11, 0x100), 0x111);
  EXPECT_EQ(bitOr(INT_MIN, 1), INT_MIN | 1);
}

// --- lists -----------------------------------------------------------------

TEST(Lists, AppendSizeAndItemCopy) {
  // listAppend stores a copy, so changing `first` afterwards leaves the item as it was. listItem
  // counts from 1.
  TextList list;
  EXPECT_EQ(listSize(list), 0);
  Text first("one");
  listAppend(list, first);
  first = Text("changed");
  listAppend(list, Text("two"));
  EXPECT_EQ(listSize(list), 2);
  EXPECT_EQ(listItem(list, 1).str(), "one") << "the list holds a copy";
  EXPECT_EQ(listItem(list, 2).str(), "two");
}

TEST(ListsDeathTest, IndexOutOfRangeEndsTheProcess) {
  // An index outside 1 to listSize makes listItem end the process, and EXPECT_DEATH matches its
  // message as a regular expression. Index 0 is rejected too, which confirms the 1-based range.
  const TextList list{Text("a"), Text("b")};
  EXPECT_DEATH(listItem(list, 0), "fatal error: list index 0 out of range");
  EXPECT_DEATH(listItem(list, 3), "fatal error: list index 3 out of range");
  EXPECT_DEATH(listItem(list, -1), "fatal error: list index -1 out of range");
  EXPECT_DEATH(listItem(TextList(), 1), "fatal error: list index 1 out of range");
}

// --- writeFile -------------------------------------------------------------

class WriteFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place and creates a fresh directory, so each test gets its own
  // folder. A failed ASSERT here stops the test before it runs.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "kelvora_write_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The error_code overload of remove_all reports failures without throwing. dir_ stays empty when
  // SetUp failed, so nothing is removed then.
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const char* name) const { return dir_ + "/" + name; }

  // The file is read in binary mode, so CR LF pairs and zero bytes come back unchanged.
  static std::string readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

TEST_F(WriteFileTest, CreatesAndWritesThePartsInOrder) {
  using namespace std::string_view_literals;
  const std::string file = path("list.txt");
  // After the path, writeFile takes any number of Bytes parts and writes them in order. An empty
  // part adds nothing, and the zero byte in "a\0b" is written.
  ASSERT_TRUE(writeFile(Text(file), Bytes("filename="sv), Bytes(), Bytes("a\0b"sv), Bytes("\r\n"sv)));
  EXPECT_EQ(readAll(file), "filename=a\0b\r\n"sv);

  ASSERT_TRUE(writeFile(Text(path("empty.txt")), Bytes()));
  // stat succeeding proves the file exists, and its size shows nothing was written.
  struct stat info {};
  ASSERT_EQ(::stat(path("empty.txt").c_str(), &info), 0) << "an empty write still creates the file";
  EXPECT_EQ(info.st_size, 0);
}

TEST_F(WriteFileTest, TruncatesALongerExistingFile) {
  // The file starts with 1000 bytes, so reading back exactly "new" proves writeFile truncates
  // instead of writing over the start of the file.
  const std::string file = path("old.txt");
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(1000, 'x');
  }
  ASSERT_TRUE(writeFile(Text(file), Bytes("new")));
  EXPECT_EQ(readAll(file), "new");
}

TEST_F(WriteFileTest, FailuresGiveFalse) {
  // Each row fails at a different point: an empty path, a parent folder that does not exist, and a
  // path that names a directory. /dev/full accepts an open for writing but fails every write, and
  // the row is skipped where that device is not writable.
  EXPECT_FALSE(writeFile(Text(), Bytes("x")));
  EXPECT_FALSE(writeFile(Text(path("missing/dir/file.txt")), Bytes("x")));
  EXPECT_FALSE(writeFile(Text(dir_), Bytes("x"))) << "a directory cannot be opened for writing";
  // A device that refuses every write: opening works, writing fails.
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(writeFile(Text("/dev/full"), Bytes("x")));
  }
}

#ifdef _WIN32
TEST_F(WriteFileTest, FileHeldWithoutSharingGivesFalse) {
  // CreateFileA with a share mode of 0 denies every other open while `held` is in use, so
  // writeFile cannot open the file. The old content must still be there afterwards.
  const std::string file = path("held.txt");
  ASSERT_TRUE(writeFile(Text(file), Bytes("old")));
  // Another handle holds the file and shares it with nobody.
  const HANDLE held =
      ::CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(writeFile(Text(file), Bytes("x")));
  ::CloseHandle(held);
  EXPECT_EQ(readAll(file), "old");
}
#else
// Writes `bytes` to `file` as a user that permissions bind: in this process
// when it is not the super-user, else in a child process that first becomes
// the unprivileged user "nobody". Nothing when that user cannot be had.
std::optional<bool> writeFileUnprivileged(const std::string& file) {
  // A process that is not the super-user is already bound by permissions, so the write runs here
  // directly.
  if (::geteuid() != 0) return writeFile(Text(file), Bytes("x"));
  // The test cannot run its check without a user named nobody, or when that user has uid 0,
  // because permissions would not bind it.
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The fork keeps the test process's own privileges unchanged. The child reports through its exit
  // status: 1 if the file was written, 0 if the write failed, and 2 if it could not drop
  // privileges. _exit skips the at-exit handlers, so the child does not run the test framework's
  // shutdown.
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // Groups first, then the group, then the user: once the user is dropped
    // the rest could no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() == 0) {
      ::_exit(2);
    }
    ::_exit(writeFile(Text(file), Bytes("x")) ? 1 : 0);
  }
  int status = 0;
  // Exit status 2, or a child that did not exit normally, means the check could not be made. That
  // becomes std::nullopt, which skips the test instead of failing it.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) {
    return std::nullopt;
  }
  return WEXITSTATUS(status) == 1;
}

TEST_F(WriteFileTest, UnwritableDirectoryGivesFalse) {
  // The test's folder may be entered by anyone; of the two folders in it,
  // only "open" may be written by anyone.
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  struct Row {
    const char* folder;
    mode_t mode;
    bool written;
  };
  // Mode 0555 has no write bit, so creating file.txt must fail. Mode 0777 lets any user create it.
  const Row rows[] = {{"locked", 0555, false}, {"open", 0777, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    const std::string folder = path(row.folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);  // whatever the umask
    const std::string file = folder + "/file.txt";
    const std::optional<bool> written = writeFileUnprivileged(file);
    // GTEST_SKIP ends the test at once, so the remaining rows are not run.
    if (!written) GTEST_SKIP() << "running as the super-user, and no unprivileged user could be had";
    EXPECT_EQ(*written, row.written);
    // Besides the return value, the file must exist exactly when the write was reported to
    // succeed.
    EXPECT_EQ(::access(file.c_str(), F_OK) == 0, row.written);
    ::chmod(folder.c_str(), 0700);
  }
}
#endif

// --- takeBetween -----------------------------------------------------------

TEST(TakeBetween, MarkersCaseAndQuoteMarker) {
  // kQuoteMarker must equal the byte string used inside the markers below. Wherever a marker holds
  // it, it matches a double quote in the text, as the "quote markers" rows show.
  const std::string quoteMarker = kQuoteMarker;
  EXPECT_EQ(quoteMarker, "#\xD2\xFD\xBA\xC5");

  struct Case {
    const char* name;
    Text result;
    const char* expected;
  };
  // Markers match regardless of case unless the fifth argument is true. The end marker is searched
  // only after the end of the start marker, so in "b]a[x]y" the first ']' is ignored, and in
  // "<a>b>" the '>' inside "<a>" is not used. A missing marker or an empty end marker gives an
  // empty result, while an empty start marker takes the text from its beginning. With a start
  // position of 3 in "[1][2]", the first '[' found is at byte 4, giving "2".
  const Case cases[] = {
      {"case-insensitive by default", takeBetween(Text("xAByzCD"), Text("ab"), Text("cd")), "yz"},
      {"case-sensitive flag", takeBetween(Text("xAByzCD"), Text("ab"), Text("cd"), 0, true), ""},
      {"case-sensitive match", takeBetween(Text("xAByzCD"), Text("AB"), Text("CD"), 0, true), "yz"},
      {"status 301", takeBetween(Text("HTTP/1.1 301 Moved Permanently"), Text("HTTP/1.1 "), Text(" Moved")),
       "301"},
      {"status 302", takeBetween(Text("HTTP/1.1 302 Found"), Text("HTTP/1.1 "), Text(" Moved")), ""},
      {"end marker right after start", takeBetween(Text("a[]b"), Text("["), Text("]")), ""},
      {"missing start marker", takeBetween(Text("a]b"), Text("["), Text("]")), ""},
      {"missing end marker", takeBetween(Text("a[b"), Text("["), Text("]")), ""},
      {"empty end marker", takeBetween(Text("a[bc"), Text("["), Text()), ""},
      {"empty end marker at start", takeBetween(Text("abc"), Text(""), Text("")), ""},
      {"empty start marker", takeBetween(Text("abc"), Text(), Text("c")), "ab"},
      {"end marker before start is skipped", takeBetween(Text("b]a[x]y"), Text("["), Text("]")), "x"},
      {"end marker inside start marker", takeBetween(Text("<a>b>"), Text("<a>"), Text(">")), "b"},
      {"start position", takeBetween(Text("[1][2]"), Text("["), Text("]"), 3), "2"},
      {"start position beyond", takeBetween(Text("[1][2]"), Text("["), Text("]"), 7), ""},
      {"cookie", takeBetween(Text("Set-Cookie: sid=42; path=/"), Text("Set-Cookie:"), Text(";")), " sid=42"},
      {"address host", takeBetween(Text("http://host:81/p"), Text("://"), Text("/")), "host:81"},
      {"quote markers", takeBetween(Text("k=\"v\";"), Text("=#\xD2\xFD\xBA\xC5"), Text("#\xD2\xFD\xBA\xC5")),
       "v"},
      {"quote marker inside a longer marker",
       takeBetween(Text("<a href=\"x.htm\">"), Text("HREF=#\xD2\xFD\xBA\xC5"), Text("#\xD2\xFD\xBA\xC5>")),
       "x.htm"},
      {"two-byte characters", takeBetween(Text("\xC4\xE3[\xBA\xC3]"), Text("["), Text("]")), "\xBA\xC3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.str(), c.expected) << c.name;
  }
}

// --- comparison with a direct character scan ------------------------------

// The scan exactly as described: test the reached position, then step one
// byte, or two from a byte of 0x80 or above; a lone final high byte ends it.
std::size_t nextStep(const std::string& s, std::size_t p) {
  // A high byte takes its next byte with it. When the high byte is last, the step jumps to the
  // end, so that byte is still tested but the loop stops after it.
  if (static_cast<unsigned char>(s[p]) >= 0x80) return p + 1 < s.size() ? p + 2 : s.size();
  return p + 1;
}

bool equalAt(const std::string& s, std::size_t p, const std::string& search, bool ignoreCase) {
  // Callers keep p below s.size(), so the subtraction cannot wrap, and a search running past the
  // end is simply no match.
  if (s.size() - p < search.size()) return false;
  for (std::size_t i = 0; i < search.size(); ++i) {
    auto a = static_cast<unsigned char>(s[p + i]);
    auto b = static_cast<unsigned char>(search[i]);
    if (ignoreCase) {
      // Only A to Z are folded, by adding 0x20, the same rule the case-folding tests check.
      if (a >= 'A' && a <= 'Z') a += 0x20;
      if (b >= 'A' && b <= 'Z') b += 0x20;
    }
    if (a != b) return false;
  }
  return true;
}

int referenceFind(const std::string& s, const std::string& search, int start, bool ignoreCase) {
  // start is 1-based: 1 or below means offset 0, and start 3 means offset 2.
  const std::size_t offset = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
  // This check comes before the empty-search one, so an empty text or a start past the end gives
  // -1 even for an empty search.
  if (offset >= s.size()) return -1;
  if (search.empty()) return 1;
  for (std::size_t p = offset; p < s.size(); p = nextStep(s, p)) {
    if (equalAt(s, p, search, ignoreCase)) return static_cast<int>(p + 1);
  }
  return -1;
}

// The scan runs forward over the same character starts as referenceFind and keeps the last match,
// so overlapping matches count.
int referenceFindReverse(const std::string& s, const std::string& search, bool ignoreCase) {
  if (s.empty()) return -1;
  if (search.empty()) return 1;
  int last = -1;
  for (std::size_t p = 0; p < s.size(); p = nextStep(s, p)) {
    if (equalAt(s, p, search, ignoreCase)) last = static_cast<int>(p + 1);
  }
  return last;
}

// After a match, p moves past the matched bytes, not to the next character start. A non-match
// copies one whole character, so the copied bytes always equal s with each match swapped out.
std::string referenceReplace(const std::string& s, const std::string& search, const std::string& with) {
  if (s.empty() || search.empty()) return s;
  std::string out;
  std::size_t p = 0;
  while (p < s.size()) {
    if (equalAt(s, p, search, false)) {
      out += with;
      p += search.size();
    } else {
      const std::size_t next = nextStep(s, p);
      out.append(s, p, next - p);
      p = next;
    }
  }
  return out;
}

// A trailing piece is added only when it is non-empty, which is why a trailing delimiter adds no
// empty item.
std::vector<std::string> referenceSplit(const std::string& s, const std::string& delimiter) {
  if (s.empty()) return {};
  if (delimiter.empty()) return {s};
  std::vector<std::string> items;
  std::size_t itemStart = 0;
  std::size_t p = 0;
  while (p < s.size()) {
    if (equalAt(s, p, delimiter, false)) {
      items.push_back(s.substr(itemStart, p - itemStart));
      p += delimiter.size();
      itemStart = p;
    } else {
      p = nextStep(s, p);
    }
  }
  if (itemStart < s.size()) items.push_back(s.substr(itemStart));
  return items;
}

TEST(CharacterScan, SearchesAgreeWithADirectScanOnRandomTexts) {
  // Few distinct bytes in each alphabet, so matches, high-byte runs and
  // folded letters are common. The later ones hold both ends of the first-byte
  // range (80, FF), the last single byte before it (7F), and the bytes next
  // to the folded letters ('@' '[' '`' '{').
  for (const std::string alphabet : {"aAb;\x81\xB0\xA1", "aA;\x7F\x80\xFF", "aAZz@[`{\x80\xFF"}) {
    SCOPED_TRACE("alphabet " + show(alphabet));
    // The seed is fixed and reset for each alphabet, so every run sees the same texts and a
    // failure can be repeated.
    std::mt19937 random(20240611);
    auto randomText = [&](std::size_t maxLength) {
      // The length is drawn first, from 0 to maxLength, and each byte is then drawn from the
      // alphabet, so empty texts and empty searches occur too.
      std::string s(std::uniform_int_distribution<std::size_t>(0, maxLength)(random), 'a');
      for (char& c : s)
        c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
      return s;
    };
    for (int round = 0; round < 20000; ++round) {
      const std::string s = randomText(14);
      const std::string search = randomText(3);
      const std::string with = randomText(2);
      // Starts range from -1 to size + 1, which covers starts below 1, on the last byte and past
      // the end.
      const int start = std::uniform_int_distribution<int>(-1, static_cast<int>(s.size()) + 1)(random);
      // Every other round ignores case, so both comparison modes are checked against the
      // reference.
      const bool ignoreCase = (round % 2) == 0;
      const Text text(s);
      SCOPED_TRACE("text " + show(s) + " search " + show(search) + " start " + std::to_string(start));
      // ASSERT stops the round at the first disagreement, and the traces give the alphabet, the
      // text, the search and the start.
      ASSERT_EQ(findText(text, Text(search), start, ignoreCase), referenceFind(s, search, start, ignoreCase));
      ASSERT_EQ(findTextReverse(text, Text(search), ignoreCase), referenceFindReverse(s, search, ignoreCase));
      ASSERT_EQ(replaceText(text, Text(search), Text(with)).str(), referenceReplace(s, search, with));
      ASSERT_EQ(itemsOf(splitText(text, Text(search))), referenceSplit(s, search));
    }
  }
}

TEST(CharacterScan, LongInputsGiveTheRightResults) {
  // Long runs of two-byte characters with candidates on second bytes.
  const std::size_t n = 200000;
  // The text is n copies of B0 41 followed by one "A", so every 41 is a second byte and only the
  // final byte, at 2n + 1, can match.
  std::string pairs;
  for (std::size_t i = 0; i < n; ++i) pairs += "\xB0\x41";
  const Text text(pairs + "A");
  EXPECT_EQ(findText(text, Text("A")), static_cast<int>(2 * n + 1));
  EXPECT_EQ(findTextReverse(text, Text("a"), true), static_cast<int>(2 * n + 1));
  // Only the final A is replaced. Splitting gives one item because the delimiter is the last byte,
  // which leaves no trailing item.
  EXPECT_EQ(replaceText(text, Text("A"), Text("z")).str(), pairs + "z");
  EXPECT_EQ(listSize(splitText(text, Text("A"))), 1);

  // In 2n 'a' bytes, the last start of "aa" is 2n - 1. Splitting on "a" gives 2n empty items,
  // because each delimiter closes an empty item and nothing follows the last one.
  const Text letters(std::string(2 * n, 'a'));
  EXPECT_EQ(findTextReverse(letters, Text("aa")), static_cast<int>(2 * n - 1));
  std::string doubled;
  for (std::size_t i = 0; i < 2 * n; ++i) doubled += "bc";
  EXPECT_EQ(replaceText(letters, Text("a"), Text("bc")).str(), doubled);
  EXPECT_EQ(listSize(splitText(letters, Text("a"))), static_cast<int>(2 * n));
  EXPECT_EQ(removeSpaces(Text(std::string(n, ' ') + "x" + std::string(n, ' '))).str(), "x");
}

}  // namespace
}  // namespace kelvora::text
