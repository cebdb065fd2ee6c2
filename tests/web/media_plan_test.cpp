// The bookkeeping of a media part: what is kept beside it and what an
// answer's head means for it.
#include <gtest/gtest.h>

#include <string>

#include "web/media_download.h"

namespace kelvora::web {
namespace {

// Checks the pure helpers behind resuming a partial download: parsing a Content-Range value,
// reading the final response head out of a block that may hold several, saving and reloading the
// validators kept beside a part, and choosing what to do with an answer given the part's size and
// those validators. Each test feeds literal text or records and compares fields, so nothing here
// touches the network or disk. Together the rows fix the bounds, case rules and refusal conditions
// that any change to the parser or planner must keep.
TEST(MediaPlan, ContentRangeValues) {
  struct Case {
    std::string value;
    bool valid;
    bool unsatisfied;
    std::uint64_t first, last;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"bytes 0-99/100", true, false, 0, 99, 100},
      {"bytes 50-99/*", true, false, 50, 99, std::nullopt},
      {"BYTES  10-10/11", true, false, 10, 10, 11},
      {"bytes */4096", true, true, 0, 0, 4096},
      {"bytes */*", false, false, 0, 0, std::nullopt},
      {"bytes 9-5/100", false, false, 0, 0, std::nullopt},
      {"bytes 0-100/100", false, false, 0, 0, std::nullopt},
      {"bytes -5/100", false, false, 0, 0, std::nullopt},
      {"bytes 0-1/+9", false, false, 0, 0, std::nullopt},
      {"items 0-1/2", false, false, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = parseContentRange(c.value);
    // ASSERT leaves the whole test, not just this row, so a wrong validity stops the remaining
    // rows as well.
    ASSERT_EQ(range.has_value(), c.valid);
    if (!range) continue;
    EXPECT_EQ(range->unsatisfied, c.unsatisfied);
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    // total is an optional, so "*" must give nullopt and not zero.
    EXPECT_EQ(range->total, c.total);
  }
}

TEST(MediaPlan, TheLastAnswerOfAHeaderBlockCounts) {
  // The block holds a redirect head followed by the partial head, and every expected value comes
  // from the second one. The first head's length and ETag must therefore be dropped.
  // "content-range" in lower case and the value "  10 " with spaces around it must still be read.
  const MediaHead head = parseMediaHead(
      "HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 5\r\nETag: \"old\"\r\n\r\n"
      "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 10-19/20\r\nContent-Length:  10 \r\n"
      "ETag: \"v2\"\r\nLast-Modified: Sun, 13 Dec 2026 09:00:00 GMT\r\n\r\n");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.contentLength, 10u);
  ASSERT_TRUE(head.contentRange);
  EXPECT_EQ(head.contentRange->first, 10u);
  EXPECT_EQ(head.etag, "\"v2\"");
  EXPECT_EQ(head.lastModified, "Sun, 13 Dec 2026 09:00:00 GMT");
  EXPECT_FALSE(head.chunked);
  // "gzip, chunked" counts as chunked, so the coding is found inside a list and not only as the
  // whole value.
  EXPECT_TRUE(parseMediaHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n").chunked);
}

TEST(MediaPlan, MetaRoundTripsAndIfRangePrefersAStrongEtag) {
  // The total is larger than 32 bits (above 4294967296), so the round trip also checks that it is
  // not narrowed.
  const PartMeta full{"\"abc\"", "Sun, 13 Dec 2026 09:00:00 GMT", 123456789012};
  EXPECT_EQ(parsePartMeta(formatPartMeta(full)), full);
  EXPECT_EQ(parsePartMeta(formatPartMeta(PartMeta{})), PartMeta{});
  // Lines that do not parse ("total x", "bogus") are skipped rather than failing the whole parse,
  // and the trailing CR is dropped from the etag value.
  EXPECT_EQ(parsePartMeta("total x\nbogus\netag \"e\"\r\n").etag, "\"e\"");
  // "12x" gives no total at all rather than a partial 12.
  EXPECT_FALSE(parsePartMeta("total 12x\n").total);
  // A value never carries a line end into the meta or a header.
  EXPECT_EQ(parsePartMeta(formatPartMeta(PartMeta{"\"a\nb\"", "", {}})).etag, "\"ab\"");

  // With both a strong etag and a date, the etag is chosen.
  EXPECT_EQ(ifRangeValue(full), "\"abc\"");
  // A W/ etag is never sent; the date is used instead, and with no date (next line) there is no
  // If-Range at all.
  EXPECT_EQ(ifRangeValue(PartMeta{"W/\"weak\"", "date", {}}), "date");
  EXPECT_EQ(ifRangeValue(PartMeta{"W/\"weak\"", "", {}}), std::nullopt);
  EXPECT_EQ(ifRangeValue(PartMeta{}), std::nullopt);
}

// partSize is the number of bytes already held, kept is the saved meta, and head is an answer head
// without its closing blank line.
TEST(MediaPlan, WhatAnAnswerMeansForThePart) {
  struct Case {
    const char* name;
    std::uint64_t partSize;
    PartMeta kept;
    std::string head;
    PartAction action;
    std::optional<std::uint64_t> total;
  };
  // v1 holds an etag and a total of 100, and most resume rows compare the answer against these.
  const PartMeta v1{"\"v1\"", "", 100};
  const PartMeta noMeta{};
  // A resumed 206 is appended only when it starts exactly at partSize, matches the kept total and
  // does not bring a different etag. A kept meta that is empty does not cause a refusal. A 200 to
  // a range means starting over with the new length. A 416 whose total equals partSize means the
  // part is complete; other totals are refused, and with no part at all the 416 is handed back as
  // a plain status.
  const Case cases[] = {
      {"fresh 200", 0, noMeta, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n", PartAction::startOver, 100},
      {"fresh chunked", 0, noMeta, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", PartAction::startOver,
       std::nullopt},
      {"fresh 206 from 0", 0, noMeta, "HTTP/1.1 206 P\r\nContent-Range: bytes 0-99/100\r\n",
       PartAction::startOver, 100},
      {"resumed 206", 40, v1, "HTTP/1.1 206 P\r\nContent-Range: bytes 40-99/100\r\nETag: \"v1\"\r\n",
       PartAction::append, 100},
      {"resumed 206 without meta", 40, noMeta, "HTTP/1.1 206 P\r\nContent-Range: bytes 40-99/100\r\n",
       PartAction::append, 100},
      {"206 at another start", 40, v1, "HTTP/1.1 206 P\r\nContent-Range: bytes 30-99/100\r\n",
       PartAction::refuse, std::nullopt},
      {"206 of another total", 40, v1, "HTTP/1.1 206 P\r\nContent-Range: bytes 40-119/120\r\n",
       PartAction::refuse, std::nullopt},
      {"206 of another etag", 40, v1, "HTTP/1.1 206 P\r\nContent-Range: bytes 40-99/100\r\nETag: \"v2\"\r\n",
       PartAction::refuse, std::nullopt},
      {"206 without a range", 40, v1, "HTTP/1.1 206 P\r\n", PartAction::refuse, std::nullopt},
      {"200 to a range", 40, v1, "HTTP/1.1 200 OK\r\nContent-Length: 120\r\n", PartAction::startOver, 120},
      {"416 for a complete part", 100, v1, "HTTP/1.1 416 R\r\nContent-Range: bytes */100\r\n",
       PartAction::complete, 100},
      {"416 of another total", 40, v1, "HTTP/1.1 416 R\r\nContent-Range: bytes */100\r\n", PartAction::refuse,
       std::nullopt},
      {"416 without a part", 0, noMeta, "HTTP/1.1 416 R\r\nContent-Range: bytes */100\r\n",
       PartAction::httpStatus, std::nullopt},
      {"404", 40, v1, "HTTP/1.1 404 Not Found\r\n", PartAction::httpStatus, std::nullopt},
      {"204", 0, noMeta, "HTTP/1.1 204 No Content\r\n", PartAction::httpStatus, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blank line that ends the head is added here, because no row's text carries it.
    const ResumePlan plan = planForAnswer(c.partSize, c.kept, parseMediaHead(c.head + "\r\n"));
    EXPECT_EQ(plan.action, c.action);
    // Only the actions that continue the part carry a total. Refuse and httpStatus rows leave
    // plan.total unchecked.
    if (c.action != PartAction::refuse && c.action != PartAction::httpStatus) {
      EXPECT_EQ(plan.total, c.total);
    }
  }
}

}  // namespace
}  // namespace kelvora::web
