#include "web/transport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvora::web {

namespace {

std::atomic<HttpTransport*> replacement{nullptr};

std::mutex settingsMutex;
TransportSettings currentSettings;

}  // namespace

HttpTransport& transport() {
  HttpTransport* other = replacement.load();
  return other != nullptr ? *other : platformTransport();
}

void setTransport(HttpTransport* other) {
  replacement.store(other);
}

TransportSettings transportSettings() {
  std::lock_guard lock(settingsMutex);
  return currentSettings;
}

void setTransportSettings(const TransportSettings& settings) {
  std::lock_guard lock(settingsMutex);
  currentSettings = settings;
}

bool hasControlByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool hasHeaderControlByte(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

std::vector<std::string_view> sendableHeaderLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && !hasHeaderControlByte(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::string escapeSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

bool namesHeader(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto a = static_cast<unsigned char>(line[i]);
    const auto b = static_cast<unsigned char>(name[i]);
    if ((a | 0x20) != (b | 0x20)) return false;
  }
  return true;
}

long portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return -1;
  long port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

bool isHostAndPort(std::string_view text, bool portRequired) {
  std::string_view host = text;
  std::string_view port;
  bool hasPort = false;
  if (host.starts_with("[")) {
    // An IPv6 literal in brackets.
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(":")) return false;
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    hasPort = true;
  }
  if (host.empty() || hasControlByte(host)) return false;
  for (const char c : host) {
    if (c == ' ' || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' ||
        (c == ':' && !host.starts_with("["))) {
      return false;
    }
  }
  if (!hasPort) return !portRequired;
  return portNumber(port) > 0;
}

std::optional<AddressParts> splitAddress(std::string_view address) {
  const auto schemeEnd = address.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  AddressParts parts;
  for (const char c : address.substr(0, schemeEnd)) {
    parts.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = address.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));
  const auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  parts.pathAndQuery = authorityEnd == std::string_view::npos ? "" : std::string(rest.substr(authorityEnd));
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const auto colon = credentials.find(':');
    parts.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = std::string(credentials.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  // A port follows the last colon, unless that colon is inside an IPv6 literal.
  const auto colon = authority.rfind(':');
  const auto bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    parts.port = digits.empty() ? 0 : portNumber(digits);
  }
  parts.host = std::string(authority);
  return parts;
}

bool withinDownloadLimits(const AddressParts& parts) {
  return (parts.scheme == "http" || parts.scheme == "https") && parts.port >= 0 && !parts.host.empty() &&
         parts.host.size() <= kMaxHost && parts.pathAndQuery.size() <= kMaxPathAndQuery &&
         parts.user.size() <= kMaxCredential && parts.password.size() <= kMaxCredential;
}

std::optional<std::string> sendableAgent(std::string_view agent) {
  if (agent.empty() || hasControlByte(agent)) return std::nullopt;
  return std::string(agent);
}

// --- the budget of one fetch ----------------------------------------------------

FetchBudget::FetchBudget(const TransportSettings& settings, const Cancellation* cancel, TimeSource now)
    : settings_(settings), cancel_(cancel), now_(std::move(now)), start_(now_()), lastActivity_(start_) {}

void FetchBudget::requestSent() {
  sent_ = true;
  lastActivity_ = now_();
}

void FetchBudget::activity() {
  lastActivity_ = now_();
}

