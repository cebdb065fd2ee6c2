// utf8ToGbk on growing mixed text, and response bodies of growing size read
// by requestPage and downloadUrl from a loopback server started here.
#include <benchmark/benchmark.h>

#include <csignal>
#include <memory>

#include "bench/bench_site.h"
#include "bench/microbench.h"
#include "web/charset.h"
#include "web/download.h"
#include "web/page_request.h"

namespace kelvora::bench {
namespace {

using text::Bytes;
using text::Text;

void utf8ToGbkMixed(benchmark::State& state) {
  const Bytes utf8(mixedText(static_cast<std::size_t>(state.range(0))));
  timeOperation(state, "utf8ToGbk did not convert", [&] {
    Bytes gbk = web::utf8ToGbk(utf8);
    benchmark::DoNotOptimize(gbk);
    // Every Chinese character takes three bytes in UTF-8 and two in GBK.
    return !gbk.empty() && gbk.size() < utf8.size();
  });
}

// One site for every body size, serving from memory.
BenchSite& site() {
  static const std::unique_ptr<BenchSite> instance = [] {
    std::signal(SIGPIPE, SIG_IGN);
    auto made = std::make_unique<BenchSite>();
    made->start();
    return made;
  }();
  return *instance;
}

// The address of a body of `bytes` bytes on the site.
Text bodyAddress(std::size_t bytes) {
  const std::string name = "body-" + std::to_string(bytes);
  std::string body = indexPageGbk(bytes);
  body.resize(bytes);
  site().addBody(name, std::move(body));
  return Text(site().address("/mem/" + name));
}

template <Bytes (*fetch)(const Text&)>
void fetchBody(benchmark::State& state) {
  if (!site().listening()) {
    state.SkipWithError("cannot listen on 127.0.0.1");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const Text address = bodyAddress(size);
  timeOperation(state, "the body did not arrive whole", [&] {
    Bytes body = fetch(address);
    benchmark::DoNotOptimize(body);
    return body.size() == size;
  });
}

Bytes requestPageOnly(const Text& address) {
  return web::requestPage(address);
}

BENCHMARK(utf8ToGbkMixed)
    ->RangeMultiplier(kStep)
    ->Range(kSmallest, kLargest)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(fetchBody<requestPageOnly>)
    ->Name("requestPageBody")
    ->RangeMultiplier(kStep)
    ->Range(kSmallestBody, kLargestBody)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Complexity(benchmark::oN);
BENCHMARK(fetchBody<web::downloadUrl>)
    ->Name("downloadUrlBody")
    ->RangeMultiplier(kStep)
    ->Range(kSmallestBody, kLargestBody)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace kelvora::bench
