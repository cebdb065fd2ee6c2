// kelvora-bench-fetch request|download ADDRESS: fetches ADDRESS once with
// requestPage or downloadUrl, keeps the whole body in memory as the tool
// does, and prints its size (bench/compare checks it; an empty body is the
// baseline of the memory figure).
#include <cstdio>
#include <string_view>

#include "web/download.h"
#include "web/page_request.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "request" && mode != "download") {
    std::fprintf(stderr, "usage: kelvora-bench-fetch request|download ADDRESS\n");
    return 2;
  }
  const kelvora::text::Text address(argv[2]);
  const kelvora::text::Bytes body =
      mode == "request" ? kelvora::web::requestPage(address) : kelvora::web::downloadUrl(address);
  std::printf("%zu\n", body.size());
  return 0;
}