bool FetchBudget::announce(text::Bytes& body, std::uint64_t length) {
  const std::size_t kept = body.size();
  if (length > settings_.maxBody || kept > settings_.maxBody - length) {
    body = text::Bytes();
    end(FetchOutcome::tooLarge);
    return false;
  }
  // Room for the whole announced body at once: growing by doubling would
  // copy a large body several times over. The room is reserved address
  // space; its pages become resident only as bytes are written into them
  // (the memory sink faults them in at most a few MiB ahead of the bytes
  // received), so an announced length that never arrives costs no memory.
  // Where even the address space cannot be had (inside a lookup, which asks
  // for bad_alloc), the body grows as it arrives instead.
  try {
    body.reserve(kept + static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    // Nothing reserved; nothing lost.
  }
  return true;
}

bool FetchBudget::receive(text::Bytes& body, std::string_view chunk) {
  lastActivity_ = now_();
  if (chunk.size() > settings_.maxBody - std::min(body.size(), settings_.maxBody)) {
    body = text::Bytes();
    end(FetchOutcome::tooLarge);
    return false;
  }
  try {
    body += chunk;
  } catch (const std::bad_alloc&) {
    // Memory ran out inside a lookup: the body is too large to hold. Caught
    // here, as it must not pass through a backend's library; thrown again
    // by the shared half.
    body = text::Bytes();
    exhausted_ = true;
    end(FetchOutcome::tooLarge);
    return false;
  }
  return true;
}

bool FetchBudget::takeRedirect() {
  if (redirects_ >= settings_.maxRedirects) {
    end(FetchOutcome::refused);
    return false;
  }
  ++redirects_;
  return true;
}

int FetchBudget::redirectsLeft() const {
  return std::max(0, settings_.maxRedirects - redirects_);
}

std::optional<FetchOutcome> FetchBudget::expired() {
  if (cancel_ != nullptr && cancel_->requested()) return FetchOutcome::cancelled;
  const auto now = now_();
  if (now - start_ >= std::chrono::milliseconds(settings_.deadlineMs)) return FetchOutcome::timeout;
  // Until the request is out, the connect limit applies; a first answer then
  // has the stall limit from the moment the request went out.
  const auto idle = sent_ ? std::chrono::milliseconds(settings_.stallTimeoutMs)
                          : std::chrono::milliseconds(settings_.connectTimeoutMs);
  if (now - lastActivity_ >= idle) return FetchOutcome::timeout;
  return std::nullopt;
}

std::chrono::milliseconds FetchBudget::slice() const {
  using std::chrono::milliseconds;
  const auto now = now_();
  const auto idle = sent_ ? milliseconds(settings_.stallTimeoutMs) : milliseconds(settings_.connectTimeoutMs);
  const auto next = std::min(start_ + milliseconds(settings_.deadlineMs), lastActivity_ + idle);
  const auto left = std::chrono::ceil<milliseconds>(next - now);
  return std::clamp(left, milliseconds(1), milliseconds(kPollSliceMs));
}

void FetchBudget::end(FetchOutcome outcome) {
  if (ended_ || outcome == FetchOutcome::ok) return;
  ended_ = true;
  report_.outcome = outcome;
}

// --- the body kept in memory ------------------------------------------------------

namespace {

// Faults in the next few MiB of the room reserved for an announced body in
// one call, whenever the bytes received come near what was faulted in
// before, rather than page by page as they arrive: filling the room then
// costs copying only, and resident memory stays within a few MiB of the
// bytes received, whatever length was announced. `faultedTo` is how far the
// body was faulted in. The kernel may decline; nothing depends on it.
void faultAhead(text::Bytes& body, std::size_t& faultedTo) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kAhead = std::size_t{4} << 20;
  constexpr std::size_t kWorthIt = std::size_t{1} << 20;
  const std::size_t size = body.size();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only a body that has begun to arrive in quantity is worth it: an
  // answer that announces much and sends little costs no more than it sent.
  if (page == 0 || size < kWorthIt || faultedTo >= size + kAhead / 2 || body.capacity() < size + kWorthIt)
    return;
  const std::size_t from = std::max(faultedTo, size);
  const std::size_t to = std::min(body.capacity(), size + kAhead);
  if (to <= from) return;
  faultedTo = to;
  const auto start = reinterpret_cast<std::uintptr_t>(body.data() + from);
  const auto end = reinterpret_cast<std::uintptr_t>(body.data() + to);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = end / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  static_cast<void>(body);
  static_cast<void>(faultedTo);
#endif
}

}  // namespace

bool MemorySink::head(const AnswerHead& head) {
  return !head.length || budget_.announce(body_, *head.length);
}

bool MemorySink::write(std::string_view chunk) {
  faultAhead(body_, faultedTo_);
  return budget_.receive(body_, chunk);
}

// --- the shared half of the transport ---------------------------------------------

namespace {

// Calls `take` with the value of every header line of `name` in a header
// block, in order, without the white space that leads it.
template <typename Take>
void forEachHeader(std::string_view block, std::string_view name, Take&& take) {
  while (!block.empty()) {
    const auto end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    if (namesHeader(line, name)) {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      take(line);
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 2);
  }
}

// The value of the last header line of `name` in a header block, trimmed;
// nothing when the block has none.
std::optional<std::string_view> lastHeaderValue(std::string_view block, std::string_view name) {
  std::optional<std::string_view> found;
  forEachHeader(block, name, [&found](std::string_view value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    found = value;
  });
  return found;
}

// Passes the final answer on to the caller's sink; the head and body of an
// answer the transport is about to follow (a redirect with a Location) are
// dropped instead.
class HopSink final : public BodySink {
 public:
  HopSink(BodySink& sink, bool followRedirects) : sink_(sink), follow_(followRedirects) {}

