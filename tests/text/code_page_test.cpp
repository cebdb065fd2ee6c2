#include "text/code_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelvora::text {
namespace {

using ::testing::ElementsAre;

struct Utf8ToGbkCase {
  const char* name;
  std::string utf8;
  std::string gbk;
};

class Utf8ToGbk : public ::testing::TestWithParam<Utf8ToGbkCase> {};

TEST_P(Utf8ToGbk, Converts) {
  const Utf8ToGbkCase& c = GetParam();
  EXPECT_EQ(utf8ToGbkString(c.utf8), c.gbk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToGbk,
    ::testing::Values(
        Utf8ToGbkCase{"Chinese", "中文", "\xD6\xD0\xCE\xC4"},
        Utf8ToGbkCase{"Ascii", "GET /a?b=c&d HTTP/1.1\r\n\t~", "GET /a?b=c&d HTTP/1.1\r\n\t~"},
        Utf8ToGbkCase{"Empty", "", ""},
        Utf8ToGbkCase{"EmbeddedZero", std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
        Utf8ToGbkCase{"LoneContinuation", "a\x80z", "a?z"},
        Utf8ToGbkCase{"TruncatedAtEnd", "a\xE4\xB8", "a?"},
        Utf8ToGbkCase{"TruncatedBeforeAscii", "\xE4\xB8z", "?z"}, Utf8ToGbkCase{"Overlong", "\xC0\xAF", "??"},
        Utf8ToGbkCase{"EncodedSurrogate", "\xED\xA0\x80", "???"},
        Utf8ToGbkCase{"Emoji", "x\xF0\x9F\x98\x80y", "x?y"}, Utf8ToGbkCase{"Thai", "\xE0\xB8\x81", "?"},
        Utf8ToGbkCase{"Euro", "\xE2\x82\xAC", "\x80"},
        Utf8ToGbkCase{"PrecomposedAcute", "\xC3\xA9", "\xA8\xA6"},
        Utf8ToGbkCase{"BasePlusCombiningAcute", "e\xCC\x81", "\xA8\xA6"},
        Utf8ToGbkCase{"CombiningInsideChinese", "中e\xCC\x81文", "\xD6\xD0\xA8\xA6\xCE\xC4"},
        Utf8ToGbkCase{"BasePlusCaron", "a\xCC\x8C", "\xA8\xA3"},
        Utf8ToGbkCase{"BasePlusDiaeresisAndMacron", "u\xCC\x88\xCC\x84", "\xA8\xB5"},
        // Composed, but GBK lacks the letter: one "?" for the whole sequence.
        Utf8ToGbkCase{"ComposedButUnmappable", "a\xCC\x83", "?"},
        Utf8ToGbkCase{"CapitalComposedButUnmappable", "E\xCC\x81", "?"},
        // A mark with nothing to compose with stays a character of its own.
        Utf8ToGbkCase{"MarkAlone", "\xCC\x81z", "?z"},
        Utf8ToGbkCase{"MarkAfterChinese", "中\xCC\x81", "\xD6\xD0?"},
        // Characters that full canonical normalisation would rewrite on their
        // own are left as they are: U+F900 is not U+8C48 (D8 4D), U+2126 OHM
        // SIGN is not Greek omega (A6 B8), U+037E is not a semicolon.
        Utf8ToGbkCase{"CompatibilityIdeograph", "\xEF\xA4\x80", "?"},
        Utf8ToGbkCase{"CompatibilityIdeographBeforeMark", "\xEF\xA4\x80\xCC\x81", "??"},
        Utf8ToGbkCase{"OhmSign", "\xE2\x84\xA6", "?"}, Utf8ToGbkCase{"GreekQuestionMark", "\xCD\xBE", "?"},
        // Invisible characters GBK lacks are not dropped: each becomes "?".
        Utf8ToGbkCase{"SoftHyphen",
                      "a\xC2\xAD"
                      "b",
                      "a?b"},
        Utf8ToGbkCase{"ZeroWidthSpaceAndJoiner", "\xE2\x80\x8B\xE2\x80\x8D", "??"},
        Utf8ToGbkCase{"ByteOrderMarkInside", "x\xEF\xBB\xBFy", "x?y"}),
    [](const ::testing::TestParamInfo<Utf8ToGbkCase>& info) { return std::string(info.param.name); });

// GBK codes and the characters of code page 936 they stand for, both ways.
struct GbkPairCase {
  const char* name;
  std::string gbk;
  char16_t unit;
};

class GbkPair : public ::testing::TestWithParam<GbkPairCase> {};

TEST_P(GbkPair, RoundTrips) {
  const GbkPairCase& c = GetParam();
  EXPECT_EQ(gbkToUtf16(c.gbk), std::u16string(1, c.unit));
  EXPECT_EQ(utf16ToGbk(std::u16string(1, c.unit)), c.gbk);
}

INSTANTIATE_TEST_SUITE_P(Cases, GbkPair,
                         ::testing::Values(GbkPairCase{"Zhong", "\xD6\xD0", u'\u4E2D'},
                                           GbkPairCase{"Euro", "\x80", u'\u20AC'},
                                           GbkPairCase{"ByteFF", "\xFF", u'\uF8F5'},
                                           GbkPairCase{"MiddleDot", "\xA1\xA4", u'\u00B7'},
                                           GbkPairCase{"EmDash", "\xA1\xAA", u'\u2014'},
                                           GbkPairCase{"HorizontalBar", "\xA8\x44", u'\u2015'},
                                           GbkPairCase{"IdeographicSpace", "\xA1\xA1", u'\u3000'},
                                           GbkPairCase{"CompatibilityIdeographInGbk", "\xFE\x40", u'\uFA0C'},
                                           GbkPairCase{"UserAreaAAA1", "\xAA\xA1", u'\uE000'},
                                           GbkPairCase{"UserAreaF8A1", "\xF8\xA1", u'\uE234'},
                                           GbkPairCase{"UserAreaA140", "\xA1\x40", u'\uE4C6'}),
                         [](const ::testing::TestParamInfo<GbkPairCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(GbkToUtf16, ReportsTheSourceByteOfEveryUnit) {
  // 中 a 文 b, then a lead byte with a trail it cannot take, then one at the end.
  const std::string gbk =
      "\xD6\xD0"
      "a"
      "\xCE\xC4"
      "b"
      "\x81 "
      "\x81";
  std::vector<std::int32_t> offsets;
  const std::u16string units = gbkToUtf16(gbk, &offsets);
  EXPECT_EQ(units, u"\u4E2Da\u6587b\uFFFD \uFFFD");
  EXPECT_THAT(offsets, ElementsAre(0, 2, 3, 5, 6, 7, 8));
}

// Every GBK character, malformed or not, decodes to one unit that is never a
// surrogate: match positions kept as byte offsets depend on it.
TEST(GbkToUtf16, EveryCharacterIsOneUnitAndNoSurrogate) {
  std::size_t wrong = 0;
  for (unsigned first = 0; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      const std::string gbk{static_cast<char>(first), static_cast<char>(second), 'z'};
      std::vector<std::int32_t> offsets;
      const std::u16string units = gbkToUtf16(gbk, &offsets);
      bool fine = units.size() == offsets.size();
      for (std::size_t i = 0; fine && i < units.size(); ++i) {
        fine = (units[i] & 0xF800) != 0xD800 && (i == 0 || offsets[i] > offsets[i - 1]);
      }
      if (!fine && ++wrong <= 3) ADD_FAILURE() << std::hex << first << " " << second;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// `gbk` converted piece by piece with appendGbkAsUtf16, each piece ending
// after a byte below 0x80 (as RegexObject cuts them).
struct Pieces {
  std::u16string units = u"x";
  std::vector<std::uint32_t> offsets{99};
  RoundTripMarks marks;
};
Pieces convertInPieces(const std::string& gbk, std::size_t textSize, std::mt19937& random) {
  Pieces out;
  out.marks.reset(gbk.size());
  std::size_t from = 0;
  while (from < gbk.size()) {
    std::size_t end = std::min(gbk.size(), from + 1 + random() % 40);
    while (end < gbk.size() && static_cast<unsigned char>(gbk[end - 1]) >= 0x80) ++end;
    appendGbkAsUtf16(std::string_view(gbk).substr(from, end - from), static_cast<std::uint32_t>(from),
                     textSize, out.units, out.offsets, out.marks);
    from = end;
  }
  return out;
}

std::string throughUtf16(std::string_view gbk) {
  Storage out;
  appendGbkThroughUtf16(gbk, out);
  return std::string(out.data(), out.size());
}

// A text converted piece by piece gives the units of the whole and the byte
// offset of each, and every stretch of whole characters it leaves unmarked
// reads back as its own bytes. The small text size leaves the conversion to
// the means of small texts, the large one lets it take its fastest.
TEST(AppendGbkAsUtf16, PiecesGiveTheWholeTextsUnitsOffsetsAndWhatReadsBack) {
  const std::string pieces[] = {"\xD6\xD0", "a",    "\x81", "\x81 ",    "\xFE\x7F",
                                "\x80",     "\xFF", "\r\n", "\xA1\xA1z"};
  std::mt19937 random(7);
  for (const std::size_t textSize : {std::size_t{0}, std::size_t{8} << 20}) {
    std::string gbk;
    // Stretches of one piece repeated, so that some of the text's 64-byte
    // spans hold only characters that read back and others none.
    while (gbk.size() < 5000) {
      const std::string& piece = pieces[random() % std::size(pieces)];
      for (std::size_t n = random() % 40; n > 0; --n) gbk += piece;
    }
    std::vector<std::int32_t> expected;
    const std::u16string whole = gbkToUtf16(gbk, &expected);
    const Pieces got = convertInPieces(gbk, textSize, random);
    EXPECT_EQ(got.units, u"x" + whole);
    ASSERT_EQ(got.offsets.size(), expected.size() + 1);
    std::size_t misplaced = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      misplaced += got.offsets[i + 1] != static_cast<std::uint32_t>(expected[i]);
    }
    EXPECT_EQ(misplaced, 0u) << textSize;

    std::vector<std::size_t> starts(got.offsets.begin() + 1, got.offsets.end());
    starts.push_back(gbk.size());
    std::size_t unmarked = 0;
    std::size_t wrong = 0;
    for (int i = 0; i < 20000; ++i) {
      std::size_t a = starts[random() % starts.size()];
      std::size_t b = starts[random() % starts.size()];
      if (a > b) std::swap(a, b);
      if (b - a > 200) b = *std::lower_bound(starts.begin(), starts.end(), a + random() % 200);
      if (!got.marks.unmarked(a, b)) continue;
      ++unmarked;
      const std::string_view bytes = std::string_view(gbk).substr(a, b - a);
      if (throughUtf16(bytes) != bytes && ++wrong <= 3) ADD_FAILURE() << "bytes " << a << " to " << b;
    }
    EXPECT_EQ(wrong, 0u) << textSize;
#ifndef _WIN32
    // Where this backend tells what reads back (the large text), stretches of
    // characters that do are left unmarked.
    if (textSize != 0) {
      EXPECT_GT(unmarked, 1000u);
    }
#endif
  }
}

// The marks are exact to their 64-byte spans: a text of characters that all
// read back leaves none, one that does not read back marks its own span.
TEST(AppendGbkAsUtf16, MarksOnlyTheSpansOfCharactersThatDoNotReadBack) {
#ifdef _WIN32
  GTEST_SKIP() << "this backend marks every piece: the platform's calls do not tell what reads back";
#else
  std::string gbk;
  while (gbk.size() < 4096) gbk += "<td >\xD6\xD0\xCE\xC4\x80</td>\r\n";
  gbk.resize(4096);
  std::mt19937 random(3);
  EXPECT_TRUE(convertInPieces(gbk, std::size_t{8} << 20, random).marks.unmarked(0, gbk.size()));
  for (const std::string odd : {"\xFE\x7F", "\x81", "\xD6\r"}) {
    std::string page = gbk;
    page.replace(1000, odd.size(), odd);
    ASSERT_NE(throughUtf16(odd), odd);
    const RoundTripMarks marks = convertInPieces(page, std::size_t{8} << 20, random).marks;
    EXPECT_FALSE(marks.unmarked(1000, 1000 + odd.size()));
    EXPECT_FALSE(marks.unmarked(0, page.size()));
    EXPECT_TRUE(marks.unmarked(0, 960)) << "bytes before the character's span";
    EXPECT_TRUE(marks.unmarked(1088, page.size())) << "bytes after the character's span";
  }
#endif
}

TEST(GbkToUtf16, KeepsZeroBytesAndEmptyInput) {
  std::vector<std::int32_t> offsets{7, 7};
  EXPECT_EQ(gbkToUtf16("", &offsets), u"");
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(gbkToUtf16(std::string("\xD6\xD0\0z", 4), &offsets), std::u16string(u"\u4E2D\0z", 3));
  EXPECT_THAT(offsets, ElementsAre(0, 2, 3));
  EXPECT_EQ(utf16ToGbk(std::u16string(u"\u4E2D\0z", 3)), std::string("\xD6\xD0\0z", 4));
}

TEST(Utf8ToUtf16Units, ReplacesEachInvalidPieceWithOneReplacementCharacter) {
  struct Case {
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"\x80", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"\xE4\xB8x", u"\uFFFDx"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {std::string("\0\xE4\xB8\xAD", 4), std::u16string(u"\0\u4E2D", 2)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8ToUtf16Units(c.utf8), c.units) << ::testing::PrintToString(c.utf8);
}

TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"\u4E2D\U0001F600"), "中\xF0\x9F\x98\x80");
  const char16_t broken[] = {0xD800, u'a', 0xDC00};
  EXPECT_EQ(utf16ToUtf8(std::u16string_view(broken, 3)),
            "\xEF\xBF\xBD"
            "a"
            "\xEF\xBF\xBD");
  EXPECT_EQ(utf16ToGbk(std::u16string_view(broken, 3)), "?a?");
}

TEST(GbkToUtf8, ConvertsAndReplacesWhatIsNotGbk) {
  EXPECT_EQ(gbkToUtf8("\xD6\xD0\xCE\xC4 ok"), "中文 ok");
  EXPECT_EQ(gbkToUtf8("x\x81"), "x\xEF\xBF\xBD");
}

// A text of ASCII alone is copied; beside a Chinese character the same bytes
// go through the backend. Both ways must give the same bytes, in both
// directions, for every length the word-wise scan handles differently.
TEST(AsciiText, ConvertsAsTheBackendConvertsItBesideOtherText) {
  std::string all;
  for (int byte = 0; byte < 0x80; ++byte) all += static_cast<char>(byte);
  const std::string chinese = "中";           // UTF-8
  const std::string chineseGbk = "\xD6\xD0";  // GBK
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                             std::size_t{63}, all.size()}) {
    for (std::size_t start = 0; start + length <= all.size(); start += 61) {
      const std::string ascii = all.substr(start, length);
      SCOPED_TRACE(::testing::PrintToString(ascii));
      EXPECT_EQ(utf8ToGbkString(ascii), ascii);
      EXPECT_EQ(gbkToUtf8(ascii), ascii);
      Storage appended("x");
      appendUtf8AsGbk(ascii, appended);
      EXPECT_EQ(std::string(appended.data(), appended.size()), "x" + ascii);
      EXPECT_EQ(utf8ToGbkString(ascii + chinese), ascii + chineseGbk);
      EXPECT_EQ(gbkToUtf8(ascii + chineseGbk), ascii + chinese);
    }
  }
  // One byte above ASCII anywhere, even after whole words of it, is converted.
  for (std::size_t at : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{20}}) {
    std::string text(21, 'a');
    text[at] = '\x80';
    std::string expected(21, 'a');
    expected.replace(at, 1, "?");
    EXPECT_EQ(utf8ToGbkString(text), expected) << at;
  }
}

// Inputs of several MiB: characters and invalid sequences straddle every
// internal chunk boundary, and nothing is lost, doubled or misplaced.
TEST(LargeInput, ConvertsWholeWithExactOffsets) {
  std::string utf8 = "xy";
  std::string gbk = "xy";
  for (int i = 0; i < 400000; ++i) {  // periods of 7 and 5 bytes
    utf8 += "中a文";
    gbk +=
        "\xD6\xD0"
        "a"
        "\xCE\xC4";
  }
  utf8 += "e\xCC\x81";
  gbk += "\xA8\xA6";
  EXPECT_EQ(utf8ToGbkString(utf8), gbk);
  EXPECT_EQ(gbkToUtf8(gbk.substr(0, gbk.size() - 2)), utf8.substr(0, utf8.size() - 3));

  std::vector<std::int32_t> offsets;
  const std::u16string units = gbkToUtf16(gbk, &offsets);
  ASSERT_EQ(units.size(), 2u + 3u * 400000u + 1u);
  ASSERT_EQ(offsets.size(), units.size());
  for (int k : {0, 209714, 209715, 349524, 399999}) {
    const std::size_t unit = 2 + 3 * static_cast<std::size_t>(k);
    EXPECT_EQ(offsets[unit], 2 + 5 * k) << k;
    EXPECT_EQ(offsets[unit + 1], 2 + 5 * k + 2) << k;
    EXPECT_EQ(offsets[unit + 2], 2 + 5 * k + 3) << k;
  }
  EXPECT_EQ(offsets.back(), static_cast<std::int32_t>(gbk.size()) - 2);
  EXPECT_EQ(utf16ToGbk(units), gbk);

  // Lead bytes without a trail, one of them the last byte of the first MiB.
  std::string broken(3 * 1024 * 1024, '.');
  for (std::size_t at = 1023; at < broken.size(); at += 4099) broken[at] = '\x81';
  broken[(1 << 20) - 1] = '\x81';
  std::string expected = broken;
  for (char& c : expected) c = c == '\x81' ? '?' : c;
  const std::u16string brokenUnits = gbkToUtf16(broken, &offsets);
  ASSERT_EQ(brokenUnits.size(), broken.size());
  EXPECT_EQ(brokenUnits[(1 << 20) - 1], u'\uFFFD');
  std::size_t misplaced = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) misplaced += offsets[i] != static_cast<std::int32_t>(i);
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(utf16ToGbk(gbkToUtf16(broken)), expected);
}

TEST(LargeInput, ComposesMarksAnywhere) {
  // Marks at the start, at the end, and on both sides of 2^20 units.
  for (std::size_t baseAt : {std::size_t{1} << 20, (std::size_t{1} << 20) - 1, (std::size_t{1} << 20) - 2}) {
    std::u16string text = u"e\u0301";
    text.append(baseAt - text.size(), u'\u4E2D');
    text += u"a\u030C\u030C";  // the second caron has nothing left to join
    text.append(200000, u'b');
    text += u"u\u0308\u0304";
    const std::string gbk = utf16ToGbk(text);
    const std::size_t chinese = baseAt - 2;
    ASSERT_EQ(gbk.size(), 2 + 2 * chinese + 3 + 200000 + 2) << baseAt;
    EXPECT_EQ(gbk.substr(0, 4), "\xA8\xA6\xD6\xD0");
    EXPECT_EQ(gbk.substr(2 + 2 * chinese, 4), "\xA8\xA3?b") << baseAt;
    EXPECT_EQ(gbk.substr(gbk.size() - 3), "b\xA8\xB5");
  }
}

}  // namespace
}  // namespace kelvora::text
