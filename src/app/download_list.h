// The download list file: for every row one line for its video address and
// one for its screen recording, each paired with the row's name. The window's
// export and the companion's --downlist both write it through here.
#pragma once

#include <span>

#include "text/text.h"

namespace kelvora::app {

struct DownloadRow {
  text::Text name;
  text::Text video;
  text::Text vga;
};

// The file the window's export writes, in the working directory.
inline constexpr char kDownloadListFileName[] = "downlist.txt";

// The file's bytes: GBK, CR LF, "filename=NAME&fileurl=ADDRESS", cells as
// they are. Each row's block goes in front of the blocks before it, so the
// last row comes first. No rows give no bytes.
text::Bytes downloadListBytes(std::span<const DownloadRow> rows);

// Creates or truncates `fileName` and writes the list; false on any failure.
bool writeDownloadList(const text::Text& fileName, std::span<const DownloadRow> rows);

}  // namespace kelvora::app