  bool head(const AnswerHead& head) override {
    if (follow_ && isRedirectStatus(head.status)) {
      if (const auto value = lastHeaderValue(head.rawHeaders, "Location"); value && !value->empty()) {
        location_ = std::string(*value);
        return true;
      }
    }
    return sink_.head(head);
  }
  bool write(std::string_view chunk) override { return location_.has_value() || sink_.write(chunk); }

  // The Location of an answer being followed.
  const std::optional<std::string>& location() const { return location_; }

 private:
  BodySink& sink_;
  bool follow_;
  std::optional<std::string> location_;
};

// The address a request goes to, as a redirect is resolved against it.
std::string addressOf(const WireRequest& request) {
  std::string address = request.secure ? "https://" : "http://";
  address += request.host;
  if (request.port != 0) address += ":" + std::to_string(request.port);
  return address + request.target;
}

// "scheme://host:port" of a request, for telling whether a redirect leaves its origin.
std::string originOf(const WireRequest& request) {
  const int port = request.port != 0 ? request.port : (request.secure ? 443 : 80);
  std::string host = request.host;
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return (request.secure ? "https://" : "http://") + host + ":" + std::to_string(port);
}

// The path of a request target, without its query.
std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// The request target of a split address: its path and query, "/" when empty.
std::string targetOf(std::string_view pathAndQuery) {
  if (pathAndQuery.empty() || pathAndQuery.front() != '/')
    return escapeSpaces("/" + std::string(pathAndQuery));
  return escapeSpaces(pathAndQuery);
}

// The target a redirect leads to, as it goes out: a space and every byte
// above 0x7F percent-encoded (a space in the query as '+'), as a Location
// may carry them raw.
std::string redirectTargetOf(std::string_view pathAndQuery) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string target = pathAndQuery.empty() || pathAndQuery.front() != '/' ? "/" : "";
  bool query = false;
  for (const char c : pathAndQuery) {
    const auto byte = static_cast<unsigned char>(c);
    query = query || c == '?';
    if (c == ' ') {
      target += query ? "+" : "%20";
    } else if (byte > 0x7F) {
      target += '%';
      target += kHex[byte >> 4];
      target += kHex[byte & 0x0F];
    } else {
      target += c;
    }
  }
  return target;
}

}  // namespace

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string withoutDotSegments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const auto next = path.find('/', 1);
      out += path.substr(0, next);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  base = base.substr(0, base.find('#'));
  const auto schemeEnd = base.find("://");
  const auto authorityEnd = base.find_first_of("/?", schemeEnd + 3);
  const std::string_view origin = base.substr(0, authorityEnd);
  const std::string_view baseTarget = authorityEnd == std::string_view::npos ? "" : base.substr(authorityEnd);
  const std::string_view basePath = baseTarget.substr(0, baseTarget.find('?'));
  // A reference with a scheme of its own stands alone.
  const auto colon = reference.find(':');
  const auto delimiter = reference.find_first_of("/?");
  if (colon != std::string_view::npos && colon > 0 &&
      (delimiter == std::string_view::npos || colon < delimiter)) {
    bool scheme = std::isalpha(static_cast<unsigned char>(reference[0])) != 0;
    for (const char c : reference.substr(0, colon)) {
      scheme =
          scheme && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.');
    }
    if (scheme) {
      const auto at = reference.find("://");
      if (at != colon) return std::string(reference);
      const auto pathAt = reference.find_first_of("/?", at + 3);
      if (pathAt == std::string_view::npos) return std::string(reference);
      const std::string_view target = reference.substr(pathAt);
      const std::string_view path = target.substr(0, target.find('?'));
      return std::string(reference.substr(0, pathAt)) + withoutDotSegments(path) +
             std::string(target.substr(path.size()));
    }
  }
  if (reference.starts_with("//")) {
    return resolveReference(base, std::string(base.substr(0, schemeEnd)) + ":" + std::string(reference));
  }
  const std::string_view path = reference.substr(0, reference.find('?'));
  const std::string_view query = reference.substr(path.size());
  std::string merged;
  if (path.empty()) {
    merged = std::string(basePath.empty() ? "/" : basePath);
    if (query.empty()) return std::string(origin) + std::string(baseTarget);
  } else if (path.front() == '/') {
    merged = withoutDotSegments(path);
  } else {
    const auto slash = basePath.rfind('/');
    merged = withoutDotSegments(
        (slash == std::string_view::npos ? std::string("/") : std::string(basePath.substr(0, slash + 1))) +
        std::string(path));
  }
  return std::string(origin) + merged + std::string(query);
}

