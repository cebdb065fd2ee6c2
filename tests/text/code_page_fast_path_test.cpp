// The conversions' fast paths against ICU alone: random texts, every single
// byte, every byte pair and every BMP unit go through both, and the bytes and
// units that come out must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/code_page.h"
#include "text/regex_object.h"
#ifndef _WIN32
#include "text/code_page_paths.h"
#endif

namespace kelvora::text {
namespace {

#ifndef _WIN32

struct Results {
  std::u16string fromGbk;
  std::u16string fromUtf8;
  std::string toGbk;
  std::string appended;
  std::string fromUtf8ToGbk;
  std::string appendedFromUtf8;
  std::string throughUtf16;
  std::string roundTrip;

  friend bool operator==(const Results&, const Results&) = default;
};

// Every conversion that has a fast path, run on the path chosen.
Results convert(bool fast, const std::string& bytes, const std::u16string& units) {
  setCodePageFastPaths(fast);
  Results r;
  r.fromGbk = gbkToUtf16(bytes);
  r.fromUtf8 = utf8ToUtf16Units(bytes);
  r.toGbk = utf16ToGbk(units);
  Storage out("x");
  appendUtf16AsGbk(units, out);
  r.appended.assign(out.data(), out.size());
  r.fromUtf8ToGbk = utf8ToGbkString(bytes);
  Storage fromUtf8("y");
  appendUtf8AsGbk(bytes, fromUtf8);
  r.appendedFromUtf8.assign(fromUtf8.data(), fromUtf8.size());
  Storage through("z");
  appendGbkThroughUtf16(bytes, through);
  r.throughUtf16.assign(through.data(), through.size());
  r.roundTrip = "z" + utf16ToGbk(gbkToUtf16(bytes));
  setCodePageFastPaths(true);
  return r;
}

// The input in hexadecimal when short, else its length.
template <typename Char>
std::string shown(std::basic_string_view<Char> input) {
  if (input.size() > 160) return std::to_string(input.size()) + " units of input";
  std::string out;
  for (const Char c : input) {
    char item[8];
    std::snprintf(item, sizeof item, sizeof(Char) == 1 ? "%02X " : "%04X ",
                  static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(c)));
    out += item;
  }
  return out;
}

// Where two results part, for the failure message.
template <typename S>
std::string firstDifference(const S& fast, const S& general) {
  std::size_t at = 0;
  while (at < fast.size() && at < general.size() && fast[at] == general[at]) ++at;
  return "results of " + std::to_string(fast.size()) + " and " + std::to_string(general.size()) +
         " units part at " + std::to_string(at);
}

class CodePageFastPaths : public ::testing::Test {
 protected:
  void SetUp() override { prepareGbkTables(); }
  void TearDown() override { setCodePageFastPaths(true); }

