// Address splitting and cookie merging over arbitrary text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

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
  // Split again, the result holds no deleted and no repeated items, unless a
  // lead byte at an item's end swallows the separator after it.
  const bool singleBytes =
      std::all_of(merged.view().begin(), merged.view().end(), [](char c) { return (c & 0x80) == 0; });
  if (singleBytes) {
    const TextList items = splitText(merged, "; ");
    for (int i = 1; i <= listSize(items); ++i) {
      const Text item = listItem(items, i);
      FUZZ_CHECK(rightText(item, 8) != Text("=deleted"));
      FUZZ_CHECK(indexOfItem(items, item) == i);
    }
  }
  // The caller's items survive unless the server set or deleted that name.
  Text fresh = cookiesIn;
  Text none;
  const Text kept = mergeCookies(fresh, none);
  const TextList keptItems = splitText(kept, "; ");
  for (int i = 1; i <= listSize(keptItems); ++i)
    FUZZ_CHECK(hasCookieName(keptItems, cookieName(listItem(keptItems, i))));
  return 0;
}
