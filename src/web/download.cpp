#include "web/download.h"

#include "web/transport.h"

namespace kelvora::web {

using namespace text;

const char kDownloadAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

Bytes downloadUrl(const Text& address) {
  FetchContext context;
  return downloadUrl(address, context);
}

Bytes downloadUrl(const Text& address, FetchContext& context) {
  // The transport refuses an address that is not http or https, holds a
  // control byte or passes the address limits; the fragment stays with it.
  DownloadExchange exchange;
  exchange.address = address.str();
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
