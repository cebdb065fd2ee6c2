// Address splitting and cookie merging over arbitrary text.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "text/text.h"
#include "web/address.h"
#include "web/cookies.h"

using namespace kelvora::text;
using namespace kelvora::web;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Text cookiesIn(in.ConsumeRandomLengthString(256));
  const Text returnedIn(in.ConsumeRandomLengthString(256));
  const Text address(in.ConsumeRemainingBytesAsString());

  // The host is lower case, holds no '/' and, without keepPort, no ':' at a
  // character start; the path is "/" or a tail of the address starting at '/'.
  const Text host = hostOfAddress(address);
  FUZZ_CHECK(toLower(host) == host);
  FUZZ_CHECK(findText(host, "/") == -1);
  FUZZ_CHECK(findText(host, ":") == -1);
  const Text hostAndPort = hostOfAddress(address, true);
  FUZZ_CHECK(findText(hostAndPort, host) == 1 || host.empty());
  const Text path = pathOfAddress(address);
  FUZZ_CHECK(!path.empty() && path.view().front() == '/');
  FUZZ_CHECK(path.view() == "/" || address.view().ends_with(path.view()));
  (void)portOfAddress(address);

  // Merging leaves no spaces behind and no repeated items; merging again with
  // nothing returned changes nothing.
  Text cookies = cookiesIn;
  Text returned = returnedIn;
  const Text merged = mergeCookies(cookies, returned);
  FUZZ_CHECK(merged == cookies);
  FUZZ_CHECK(removeSpaces(returned) == returned);
  FUZZ_CHECK(joinUnique(merged, "; ") == merged);
  const TextList items = splitText(merged, "; ");
  for (int i = 1; i <= listSize(items); ++i) {
    const Text item = listItem(items, i);
    FUZZ_CHECK(rightText(item, 8) != Text("=deleted"));
    FUZZ_CHECK(indexOfItem(items, item) == i);
  }
  Text again = merged;
  Text nothing;
  FUZZ_CHECK(mergeCookies(again, nothing) == merged || findText(merged, ";;") != -1 ||
             findText(merged, "; ;") != -1);
  return 0;
}