WireAnswer HttpTransport::fetch(WireRequest request, bool followRedirects, CookieStore* callerCookies,
                                BodySink& sink, FetchBudget& budget) {
  // A caller's own Cookie and Authorization lines stay with the first origin.
  const std::string firstOrigin = originOf(request);
  const std::vector<std::string> callerLines = request.headerLines;
  // A proxy carries plain HTTP only: a chain that begins on it never leaves it.
  const bool proxied = request.route == WireRequest::Route::proxy;
  WireAnswer last;
  for (bool first = true;; first = false) {
    if (!first) {
      request.headerLines.clear();
      const bool sameOrigin = originOf(request) == firstOrigin;
      for (const std::string& line : callerLines) {
        if (sameOrigin || (!namesHeader(line, "Cookie") && !namesHeader(line, "Authorization"))) {
          request.headerLines.push_back(line);
        }
      }
    }
    const CookieTarget at{request.secure, request.host, pathOf(request.target)};
    if (callerCookies != nullptr) {
      const std::string cookie = callerCookies->cookieHeader(at);
      if (!cookie.empty()) request.headerLines.push_back("Cookie: " + cookie);
    }
    HopSink hop(sink, followRedirects);
    const WireAnswer answer = send(request, hop, budget);
    if (budget.exhausted()) throw std::bad_alloc();
    if (first) last.opened = answer.opened;
    if (!answer.opened) {
      budget.end(FetchOutcome::unreachable);
      return last;
    }
    last.sent = last.sent || answer.sent;
    if (answer.rawHeaders) {
      // An earlier answer's block stays when a later request got none.
      last.rawHeaders = answer.rawHeaders;
      last.status = answer.status;
      if (answer.status >= 200) budget.setStatus(answer.status);
      if (callerCookies != nullptr) {
        forEachHeader(*answer.rawHeaders, "Set-Cookie",
                      [&](std::string_view value) { callerCookies->receive(at, value); });
      }
    }
    if (!hop.location() || budget.ended()) return last;

    // A redirect: only to http or https, within the address limits, no more
    // than the fetch has left, and never off the proxy.
    const std::string next = resolveReference(addressOf(request), *hop.location());
    const std::optional<AddressParts> parts = splitAddress(next);
    if (hasControlByte(next) || !parts || !withinDownloadLimits(*parts) ||
        (proxied && parts->scheme != "http") || !budget.takeRedirect()) {
      budget.end(FetchOutcome::refused);
      return last;
    }
    request.secure = parts->scheme == "https";
    request.host = parts->host;
    request.port = static_cast<int>(parts->port);
    request.user = parts->user;
    request.password = parts->password;
    request.target = redirectTargetOf(parts->pathAndQuery);
    // 303, and 301 or 302 after a POST, continue with a GET without a body.
    if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && request.verb == "POST")) {
      request.verb = "GET";
      request.sendBody = false;
      request.body = {};
    }
  }
}

namespace {

// True when the port of a page exchange is 0 (the scheme's default) or
// follows the port rule; when it was read from digits, those digits must
// name it, so that a reading that wrapped round is refused.
bool portAllowed(const PageExchange& request) {
  std::string_view digits = request.portAsWritten;
  std::size_t end = 0;
  while (end < digits.size() && digits[end] >= '0' && digits[end] <= '9') ++end;
  digits = digits.substr(0, end);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty()) return request.port == 0 || portNumber(std::to_string(request.port)) > 0;
  return portNumber(digits) == request.port;
}

