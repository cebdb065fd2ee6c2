/*
 * Checks decodeUtf8 and utf8CutPoint against tables of byte sequences, each table run as gtest
 * value-parameterised cases. A DecodeCase gives either the code point and its byte length, or,
 * with length 0, how many bytes one replacement covers. A CutCase gives a text and how many of its
 * bytes are kept once an unfinished character at the end is left out.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvora::text {
namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t codePoint;    // when well formed
  std::size_t length;    // 0: malformed
  std::size_t replaced;  // when malformed
};

class DecodeUtf8 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8, GivesTheCharacterOrThePieceOneReplacementStandsFor) {
  const DecodeCase& c = GetParam();
  // The sequence is read where it stands, one byte into a larger text.
  const std::string text = "a" + c.bytes;
  // Decoding at offset 1, after a leading 'a', shows that the decoder starts at the given index
  // rather than at the start of the text. FollowedByMore likewise shows that bytes after the
  // sequence are not consumed.
  const Utf8Sequence sequence = decodeUtf8(text, 1);
  EXPECT_EQ(sequence.length, c.length);
  // For malformed input the decoded code point is never compared, so those rows leave it 0.
  if (c.length != 0) {
    EXPECT_EQ(sequence.codePoint, c.codePoint);
  } else {
    EXPECT_EQ(sequence.replaced, c.replaced);
  }
}

// The final lambda turns each case's name into its gtest name, so names must be unique and use
// only letters, digits or underscores. In the cut-short and broken rows, replaced counts the lead
// byte plus the valid continuations after it: F0 9F followed by 'z' covers 2 bytes and leaves the
// 'z' to be read next. Overlong, surrogate and out-of-range starts cover 1 byte.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DecodeUtf8,
    ::testing::Values(DecodeCase{"Ascii", "A", U'A', 1, 0}, DecodeCase{"Nul", std::string(1, '\0'), 0, 1, 0},
                      DecodeCase{"TwoBytes", "\xC3\xA9", U'\u00E9', 2, 0},
                      DecodeCase{"ThreeBytes", "\xE4\xB8\xAD", U'\u4E2D', 3, 0},
                      DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, 0},
                      DecodeCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, 0},
                      DecodeCase{"FollowedByMore", "\xC3\xA9xyz", U'\u00E9', 2, 0},
                      DecodeCase{"LoneContinuation", "\x80", 0, 0, 1},
                      DecodeCase{"OverlongTwoBytes", "\xC0\xAF", 0, 0, 1},
                      DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", 0, 0, 1},
                      DecodeCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", 0, 0, 1},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", 0, 0, 1},
                      DecodeCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80", 0, 0, 1},
                      DecodeCase{"LeadF5", "\xF5\x80\x80\x80", 0, 0, 1},
                      DecodeCase{"ThreeBytesCutAfterTwo", "\xE4\xB8", 0, 0, 2},
                      DecodeCase{"FourBytesCutAfterThree", "\xF0\x9F\x98", 0, 0, 3},
                      DecodeCase{"ThreeBytesBrokenByAscii", "\xE4\xB8z", 0, 0, 2},
                      DecodeCase{"FourBytesBrokenAfterOne", "\xF0\x9Fzz", 0, 0, 2}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  std::string bytes;
  std::size_t kept;
};

class Utf8CutPoint : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8CutPoint, LeavesOutOnlyACharacterTheEndCutsOff) {
  // kept is a prefix length in bytes. For "ab" plus a three-byte lead and one continuation it is
  // 2, so the two bytes of the unfinished character are left out; a complete trailing character
  // keeps the whole length.
  EXPECT_EQ(utf8CutPoint(GetParam().bytes), GetParam().kept);
}

// Only a trailing byte from 0xC0 up, with the continuations after it, is cut. This holds even for
// 0xFF, so "a\xFF" keeps 1. Continuation bytes with no lead before them are all kept, so "a"
// followed by four 0x80 bytes keeps 5.
INSTANTIATE_TEST_SUITE_P(Ends, Utf8CutPoint,
                         ::testing::Values(CutCase{"Empty", "", 0}, CutCase{"Ascii", "abc", 3},
                                           CutCase{"WholeThreeBytes", "a\xE4\xB8\xAD", 4},
                                           CutCase{"WholeFourBytes", "\xF0\x9F\x98\x80", 4},
                                           CutCase{"LeadOnly", "ab\xE4", 2},
                                           CutCase{"ThreeBytesCutAfterTwo", "ab\xE4\xB8", 2},
                                           CutCase{"FourBytesCutAfterThree", "a\xF0\x9F\x98", 1},
                                           CutCase{"TwoBytesCutAfterOne", "\xC3", 0},
                                           // Malformed bytes stay for the decoder to replace.
                                           CutCase{"LoneContinuations", "a\x80\x80\x80\x80", 5},
                                           CutCase{"ByteFromC0UpAtTheEnd", "a\xFF", 1}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvora::text
