// Cookie merging and its helpers.
#include "web/cookies.h"

#include <gtest/gtest.h>

namespace kelvora::web {
namespace {

using text::Text;
using text::TextList;

struct MergeCase {
  const char* name;
  const char* cookies;
  const char* returned;
  const char* merged;         // result, also written into the caller's cookies
  const char* returnedAfter;  // the returned cookies written back
};

void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << c.name;
}

class MergeCookies : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookies, MergesAndWritesBoth) {
  const MergeCase& c = GetParam();
  Text cookies = c.cookies;
  Text returned = c.returned;
  const Text result = mergeCookies(cookies, returned);
  EXPECT_EQ(result.str(), c.merged);
  EXPECT_EQ(cookies.str(), c.merged);
  EXPECT_EQ(returned.str(), c.returnedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookies,
    ::testing::Values(
        MergeCase{"ReturnedFirstThenCallersOthers", "a=1; b=2", "b=3; c=4", "b=3; c=4; a=1", "b=3;c=4"},
        MergeCase{"DeletedRemovesCallersCookie", "a=1; b=2", "b=deleted", "a=1", "b=deleted"},
        MergeCase{"AllDeleted", "a=1; b=2", "a=deleted; b=deleted", "", "a=deleted;b=deleted"},
        MergeCase{"SpacesInsideValuesVanish", "a=x y", "c=1 2; d=3", "c=12; d=3; a=xy", "c=12;d=3"},
        MergeCase{"IdeographicSpaceRemoved", "a=1\xA1\xA1", "", "a=1", ""},
        MergeCase{"SameNameDifferentValuesBothStay", "", "a=1; a=2", "a=1; a=2", "a=1;a=2"},
        MergeCase{"IdenticalItemsCollapse", "", "a=1; a=1", "a=1", "a=1;a=1"},
        MergeCase{"CallersRepeatedNameKeepsFirst", "a=1; a=2", "", "a=1", ""},
        MergeCase{"BothEmpty", "", "", "", ""},
        MergeCase{"NamesAreCaseSensitive", "SID=1", "sid=2", "sid=2; SID=1", "sid=2"},
        MergeCase{"EmptyPiecePassesThrough", "a=1;;b=2", "", "a=1; ; b=2", ""},
        MergeCase{"ItemWithoutEquals", "flag; a=1", "a=2", "a=2; flag", "a=2"},
        MergeCase{"TrailingSeparatorDropped", "a=1;", "b=2;", "b=2; a=1", "b=2;"}));

TEST(CookieName, IsTheTrimmedTextBeforeTheFirstEquals) {
  EXPECT_EQ(cookieName(" a =1").str(), "a");
  EXPECT_EQ(cookieName("a=b=c").str(), "a");
  EXPECT_EQ(cookieName("=v").str(), "");
  EXPECT_EQ(cookieName("flag").str(), "flag");
}

TEST(HasCookieName, ComparesNamesByteForByte) {
  const TextList items{"SID=1", "x =2"};
  EXPECT_TRUE(hasCookieName(items, "SID"));
  EXPECT_TRUE(hasCookieName(items, "x"));
  EXPECT_FALSE(hasCookieName(items, "sid"));
  EXPECT_FALSE(hasCookieName(items, "SID=1"));
  EXPECT_FALSE(hasCookieName(TextList{}, ""));
}

TEST(JoinUnique, DropsRepeatedPiecesKeepingFirstOrder) {
  EXPECT_EQ(joinUnique("x; y; x; z; y", "; ").str(), "x; y; z");
  EXPECT_EQ(joinUnique("a,,a,", ",").str(), "a,");
  EXPECT_EQ(joinUnique("", "; ").str(), "");
  EXPECT_EQ(joinUnique("A; a", "; ").str(), "A; a");
}

TEST(IndexOfItem, GivesOneBasedIndexOfFirstEqualItem) {
  const TextList items{"a", "b", "a"};
  EXPECT_EQ(indexOfItem(items, "a"), 1);
  EXPECT_EQ(indexOfItem(items, "b"), 2);
  EXPECT_EQ(indexOfItem(items, "A"), -1);
  EXPECT_EQ(indexOfItem(items, "c"), -1);
  EXPECT_EQ(indexOfItem(TextList{}, ""), -1);
}

}  // namespace
}  // namespace kelvora::web