// Routes a request through the given proxy, which carries plain HTTP only:
// a secure request goes direct; without a proxy, `otherwise` applies.
void routeThrough(WireRequest& wire, const std::optional<std::string>& proxy, WireRequest::Route otherwise) {
  if (!proxy) {
    wire.route = otherwise;
  } else if (!wire.secure) {
    wire.route = WireRequest::Route::proxy;
    wire.proxy = *proxy;
  } else {
    wire.route = WireRequest::Route::direct;
  }
}

}  // namespace

ExchangeResult HttpTransport::exchange(const PageExchange& request, BodySink& sink, FetchBudget& budget) {
  if (!portAllowed(request) || hasControlByte(request.path) || hasControlByte(request.host) ||
      (request.httpProxy && hasControlByte(*request.httpProxy))) {
    budget.end(FetchOutcome::refused);
    return ExchangeResult();
  }
  if (const auto reason = budget.expired()) {
    budget.end(*reason);
    return ExchangeResult();
  }
  WireRequest wire;
  wire.verb = request.verb;
  wire.secure = request.secure;
  wire.host = request.host;
  wire.port = request.port;
  wire.target = targetOf(request.path);
  wire.agent = sendableAgent(request.agent).value_or(std::string());
  for (const std::string_view line : sendableHeaderLines(request.headers))
    wire.headerLines.emplace_back(line);
  wire.sendBody = request.sendBody;
  wire.body = request.body;
  wire.platformCookies = request.useCookieStore && !request.cookieStore;
  routeThrough(wire, request.httpProxy, WireRequest::Route::direct);
  CookieStore* cookies = request.useCookieStore ? request.cookieStore.get() : nullptr;
  budget.setStatus(0);
  WireAnswer answer = fetch(std::move(wire), request.followRedirects, cookies, sink, budget);
  ExchangeResult result;
  result.opened = answer.opened;
  if (answer.rawHeaders && answer.rawHeaders->size() < kMaxRawHeaderBlock)
    result.rawHeaders = std::move(answer.rawHeaders);
  return result;
}

bool HttpTransport::download(const DownloadExchange& request, BodySink& sink, FetchBudget& budget) {
  const std::optional<AddressParts> parts = splitAddress(request.address);
  if (hasControlByte(request.address) || !parts || !withinDownloadLimits(*parts) ||
      (request.httpProxy && hasControlByte(*request.httpProxy))) {
    budget.end(FetchOutcome::refused);
    return false;
  }
  if (const auto reason = budget.expired()) {
    budget.end(*reason);
    return false;
  }
  WireRequest wire;
  wire.verb = "GET";
  wire.version = request.version == "HTTP/1.1" ? "HTTP/1.1" : "HTTP/1.0";
  wire.secure = parts->scheme == "https";
  wire.host = parts->host;
  wire.port = static_cast<int>(parts->port);
  wire.user = parts->user;
  wire.password = parts->password;
  const std::string_view pathAndQuery = parts->pathAndQuery;
  const std::string_view path = pathAndQuery.substr(0, pathAndQuery.find('?'));
  wire.target = targetOf(withoutDotSegments(path) + std::string(pathAndQuery.substr(path.size())));
  wire.agent = sendableAgent(request.agent).value_or(std::string());
  for (const std::string_view line : sendableHeaderLines(request.headers))
    wire.headerLines.emplace_back(line);
  wire.platformCookies = !request.cookieStore;
  // Without a given proxy the system's settings apply.
  routeThrough(wire, request.httpProxy, WireRequest::Route::system);
  budget.setStatus(0);
  const WireAnswer answer = fetch(std::move(wire), true, request.cookieStore.get(), sink, budget);
  if (!answer.sent) budget.end(FetchOutcome::unreachable);
  return answer.sent;
}

ExchangeResult HttpTransport::exchange(const PageExchange& request, text::Bytes& body, FetchBudget& budget) {
  MemorySink sink(body, budget);
  return exchange(request, sink, budget);
}

bool HttpTransport::download(const DownloadExchange& request, text::Bytes& body, FetchBudget& budget) {
  MemorySink sink(body, budget);
  return download(request, sink, budget);
}

ExchangeResult HttpTransport::exchange(const PageExchange& request, text::Bytes& body) {
  FetchBudget budget(transportSettings(), nullptr);
  return exchange(request, body, budget);
}

bool HttpTransport::download(const DownloadExchange& request, text::Bytes& body) {
  FetchBudget budget(transportSettings(), nullptr);
  return download(request, body, budget);
}

}  // namespace kelvora::web