  void expectSame(const std::string& bytes, const std::u16string& units) {
    const Results fast = convert(true, bytes, units);
    const Results general = convert(false, bytes, units);
    const std::string_view in(bytes);
    const std::u16string_view in16(units);
    EXPECT_TRUE(fast.fromGbk == general.fromGbk)
        << "gbkToUtf16 of " << shown(in) << ": " << firstDifference(fast.fromGbk, general.fromGbk);
    EXPECT_TRUE(fast.fromUtf8 == general.fromUtf8)
        << "utf8ToUtf16Units of " << shown(in) << ": " << firstDifference(fast.fromUtf8, general.fromUtf8);
    EXPECT_TRUE(fast.toGbk == general.toGbk)
        << "utf16ToGbk of " << shown(in16) << ": " << firstDifference(fast.toGbk, general.toGbk);
    EXPECT_TRUE(fast.appended == general.appended)
        << "appendUtf16AsGbk of " << shown(in16) << ": " << firstDifference(fast.appended, general.appended);
    EXPECT_TRUE(fast.fromUtf8ToGbk == general.fromUtf8ToGbk)
        << "utf8ToGbkString of " << shown(in) << ": "
        << firstDifference(fast.fromUtf8ToGbk, general.fromUtf8ToGbk);
    EXPECT_TRUE(fast.appendedFromUtf8 == general.appendedFromUtf8)
        << "appendUtf8AsGbk of " << shown(in) << ": "
        << firstDifference(fast.appendedFromUtf8, general.appendedFromUtf8);
    EXPECT_TRUE(fast.throughUtf16 == general.roundTrip && general.throughUtf16 == general.roundTrip)
        << "appendGbkThroughUtf16 of " << shown(in) << ": "
        << firstDifference(fast.throughUtf16, general.roundTrip);
  }
};

// Bytes weighted towards the places where GBK and UTF-8 characters begin,
// end and break.
std::string randomBytes(std::mt19937& random, std::size_t length) {
  static const unsigned char special[] = {0x00, 0x0A, 0x1A, 0x3F, 0x40, 0x41, 0x7E, 0x7F, 0x80, 0x81,
                                          0xA0, 0xA1, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE4, 0xED, 0xEF,
                                          0xF0, 0xF4, 0xF5, 0xFE, 0xFF, 0xB8, 0xAD, 0x8F, 0x90, 0x9F};
  std::string out;
  while (out.size() < length) {
    switch (random() % 8) {
      case 0:
      case 1:
        out += static_cast<char>(0x20 + random() % 0x5F);  // ASCII
        break;
      case 2:
        out += "\xD6\xD0\xCE\xC4";  // GBK Chinese; in UTF-8, broken sequences
        break;
      case 3:
        out += "\xE4\xB8\xAD\xE6\x96\x87";  // UTF-8 Chinese; in GBK, pairs of all kinds
        break;
      case 4: {
        const char* pieces[] = {"e\xCC\x81",    "\xC3\xA9",        "\xF0\x9F\x98\x80", "\xE3\x82\x99",
                                "\xEF\xA4\x80", "\xE2\x82\xAC",    "\xED\xA0\x80",     "\xC0\xAF",
                                "\xE0\x80\x80", "\xF4\x90\x80\x80"};
        out += pieces[random() % std::size(pieces)];
        break;
      }
      case 5:
        out += static_cast<char>(0x81 + random() % 0x7E);  // a GBK lead
        out += static_cast<char>(0x40 + random() % 0xBF);  // a trail, or 0x7F/0xFF
        break;
      case 6:
        out += static_cast<char>(special[random() % std::size(special)]);
        break;
      default:
        out += static_cast<char>(random() % 256);
        break;
    }
  }
  out.resize(length);
  return out;
}

// Units weighted towards marks, surrogates and characters GBK lacks.
std::u16string randomUnits(std::mt19937& random, std::size_t length) {
  static const char16_t special[] = {0x0000, 0x00E9, 0x0300, 0x0301, 0x030C, 0x0316, 0x0345, 0x0340,
                                     0x093C, 0x1100, 0x1161, 0x11A8, 0x20AC, 0x2126, 0x3001, 0x3002,
                                     0x302A, 0x3099, 0x309A, 0x304B, 0xAC00, 0xF900, 0xFB1D, 0xFEFF,
                                     0xFF9E, 0xFFFD, 0xFFFE, 0xFFFF, 0x00AD, 0xE000, 0xE7C7};
  std::u16string out;
  while (out.size() < length) {
    switch (random() % 7) {
      case 0:
      case 1:
        out += static_cast<char16_t>(0x20 + random() % 0x5F);
        break;
      case 2:
        out += static_cast<char16_t>(0x4E00 + random() % 0x51A6);
        break;
      case 3:
        out += special[random() % std::size(special)];
        break;
      case 4:
        out += static_cast<char16_t>(0xD800 + random() % 0x800);  // paired or not, by chance
        break;
      case 5:
        out += u"\xD83D\xDE00";  // a supplementary character
        break;
      default:
        out += static_cast<char16_t>(random() % 0x10000);
        break;
    }
  }
  out.resize(length);
  return out;
}

TEST_F(CodePageFastPaths, RandomTextsGiveTheSameResultBothWays) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t length = random() % (round < 2000 ? 24 : 600);
    expectSame(randomBytes(random, length), randomUnits(random, length));
    if (HasFailure()) return;
  }
}

