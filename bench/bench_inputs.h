// Inputs the benchmarks run on: index pages of the tutorial site's shape and
// mixed Chinese and ASCII text, generated deterministically at any size.
#pragma once

#include <cstddef>
#include <string>

namespace kelvora::bench {

// A GBK index page of about `bytes` bytes (never less): the page head, then
// table rows whose lines hold one "<td >" cell each, a few lines holding
// several cells, and lines without such a cell, with CR LF line ends.
std::string indexPageGbk(std::size_t bytes);

// The number of lines of indexPageGbk(bytes) the cell pattern matches.
std::size_t cellLineCount(const std::string& page);

// UTF-8 text of about `bytes` bytes (never less): Chinese sentences (every
// character has a GBK form) mixed with ASCII words, numbers and line feeds.
std::string mixedUtf8(std::size_t bytes);

// Two-byte GBK characters only, `bytes` bytes long (even).
std::string chineseOnlyGbk(std::size_t bytes);

// A small index page for lesson `id`, with the four cells a lookup reads.
std::string lessonPageGbk(const std::string& id);

// The frame page whose redirect script names `folder`.
std::string framePage(const std::string& folder);

}  // namespace kelvora::bench
