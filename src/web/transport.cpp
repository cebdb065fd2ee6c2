#include "web/transport.h"

#include <algorithm>
#include <atomic>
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

// A byte that may not stand inside a header line: a control byte other than a tab.
bool hasHeaderByte(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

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

std::vector<std::string_view> sendableHeaderLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && !hasHeaderByte(line)) lines.push_back(line);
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
  // copy a large body several times over. The room is address space only:
  // its pages become resident as bytes are written into them, so an
  // announced length that never arrives costs no memory. Where even the
  // address space cannot be had (inside a lookup, which asks for bad_alloc),
  // the body grows as it arrives instead.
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

ExchangeResult HttpTransport::exchange(const PageExchange& request, BodySink& sink, FetchBudget& budget) {
  if (request.port < 0 || request.port > 65535 || hasControlByte(request.path) ||
      hasControlByte(request.host) || (request.httpProxy && hasControlByte(*request.httpProxy))) {
    budget.end(FetchOutcome::refused);
    return ExchangeResult();
  }
  if (const auto reason = budget.expired()) {
    budget.end(*reason);
    return ExchangeResult();
  }
  PageExchange checked = request;
  checked.agent = sendableAgent(request.agent).value_or(std::string());
  budget.setStatus(0);
  ExchangeResult result = sendExchange(checked, sink, budget);
  if (budget.exhausted()) throw std::bad_alloc();
  if (result.rawHeaders && result.rawHeaders->size() >= kMaxRawHeaderBlock) result.rawHeaders.reset();
  if (!result.opened) budget.end(FetchOutcome::unreachable);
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
  DownloadExchange checked = request;
  checked.agent = sendableAgent(request.agent).value_or(std::string());
  budget.setStatus(0);
  const bool sent = sendDownload(checked, sink, budget);
  if (budget.exhausted()) throw std::bad_alloc();
  if (!sent) budget.end(FetchOutcome::unreachable);
  return sent;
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
