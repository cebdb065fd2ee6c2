#include "web/page_request.h"

#include "web/address.h"
#include "web/charset.h"
#include "web/cookies.h"
#include "web/transport.h"

namespace kelvora::web {

using namespace text;
using namespace std::string_view_literals;

const char defaultUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; TX93K; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
    ".NET CLR 3.5.21022)";

namespace {

// The raw header buffer of the platform: an absent block reads as this many spaces.
constexpr int kRawHeaderBuffer = 5000;

// The agent: the default unless the caller's headers carry a User-Agent line.
Text agentFor(const Text& extraHeaders) {
  if (findText(extraHeaders, "User-Agent:", 0, true) == -1) return defaultUserAgent;
  Text agent = trimBoth(takeBetween(extraHeaders, "User-Agent:", "\r\n"));
  if (agent.empty()) agent = headerValue(extraHeaders);
  return agent;
}

// The caller's header text completed with the default lines; `cookieLine`
// receives what was appended for the cookies (empty when nothing).
Text completeHeaders(const Text& address, Text headers, const std::optional<Text>& cookies,
                     Text& cookieLine) {
  if (findText(headers, "Referer:") == -1) {
    headers =
        headers.empty() ? concatText("Referer: ", address) : concatText(headers, "\r\nReferer: ", address);
  }
  if (findText(headers, "Accept:") == -1) headers += "\r\nAccept: */*"sv;
  if (findText(headers, "Accept-Language:") == -1) headers += "\r\nAccept-Language: zh-cn"sv;
  if (findText(headers, "Content-Type:") == -1)
    headers += "\r\nContent-Type: application/x-www-form-urlencoded"sv;
  cookieLine = Text();
  if (cookies && !cookies->empty()) {
    cookieLine = concatText("\r\nCookie: ", *cookies);
    headers += cookieLine;
  }
  return headers;
}

// `text` without `suffix` at its end (unchanged when it does not end so).
Text withoutSuffix(const Text& text, const Text& suffix) {
  if (suffix.empty() || text.size() < suffix.size() ||
      text.view().substr(text.size() - suffix.size()) != suffix.view()) {
    return text;
  }
  return leftText(text, textLength(text) - textLength(suffix));
}

// The cookie pair of a Set-Cookie line: from after "Set-Cookie:" (any case)
// up to the first ';' after it, or to the end of the line.
Text cookiePair(const Text& line) {
  const int at = findText(line, "Set-Cookie:", 0, true);
  if (at == -1) return Text();
  const int start = at + 11;
  const int semicolon = findText(line, ";", start);
  const int end = semicolon == -1 ? textLength(line) + 1 : semicolon;
  return trimBoth(midText(line, start, end - start));
}

// The text after the host's last ':', as written; empty without one.
std::string portAsWritten(const Text& address) {
  const Text host = hostOfAddress(address, true);
  const int colon = findTextReverse(host, ":");
  if (colon == -1) return std::string();
  return rightText(host, textLength(host) - colon).str();
}

// Converts the body to GBK when it or the headers declare UTF-8.
Bytes decodeBody(Bytes body, const Text& rawHeaders) {
  // Only an occurrence starting within the first 499 bytes counts, so only
  // the first 503 bytes need a look.
  const int at = findBytes(leftBytes(body, 503), Bytes("utf-8"));
  if ((at >= 1 && at <= 499) || findText(rawHeaders, "utf-8", 0, true) != -1) return utf8ToGbk(body);
  return body;
}

// One exchange for `address`. False when no request could be opened, in
// which case no field has changed. `staleCookieLine` is removed from the end
// of the caller's headers before they are completed.
bool exchangeOnce(const Text& address, PageRequest& request, const Text& staleCookieLine, Text& cookieLine,
                  Bytes& body, FetchBudget& budget, const std::shared_ptr<CookieStore>& cookieStore) {
  if (hasControlByte(address.view())) {
    budget.end(FetchOutcome::refused);
    return false;
  }

  const Text extraHeaders = withoutSuffix(request.extraHeaders, staleCookieLine);
  const Text agent = agentFor(extraHeaders);
  const Text headers = completeHeaders(address, extraHeaders, request.cookies, cookieLine);
  Bytes postBytes = request.postBytes;
  if (request.method != 0 && postBytes.empty()) postBytes = toBytes(request.postText);

  PageExchange exchange;
  exchange.verb = request.method == 1 ? "POST" : "GET";
  exchange.agent = agent.str();
  exchange.secure = toLower(leftText(address, 5)) == "https";
  exchange.host = hostOfAddress(address).str();
  exchange.port = portOfAddress(address);
  exchange.portAsWritten = portAsWritten(address);
  // A fragment is never sent.
  exchange.path = pathOfAddress(address).str();
  exchange.path = exchange.path.substr(0, exchange.path.find('#'));
  exchange.headers = headers.str();
  exchange.sendBody = request.method != 0;
  exchange.body = postBytes.view();
  exchange.useCookieStore = !request.cookies.has_value();
  exchange.cookieStore = cookieStore;
  exchange.followRedirects = !request.forbidRedirect;
  if (request.proxy && !request.proxy->empty()) exchange.httpProxy = request.proxy->str();

  const ExchangeResult result = transport().exchange(exchange, body, budget);
  if (!result.opened) return false;

  request.extraHeaders = headers;
  if (request.method != 0) request.postBytes = std::move(postBytes);
  request.rawHeaders = result.rawHeaders ? Text(*result.rawHeaders) : blankText(kRawHeaderBuffer);
  return true;
}

// Location and Set-Cookie lines of the raw headers, cookie merging and the
// redirect address fallback.
void scanHeaders(PageRequest& request) {
  request.returnedCookies = Text();
  const TextList lines = splitText(request.rawHeaders, "\r\n");
  for (const Text& line : lines.items()) {
    if (findText(line, "Location:") != -1) request.redirectAddress = headerValue(line);
    if (findText(line, "Set-Cookie") != -1) {
      request.returnedCookies += cookiePair(line);
      request.returnedCookies += "; "sv;
    }
  }
  request.returnedCookies = leftText(request.returnedCookies, textLength(request.returnedCookies) - 2);
  if (request.cookies) mergeCookies(*request.cookies, request.returnedCookies);
  if (request.redirectAddress.empty()) request.redirectAddress = request.rawHeaders;
}

}  // namespace

Bytes requestPage(const Text& address, PageRequest& request) {
  FetchContext context;
  return requestPage(address, request, context);
}

Bytes requestPage(const Text& address, PageRequest& request, FetchContext& context) {
  // One budget for the whole fetch: the 301 follow-ups spend the same
  // redirects, time and cancellation as the transport's own hops.
  TransportSettings settings = transportSettings();
  if (context.deadlineMs) settings.deadlineMs = *context.deadlineMs;
  FetchBudget budget(settings, context.cancel);
  Text current = address;
  Text staleCookieLine;
  while (true) {
    Text cookieLine;
    Bytes body;
    const bool opened =
        exchangeOnce(current, request, staleCookieLine, cookieLine, body, budget, context.cookies);
    if (!opened || budget.report().outcome == FetchOutcome::cancelled) {
      context.report = budget.report();
      return Bytes();
    }
    scanHeaders(request);
    const bool moved = takeBetween(request.rawHeaders, "HTTP/1.1 ", " Moved") == "301";
    // A failed exchange, or a spent redirect budget, ends the rule here.
    if (!moved || budget.ended() || !budget.takeRedirect()) {
      context.report = budget.report();
      return decodeBody(std::move(body), request.rawHeaders);
    }
    // The 301 rule: the Location (a scheme and host) plus this address's path.
    current = concatText(request.redirectAddress, pathOfAddress(current));
    request.redirectAddress = Text();
    // The follow-up sends one Cookie line, with the merged cookies.
    staleCookieLine = cookieLine;
  }
}

Bytes requestPage(const Text& address) {
  PageRequest request;
  return requestPage(address, request);
}

Text headerValue(const Text& line) {
  const int colon = findText(line, ":");
  if (colon == -1) return Text();
  return trimBoth(rightText(line, textLength(line) - colon));
}

}  // namespace kelvora::web
