#include "web/download.h"

#include "web/transport.h"

namespace kelvora::web {

using namespace text;

const char kDownloadAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

namespace {

// True for an address starting "http://" or "https://" in any letter case.
bool hasWebScheme(const Text& address) {
  const Text head = toLower(leftText(address, 8));
  return findText(head, "http://") == 1 || findText(head, "https://") == 1;
}

}  // namespace

Bytes downloadUrl(const Text& address) {
  FetchContext context;
  return downloadUrl(address, context);
}

Bytes downloadUrl(const Text& address, FetchContext& context) {
  context.report = FetchReport();
  if (address.empty() || hasControlByte(address.view()) || !hasWebScheme(address)) {
    context.report.outcome = FetchOutcome::refused;
    return Bytes();
  }
  DownloadExchange exchange;
  exchange.address = address.str();
  // The fragment stays with the client.
  exchange.address = exchange.address.substr(0, exchange.address.find('#'));
  exchange.agent = kDownloadAgent;
  exchange.headers = "Accept: */*";
  exchange.httpProxy = context.httpProxy;
  exchange.cookieStore = context.cookies;
  Bytes body;
  TransportSettings settings = transportSettings();
  if (context.deadlineMs) settings.deadlineMs = *context.deadlineMs;
  FetchBudget budget(settings, context.cancel);
  transport().download(exchange, body, budget);
  context.report = budget.report();
  // A fetch stopped by the caller keeps nothing.
  if (context.report.outcome == FetchOutcome::cancelled) return Bytes();
  return body;
}

}  // namespace kelvora::web
