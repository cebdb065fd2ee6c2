#include "app/download_list.h"

namespace kelvora::app {

text::Bytes downloadListBytes(std::span<const DownloadRow> rows) {
  // Appending the blocks from the last row to the first gives the same bytes
  // as putting each new block in front, without copying the text built so far.
  text::Bytes bytes;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    for (const text::Text* address : {&row->video, &row->vga}) {
      bytes += "filename=";
      bytes += row->name.view();
      bytes += "&fileurl=";
      bytes += address->view();
      bytes += "\r\n";
    }
  }
  return bytes;
}

bool writeDownloadList(const text::Text& fileName, std::span<const DownloadRow> rows) {
  return text::writeFile(fileName, {downloadListBytes(rows)});
}

}  // namespace kelvora::app
