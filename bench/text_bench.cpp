// Text operations on growing inputs with the search text fixed: each must
// grow linearly with its input, which the complexity fit reports.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_cache.h"
#include "text/code_page.h"
#include "text/text.h"

namespace kelvora::bench {
namespace {

using text::Bytes;
using text::Text;

// An index page of `bytes` bytes with `tail` appended, so a search for the
// tail runs over the whole page first. The page is cut after a line end (and
// padded with spaces), so no two-byte character is cut in two.
Text pageWith(std::size_t bytes, const std::string& tail) {
  std::string page = indexPage(bytes);
  page.resize(page.rfind('\n', bytes - 1) + 1);
  page.resize(bytes, ' ');
  return Text(page + tail);
}

void finish(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void findTextCaseSensitive(benchmark::State& state) {
  const Text needle("<td >needle</td>");
  const Text page = pageWith(static_cast<std::size_t>(state.range(0)), needle.str());
  const int expected = static_cast<int>(page.size() - needle.size()) + 1;
  for (auto _ : state) {
    const int at = text::findText(page, needle);
    if (at != expected) state.SkipWithError("findText found the wrong place");
    benchmark::DoNotOptimize(at);
  }
  finish(state);
}

void findTextIgnoringCase(benchmark::State& state) {
  // The first byte is a letter, so every candidate is found by folding.
  const Text needle("td >NEEDLE</TD>");
  const Text page = pageWith(static_cast<std::size_t>(state.range(0)), "<TD >needle</td>");
  const int expected = static_cast<int>(page.size() - needle.size()) + 1;
  for (auto _ : state) {
    const int at = text::findText(page, needle, 0, true);
    if (at != expected) state.SkipWithError("findText found the wrong place");
    benchmark::DoNotOptimize(at);
  }
  finish(state);
}

// Two-byte characters only, searching for bytes that occur at every second
// byte of a character: each candidate must be rejected by the character scan.
void findTextMisaligned(benchmark::State& state) {
  const std::string& chinese = chineseText(static_cast<std::size_t>(state.range(0)));
  const Text page(chinese + "!");
  const Text needle(chinese.substr(1, 2) + "!");
  for (auto _ : state) {
    const int at = text::findText(page, needle);
    if (at != -1) state.SkipWithError("findText matched inside a character");
    benchmark::DoNotOptimize(at);
  }
  finish(state);
}

void replaceTextCells(benchmark::State& state) {
  const Text page = pageWith(static_cast<std::size_t>(state.range(0)), "");
  const Text search("<td >");
  const Text replacement("<td class=\"cell\">");
  for (auto _ : state) {
    Text replaced = text::replaceText(page, search, replacement);
    if (replaced.size() <= page.size()) state.SkipWithError("replaceText replaced nothing");
    benchmark::DoNotOptimize(replaced);
  }
  finish(state);
}

void splitTextLines(benchmark::State& state) {
  const Text page = pageWith(static_cast<std::size_t>(state.range(0)), "");
  const Text lineEnd("\r\n");
  for (auto _ : state) {
    text::TextList lines = text::splitText(page, lineEnd);
    if (text::listSize(lines) < 2) state.SkipWithError("splitText found no line end");
    benchmark::DoNotOptimize(lines);
  }
  finish(state);
}

void takeBetweenAtEnd(benchmark::State& state) {
  // Both markers sit at the end, after the whole page; the start marker uses
  // the quote marker and is matched ignoring case.
  const std::string quote = text::kQuoteMarker;
  const Text page = pageWith(static_cast<std::size_t>(state.range(0)), "<a href=\"FINAL\">value</a>");
  const Text start("<A HREF=" + quote + "final" + quote + ">");
  const Text end("</A>");
  for (auto _ : state) {
    Text between = text::takeBetween(page, start, end);
    if (between.view() != "value") state.SkipWithError("takeBetween took the wrong text");
    benchmark::DoNotOptimize(between);
  }
  finish(state);
}

void trimBothSpaces(benchmark::State& state) {
  const std::string ideographic = "\xA1\xA1";
  const std::string spaces = "   " + ideographic + " " + ideographic;
  const Text core = pageWith(static_cast<std::size_t>(state.range(0)), "!");
  const Text padded(spaces + core.str() + spaces);
  for (auto _ : state) {
    Text trimmed = text::trimBoth(padded);
    if (trimmed.size() != padded.size() - 2 * spaces.size()) state.SkipWithError("trimBoth kept a space");
    benchmark::DoNotOptimize(trimmed);
  }
  finish(state);
}

// How a response body grows in the transport: appends of 1,024 bytes.
void bytesAppendInChunks(benchmark::State& state) {
  const std::string chunk(1024, 'x');
  const auto total = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    Bytes body;
    for (std::size_t done = 0; done < total; done += chunk.size()) body += chunk;
    if (body.size() != total) state.SkipWithError("appends lost bytes");
    benchmark::DoNotOptimize(body);
  }
  finish(state);
}

#define KELVORA_GROWING(function)     \
  BENCHMARK(function)                 \
      ->RangeMultiplier(kStep)        \
      ->Range(kSmallest, kLargest)    \
      ->Unit(benchmark::kMillisecond) \
      ->Complexity(benchmark::oAuto)

KELVORA_GROWING(findTextCaseSensitive);
KELVORA_GROWING(findTextIgnoringCase);
KELVORA_GROWING(findTextMisaligned);
KELVORA_GROWING(replaceTextCells);
KELVORA_GROWING(splitTextLines);
KELVORA_GROWING(takeBetweenAtEnd);
KELVORA_GROWING(trimBothSpaces);
KELVORA_GROWING(bytesAppendInChunks);

}  // namespace
}  // namespace kelvora::bench
