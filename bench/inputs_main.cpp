// kelvora-bench-inputs DIR: writes the inputs of bench/compare into DIR.
//   body.bin                        48 MiB body for the fetch pair (under the
//                                   64 MiB cap on a body)
//   empty.bin                       an empty body, the fetch pair's baseline
//   mixed.txt                       64 MiB of mixed Chinese and ASCII UTF-8
//   index.htm                       32 MiB GBK index page
//   lessons/big/frmleftdown.htm     GBK index page of the lesson "big": the
//                                   largest the cap allows, cut at a line end
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_inputs.h"
#include "text/text.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool save(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const bool ok = kelvora::text::writeFile(kelvora::text::Text(path.string()), kelvora::text::Bytes(bytes));
  if (!ok) std::fprintf(stderr, "kelvora-bench-inputs: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvora-bench-inputs DIR\n");
    return 2;
  }
  using namespace kelvora::bench;
  const std::filesystem::path dir = argv[1];

  std::string body = indexPageGbk(48 * kMiB);
  body.resize(48 * kMiB);
  if (!save(dir / "body.bin", body)) return 1;
  body = std::string();
  if (!save(dir / "empty.bin", std::string())) return 1;

  std::string mixed = mixedUtf8(64 * kMiB);
  // End on a line end, so no character is cut in two.
  mixed.resize(mixed.rfind('\n', 64 * kMiB) + 1);
  if (!save(dir / "mixed.txt", mixed)) return 1;
  mixed = std::string();

  if (!save(dir / "index.htm", indexPageGbk(32 * kMiB))) return 1;
  std::string big = indexPageGbk(64 * kMiB);
  big.resize(big.rfind('\n', 64 * kMiB - 1) + 1);
  if (!save(dir / "lessons" / "big" / "frmleftdown.htm", big)) return 1;
  return 0;
}
