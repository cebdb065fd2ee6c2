// The download list's bytes and file.
#include "app/download_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/temp_dir.h"
#include "support/fake_site.h"

namespace kelvora::app {
namespace {

using kelvora::testing::gbkOf;
using kelvora::testing::readFileBytes;
using kelvora::testing::ScratchDir;
using kelvora::testing::writeFileBytes;
using text::Text;

// Each row gives two CRLF-ended lines, its first cell paired once with the second cell and once
// with the third, and rows come out last first: rows A then B give B's two lines before A's. Cells
// are copied as they are, so '&', '=' and CRLF inside a name pass straight into the bytes, and GBK
// bytes are kept unchanged. No rows give no bytes.
TEST(DownloadList, BlocksStandInReverseRowOrderWithCellsAsTheyAre) {
  struct Case {
    std::string name;
    std::vector<DownloadRow> rows;
    std::string bytes;
  };
  const Case cases[] = {
      {"no rows", {}, ""},
      {"one row", {{"A", "va", "ga"}}, "filename=A&fileurl=va\r\nfilename=A&fileurl=ga\r\n"},
      {"two rows",
       {{"A", "va", "ga"}, {"B", "vb", "gb"}},
       "filename=B&fileurl=vb\r\nfilename=B&fileurl=gb\r\nfilename=A&fileurl=va\r\nfilename=A&fileurl="
       "ga\r\n"},
      {"three rows",
       {{"1", "v1", "g1"}, {"2", "v2", "g2"}, {"3", "v3", "g3"}},
       "filename=3&fileurl=v3\r\nfilename=3&fileurl=g3\r\nfilename=2&fileurl=v2\r\nfilename=2&fileurl=g2\r\n"
       "filename=1&fileurl=v1\r\nfilename=1&fileurl=g1\r\n"},
      {"no escaping",
       {{"a&b=c\r\nd", "http://h/x?y=1&z=2", ""}},
       "filename=a&b=c\r\nd&fileurl=http://h/x?y=1&z=2\r\nfilename=a&b=c\r\nd&fileurl=\r\n"},
      {"GBK bytes kept",
       {{Text(gbkOf("课程")), "v", "g"}},
       "filename=" + gbkOf("课程") + "&fileurl=v\r\nfilename=" + gbkOf("课程") + "&fileurl=g\r\n"},
  };
  // SCOPED_TRACE puts the case name on any failure inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // str() yields the raw bytes, so the comparison checks every CR and LF as well.
    EXPECT_EQ(downloadListBytes(c.rows).str(), c.bytes);
  }
}

TEST(DownloadList, WritingReplacesAnExistingFile) {
  ScratchDir dir;
  const std::filesystem::path file = dir / "list.txt";
  // The old file is longer than the new list, so leftover 'x' bytes would show if the write did
  // not cut the file to the new length.
  writeFileBytes(file, std::string(500, 'x'));
  const std::vector<DownloadRow> rows = {{"A", "va", "ga"}};

  ASSERT_TRUE(writeDownloadList(Text(file.string()), rows));
  EXPECT_EQ(readFileBytes(file), "filename=A&fileurl=va\r\nfilename=A&fileurl=ga\r\n");

  // An empty list still leaves a file at the path, cut to zero bytes.
  ASSERT_TRUE(writeDownloadList(Text(file.string()), {}));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST(DownloadList, WritingWhereNoFileCanBeMadeFails) {
  ScratchDir dir;
  // A directory standing at the file's path cannot be opened as a file.
  std::filesystem::create_directory(dir / "taken");
  // Both a path held by a directory and a path under a folder that does not exist return false,
  // even for an empty list.
  EXPECT_FALSE(writeDownloadList(Text((dir / "taken").string()), {}));
  EXPECT_FALSE(writeDownloadList(Text((dir / "missing" / "list.txt").string()), {}));
}

}  // namespace
}  // namespace kelvora::app
