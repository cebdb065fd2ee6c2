// Text operations on growing inputs with the search text fixed: each must
// grow linearly with its input, which the complexity fit reports.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/microbench.h"
#include "text/text.h"

namespace kelvora::bench {
namespace {

using text::Bytes;
using text::Text;

std::size_t sizeOf(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

// An index page of `bytes` bytes with `tail` appended, so a search for the
// tail runs over the whole page first. The page is cut after a line end (and
// padded with spaces), so no two-byte character is cut in two.
Text pageWith(std::size_t bytes, const std::string& tail) {
  std::string page = indexPage(bytes);
  page.resize(page.rfind('\n', bytes - 1) + 1);
  page.resize(bytes, ' ');
  return Text(page + tail);
}

void findTextCaseSensitive(benchmark::State& state) {
  const Text needle("<td >needle</td>");
  const Text page = pageWith(sizeOf(state), needle.str());
  const int expected = static_cast<int>(page.size() - needle.size()) + 1;
  timeOperation(state, "findText found the wrong place", [&] {
    const int at = text::findText(page, needle);
    benchmark::DoNotOptimize(at);
    return at == expected;
  });
}

void findTextIgnoringCase(benchmark::State& state) {
  // The first byte is a letter, so every candidate is found by folding.
  const Text needle("td >NEEDLE</TD>");
  const Text page = pageWith(sizeOf(state), "<TD >needle</td>");
  const int expected = static_cast<int>(page.size() - needle.size()) + 1;
  timeOperation(state, "findText found the wrong place", [&] {
    const int at = text::findText(page, needle, 0, true);
    benchmark::DoNotOptimize(at);
    return at == expected;
  });
}

// Two-byte characters only, searching for bytes that occur at every second
// byte of a character: each candidate must be rejected by the character scan.
void findTextMisaligned(benchmark::State& state) {
  const std::string& chinese = chineseText(sizeOf(state));
  const Text page(chinese + "!");
  const Text needle(chinese.substr(1, 2) + "!");
  timeOperation(state, "findText matched inside a character", [&] {
    const int at = text::findText(page, needle);
    benchmark::DoNotOptimize(at);
    return at == -1;
  });
}

void replaceTextCells(benchmark::State& state) {
  const Text page = pageWith(sizeOf(state), "");
  const Text search("<td >");
  const Text replacement("<td class=\"cell\">");
  timeOperation(state, "replaceText replaced nothing", [&] {
    Text replaced = text::replaceText(page, search, replacement);
    benchmark::DoNotOptimize(replaced);
    return replaced.size() > page.size();
  });
}

void splitTextLines(benchmark::State& state) {
  const Text page = pageWith(sizeOf(state), "");
  const Text lineEnd("\r\n");
  timeOperation(state, "splitText found no line end", [&] {
    text::TextList lines = text::splitText(page, lineEnd);
    benchmark::DoNotOptimize(lines);
    return text::listSize(lines) > 1;
  });
}

void takeBetweenAtEnd(benchmark::State& state) {
  // Both markers sit at the end, after the whole page; the start marker uses
  // the quote marker and is matched ignoring case.
  const std::string quote = text::kQuoteMarker;
  const Text page = pageWith(sizeOf(state), "<a href=\"FINAL\">value</a>");
  const Text start("<A HREF=" + quote + "final" + quote + ">");
  const Text end("</A>");
  timeOperation(state, "takeBetween took the wrong text", [&] {
    Text between = text::takeBetween(page, start, end);
    benchmark::DoNotOptimize(between);
    return between.view() == "value";
  });
}

void trimBothSpaces(benchmark::State& state) {
  const std::string ideographic = "\xA1\xA1";
  const std::string spaces = "   " + ideographic + " " + ideographic;
  const Text core = pageWith(sizeOf(state), "!");
  const Text padded(spaces + core.str() + spaces);
  timeOperation(state, "trimBoth kept a space", [&] {
    Text trimmed = text::trimBoth(padded);
    benchmark::DoNotOptimize(trimmed);
    return trimmed.size() == core.size();
  });
}

// How a response body grows in the transport: appends of 1,024 bytes.
void bytesAppendInChunks(benchmark::State& state) {
  const std::string chunk(1024, 'x');
  const std::size_t total = sizeOf(state);
  timeOperation(state, "appends lost bytes", [&] {
    Bytes body;
    for (std::size_t done = 0; done < total; done += chunk.size()) body += chunk;
    benchmark::DoNotOptimize(body);
    return body.size() == total;
  });
}

#define KELVORA_GROWING(function)     \
  BENCHMARK(function)                 \
      ->RangeMultiplier(kStep)        \
      ->Range(kSmallest, kLargest)    \
      ->Unit(benchmark::kMillisecond) \
      ->Complexity(benchmark::oN)

KELVORA_GROWING(findTextCaseSensitive);
KELVORA_GROWING(findTextIgnoringCase);
KELVORA_GROWING(findTextMisaligned);
KELVORA_GROWING(replaceTextCells);
KELVORA_GROWING(splitTextLines);
KELVORA_GROWING(takeBetweenAtEnd);
KELVORA_GROWING(trimBothSpaces);
BENCHMARK(bytesAppendInChunks)
    ->RangeMultiplier(kStep)
    ->Range(kSmallestChunks, kLargestChunks)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace kelvora::bench