TEST_F(CodePageFastPaths, MostlyWellFormedTextsGiveTheSameResultBothWays) {
  // Long clean runs with a rare fault, the shape of real pages.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    std::u16string units;
    for (int i = 0; i < 300; ++i) {
      bytes += i % 3 == 0 ? "<td >\xD6\xD0\xCE\xC4</td>\r\n" : "\xE4\xB8\xAD\xE6\x96\x87 text ";
      units += i % 5 == 0 ? u"中文 <td>" : u"text 中";
    }
    const std::size_t at = random() % bytes.size();
    bytes.insert(at, randomBytes(random, 1 + random() % 3));
    units.insert(random() % units.size(), randomUnits(random, 1 + random() % 3));
    expectSame(bytes, units);
    if (HasFailure()) return;
  }
}

TEST_F(CodePageFastPaths, EverySingleByteAndBytePairInEveryPlace) {
  for (unsigned lead = 0; lead < 256; ++lead) {
    std::string bytes;
    for (unsigned trail = 0; trail < 256; ++trail) {
      // The pair alone at the end, before a byte below 0x40, and before ASCII
      // and another lead byte.
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(trail);
      bytes += "\n";
      bytes += static_cast<char>(lead);
      bytes += static_cast<char>(trail);
      bytes += "A\x81";
    }
    expectSame(bytes, u"");
    expectSame(std::string(1, static_cast<char>(lead)), u"");
    expectSame(std::string("x") + static_cast<char>(lead), u"");
    if (HasFailure()) return;
  }
}

TEST_F(CodePageFastPaths, EveryUnitAloneAndAfterALetter) {
  std::u16string all;
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    const auto u = static_cast<char16_t>(unit);
    all += u;
    expectSame("", std::u16string(1, u));
    expectSame("", std::u16string{u'e', u, u'x'});
    if (HasFailure()) return;
  }
  expectSame("", all);
}

TEST_F(CodePageFastPaths, LargeTextsGiveTheSameResultBothWays) {
  // Over the size at which the tables are built and the slices UTF-8 is
  // converted in: clean, then with sparse faults (a mark among them sends the
  // whole text the general way).
  std::mt19937 random(99);
  for (const int faultEvery : {0, 50000, 5000}) {
    std::string bytes;
    std::u16string units;
    while (bytes.size() < (std::size_t{3} << 20)) {
      bytes += "<td >\xD6\xD0\xCE\xC4 \xE4\xB8\xAD\xE6\x96\x87</td>\r\n";
      bytes += "\xE6\x96\x87\xE4\xB8\xAD\xE4\xB8\xAD\xE6\x96\x87";
      units += u"中文 text ";
      if (faultEvery != 0 && random() % faultEvery == 0) {
        bytes += randomBytes(random, 4);
        units += randomUnits(random, 4);
      }
    }
    expectSame(bytes, units);
  }
}

TEST_F(CodePageFastPaths, LargeRegexSubjectsGiveTheSamePositionsBothWays) {
  // The byte positions of a large subject's matches come from the tables'
  // record of each unit or, without them, from the decoder's offsets.
  std::mt19937 random(3);
  std::string gbk;
  while (gbk.size() < (std::size_t{5} << 20)) {
    gbk += randomBytes(random, 1 + random() % 30);
    gbk += " 12";
  }
  for (char& c : gbk) c = c == '\0' ? 'z' : c;  // a Text holds no zero byte
  const Text subject{std::string_view(gbk)};
  std::vector<int> positions[2];
  std::vector<std::string> texts[2];
  for (const bool fast : {true, false}) {
    setCodePageFastPaths(fast);
    RegexObject regex;
    ASSERT_TRUE(regex.create("[0-9]+|\\uFFFD", subject));
    for (int i = 1; i <= regex.matchCount(); i += 1 + i % 5) {
      int position = -2;
      texts[fast].push_back(regex.matchText(i, &position).str());
      positions[fast].push_back(position);
    }
  }
  setCodePageFastPaths(true);
  ASSERT_GT(positions[0].size(), 10000u);
  EXPECT_TRUE(positions[0] == positions[1]);
  EXPECT_TRUE(texts[0] == texts[1]);
}

#else

TEST(CodePageFastPaths, RandomTextsGiveTheSameResultBothWays) {
  GTEST_SKIP() << "the platform's code-page functions have no separate fast path";
}

#endif

}  // namespace
}  // namespace kelvora::text
