#include "web/address.h"

namespace kelvora::web {

using namespace text;
using namespace std::string_view_literals;

Text hostOfAddress(const Text& address, bool keepPort) {
  Text copy = toLower(address);
  // The added '/' gives takeBetween an end to find when the address has no path.
  if (copy.empty() || copy.view().back() != '/') copy += "/"sv;
  Text host;
  if (leftText(copy, 8) == "https://") {
    host = takeBetween(copy, "https://", "/");
  } else {
    // No scheme counts as http; an "http://" further on (in a query, say) is the one used.
    if (findText(copy, "http://") == -1) copy = concatText("http://", copy);
    host = takeBetween(copy, "http://", "/");
  }
  if (!keepPort) {
    const int colon = findText(host, ":");
    if (colon != -1) host = leftText(host, colon - 1);
  }
  return host;
}

int portOfAddress(const Text& address) {
  const Text host = hostOfAddress(address, true);
  const int colon = findTextReverse(host, ":");
  if (colon != -1) return toInt(rightText(host, textLength(host) - colon));
  return toLower(leftText(address, 5)) == "https" ? 443 : 80;
}

Text pathOfAddress(const Text& address) {
  const int hostAt = findText(address, hostOfAddress(address), 1, true);
  const int slash = findText(address, "/", hostAt == -1 ? 1 : hostAt);
  if (slash == -1) return "/";
  return rightText(address, textLength(address) - slash + 1);
}

}  // namespace kelvora::web
