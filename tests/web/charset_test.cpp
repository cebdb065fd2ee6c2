// UTF-8 to GBK and UTF-16 conversion of response bodies.
#include "web/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvora::web {
namespace {

using text::Bytes;

struct GbkCase {
  const char* name;
  std::string utf8;
  std::string gbk;
};

void PrintTo(const GbkCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8ToGbk : public ::testing::TestWithParam<GbkCase> {};

TEST_P(Utf8ToGbk, Converts) {
  const GbkCase& c = GetParam();
  EXPECT_EQ(utf8ToGbk(Bytes(c.utf8)).str(), c.gbk);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToGbk,
    ::testing::Values(GbkCase{"TwoChineseCharacters", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
                      GbkCase{"AsciiUnchanged", "<html lang=\"en\">a-Z 0~9\r\n",
                              "<html lang=\"en\">a-Z 0~9\r\n"},
                      GbkCase{"Empty", "", ""}, GbkCase{"ZeroByteConvertedLikeAnyOther", "a\0b"s, "a\0b"s},
                      // A base letter and a combining acute accent become the precomposed letter.
                      GbkCase{"CombiningMarkComposed", "e\xCC\x81", "\xA8\xA6"},
                      // Invalid UTF-8 becomes U+FFFD, which GBK lacks: "?".
                      GbkCase{"InvalidByteReplaced",
                              "a\xFF"
                              "b",
                              "a?b"},
                      // A character without a GBK form (Thai ko kai) becomes "?".
                      GbkCase{"UnmappableCharacterReplaced", "x\xE0\xB8\x81y", "x?y"},
                      GbkCase{"MixedText", "ID:\xE4\xB8\xAD 1", "ID:\xD6\xD0 1"}));

TEST(Utf8ToUtf16, GivesLittleEndianUnits) {
  EXPECT_EQ(utf8ToUtf16(Bytes("A\xE4\xB8\xAD")).str(), "A\0\x2D\x4E"s);
  // A character outside the basic plane takes a surrogate pair.
  EXPECT_EQ(utf8ToUtf16(Bytes("\xF0\x9F\x98\x80")).str(), "\x3D\xD8\x00\xDE"s);
  EXPECT_EQ(utf8ToUtf16(Bytes("\xFF")).str(), "\xFD\xFF"s);
  EXPECT_TRUE(utf8ToUtf16(Bytes()).empty());
}

}  // namespace
}  // namespace kelvora::web
