// The transport on WinINet, the platform's internet client. Each request
// opens its own internet handle, connection and request, except those under
// the system's proxy settings, which share one internet handle for the
// process. The platform's automatic cookie store is used where the request
// asks for it. The platform follows no redirect: the shared half does.
//
// The platform's timeouts do not cover every phase of a transfer (a TLS
// handshake that never completes waits for ever on some versions), and a
// blocked read cannot be interrupted, so each transfer runs on a worker
// thread while the caller watches the fetch's budget in short slices: it
// hands the body to the sink as it arrives, and stops waiting when the
// budget says so (a limit ran out, the sink wants no more, the fetch was
// cancelled); what was read is kept. A worker left behind ends by the
// platform's own timeouts or when the peer closes, and touches only state it
// shares with nobody but the caller.
#include <windows.h>
#include <wininet.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/backend_outcome.h"
#include "web/detached_worker.h"
#include "web/transport.h"

namespace kelvora::web {

namespace {

// Body bytes asked for per read; the body grows by amortised appends.
constexpr DWORD kReadChunk = 64 * 1024;

struct HandleCloser {
  void operator()(void* handle) const { InternetCloseHandle(static_cast<HINTERNET>(handle)); }
};
// Any WinINet handle; closing a parent handle first is allowed, but every
// owner here closes request, connection and internet handle in that order.
using Handle = std::unique_ptr<void, HandleCloser>;

// The platform's own send and receive limits are set past the stall limit:
// the budget's stall clock, looked at every poll slice, ends a silent
// transfer first and names it a time-out, whereas the platform's error in
// the middle of a body would read as a body cut short.
void setTimeouts(HINTERNET handle, const TransportSettings& settings) {
  DWORD connect = static_cast<DWORD>(settings.connectTimeoutMs);
  DWORD stall = static_cast<DWORD>(settings.stallTimeoutMs) * 2 + kPollSliceMs;
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &stall, sizeof stall);
  InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &stall, sizeof stall);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_SEND_TIMEOUT, &stall, sizeof stall);
  InternetSetOptionA(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &stall, sizeof stall);
}

// The raw header block of the answer to `request`; absent when it does not
// begin with a status line (no answer at all). The query asks with room to
// spare: some versions of the platform cut a block to the buffer instead of
// failing. (The shared half drops a block past the 5,000-byte rule.)
std::optional<std::string> rawHeaders(HINTERNET request) {
  for (DWORD size = 16 * 1024; size <= 1024 * 1024; size *= 4) {
    std::string buffer(size, '\0');
    DWORD length = size;
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length, nullptr)) {
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) continue;
      return std::nullopt;
    }
    if (length >= size - 1) continue;
    buffer.resize(length);
    if (!buffer.starts_with("HTTP/")) return std::nullopt;
    return buffer;
  }
  return std::nullopt;
}

// The body length the answer announces, if any.
std::optional<std::uint64_t> contentLength(HINTERNET request) {
  char buffer[32] = {};
  DWORD length = sizeof buffer - 1;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, buffer, &length, nullptr)) return std::nullopt;
  std::uint64_t value = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (buffer[i] < '0' || buffer[i] > '9') return std::nullopt;
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(buffer[i] - '0');
  }
  return length > 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

int statusCode(HINTERNET request) {
  DWORD status = 0;
  DWORD length = sizeof status;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
    return 0;
  }
  return static_cast<int>(status);
}

// One request's target, split into what a connection and a request need.
struct Target {
  bool secure = false;
  std::string host;
  INTERNET_PORT port = 0;
  std::string user;
  std::string password;
  std::string pathAndQuery;  // the request target as it goes out
};

std::string address(const Target& t) {
  std::string text = t.secure ? "https://" : "http://";
  text += t.host;
  if (t.port != 0) text += ":" + std::to_string(t.port);
  text += t.pathAndQuery.empty() ? "/" : t.pathAndQuery;
  return text;
}

// The values of every Set-Cookie line of the answer to `request`, in order.
std::vector<std::string> setCookieValues(HINTERNET request) {
  std::vector<std::string> values;
  for (DWORD index = 0;;) {
    std::string buffer(4096, '\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    const DWORD asked = index;
    if (!HttpQueryInfoA(request, HTTP_QUERY_SET_COOKIE, buffer.data(), &length, &index)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
      buffer.assign(length + 1, '\0');
      length = static_cast<DWORD>(buffer.size());
      index = asked;
      if (!HttpQueryInfoA(request, HTTP_QUERY_SET_COOKIE, buffer.data(), &length, &index)) break;
    }
    buffer.resize(length);
    values.push_back(std::move(buffer));
    if (index == asked) break;  // defensive: the index must move on
  }
  return values;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < part.size() && same; ++i) {
      same =
          (static_cast<unsigned char>(text[at + i]) | 0x20) == (static_cast<unsigned char>(part[i]) | 0x20);
    }
    if (same) return true;
  }
  return false;
}

// A cookie set without a Path belongs to the directory of the request path
// (everything before its last "/", or "/"), as cookies do everywhere. Some
// versions of the platform take the whole request path instead, which hides
// the cookie from the other pages of the folder; such cookies are stored
// again with the path spelled out, after the platform's own copy is dropped.
// Requests read the automatic cookie store while they are sent; settling a
// cookie's path removes and re-adds it. The two never overlap, so that a
// request sent by another thread meanwhile never goes out without it.
std::shared_mutex cookieStoreMutex;

void settleCookiePaths(HINTERNET request, const Target& target) {
  const std::string url = address(target);
  const std::lock_guard lock(cookieStoreMutex);
  const std::string fullPath = target.pathAndQuery.substr(0, target.pathAndQuery.find('?'));
  const auto slash = fullPath.rfind('/');
  const std::string path = slash == std::string::npos || slash == 0 ? "/" : fullPath.substr(0, slash);
  for (const std::string& value : setCookieValues(request)) {
    if (containsIgnoringCase(value, "path=")) continue;
    const auto equals = value.find('=');
    const auto semicolon = value.find(';');
    if (equals == std::string::npos || (semicolon != std::string::npos && semicolon < equals)) continue;
    const std::string name = value.substr(0, equals);
    const DWORD flags = containsIgnoringCase(value, "httponly") ? INTERNET_COOKIE_HTTPONLY : 0;
    // Dropped both where the platform would put it by default and under the
    // whole request path.
    const std::string expired = name + "=; expires=Thu, 01-Jan-1970 00:00:01 GMT";
    InternetSetCookieExA(url.c_str(), nullptr, expired.c_str(), flags, 0);
    if (fullPath != path) {
      InternetSetCookieExA(url.c_str(), nullptr, (expired + "; path=" + fullPath).c_str(), flags, 0);
    }
    const std::string settled = value + "; path=" + path;
    InternetSetCookieExA(url.c_str(), nullptr, settled.c_str(), flags, 0);
  }
}

// What one request of an exchange needs besides its target; owned, so that
// a worker can outlive the caller's values.
struct RequestShape {
  std::string verb;
  std::string version;
  DWORD flags = 0;
  std::optional<std::string> agent;  // absent: no User-Agent line
  std::vector<std::string> headers;
  bool sendBody = false;
  std::string body;
  bool emptyProxyCredentials = false;
};

// The Host line's value: the host, and the port unless it is the scheme's default.
std::string hostValue(const Target& target) {
  const INTERNET_PORT standard = target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (target.port == 0 || target.port == standard) return target.host;
  return target.host + ":" + std::to_string(target.port);
}

void addHeader(HINTERNET request, std::string_view line, DWORD modifiers) {
  std::string entry(line);
  entry += "\r\n";
  HttpAddRequestHeadersA(request, entry.c_str(), static_cast<DWORD>(entry.size()), modifiers);
}

// The request's header lines: Host and User-Agent first (where the platform
// then keeps them), the caller's lines after them in their order, one by
// one, so that two lines of the same name both go out and a line the
// platform refuses costs only itself. A caller's User-Agent line is the one
// agent sent.
void addHeaders(HINTERNET request, const std::string& host, const std::optional<std::string>& agent,
                const std::vector<std::string>& lines) {
  addHeader(request, "Host: " + host, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  bool callerAgent = false;
  for (const std::string& line : lines) callerAgent = callerAgent || namesHeader(line, "User-Agent");
  if (agent && !callerAgent) {
    addHeader(request, "User-Agent: " + *agent, HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  }
  for (const std::string& line : lines) addHeader(request, line, HTTP_ADDREQ_FLAG_ADD);
}

}  // namespace

// Why a transfer the platform ended with `error` before an answer began
// failed; as the libcurl backend reads its codes.
FetchOutcome outcomeOfWinInetError(unsigned long error) {
  switch (error) {
    case ERROR_INTERNET_TIMEOUT:
      return FetchOutcome::timeout;
    case ERROR_HTTP_REDIRECT_FAILED:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      return FetchOutcome::refused;
    default:
      return FetchOutcome::unreachable;
  }
}

namespace {

// What a worker shares with the caller that waits for it.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t progressCount = 0;         // grows with every sign of life
  bool sent = false;                       // the request went out and an answer began
  bool finished = false;                   // the worker is done
  bool abandoned = false;                  // the caller stopped waiting
  std::string body;                        // body bytes not yet taken by the caller
  bool headReady = false;                  // the final answer's head is known
  std::optional<std::uint64_t> announced;  // the final answer's Content-Length
  std::optional<std::string> rawHeaders;
  int status = 0;           // of the answer
  DWORD error = 0;          // the platform's error when no answer began, or of the read that failed
  bool readFailed = false;  // a read of the body failed: what came is not the whole body

  // Records progress; false once the caller has stopped waiting.
  bool progress(std::string_view bytes = {}) {
    std::lock_guard lock(mutex);
    body += bytes;
    ++progressCount;
    changed.notify_all();
    return !abandoned;
  }
};

// A connection and a request sent on it; `sent` tells whether the send succeeded.
struct OpenRequest {
  Handle connection;
  Handle request;
  bool sent = false;
  DWORD error = 0;  // of the call that failed
};

// Opens a connection and a request for `target` and sends it. Empty handles
// when either cannot be opened.
OpenRequest send(HINTERNET internet, const Target& target, const RequestShape& shape,
                 const TransportSettings& settings) {
  OpenRequest open;
  const char* user = target.user.empty() ? nullptr : target.user.c_str();
  const char* password = target.password.empty() ? nullptr : target.password.c_str();
  const INTERNET_PORT port = target.port != 0
                                 ? target.port
                                 : (target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  open.connection.reset(
      InternetConnectA(internet, target.host.c_str(), port, user, password, INTERNET_SERVICE_HTTP, 0, 0));
  if (!open.connection) {
    open.error = GetLastError();
    return open;
  }
  HINTERNET connection = static_cast<HINTERNET>(open.connection.get());
  if (shape.emptyProxyCredentials) {
    InternetSetOptionA(connection, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(""), 0);
    InternetSetOptionA(connection, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(""), 0);
  }
  const std::string object = target.pathAndQuery.empty() ? "/" : target.pathAndQuery;
  DWORD flags = shape.flags;
  if (target.secure) flags |= INTERNET_FLAG_SECURE;
  open.request.reset(HttpOpenRequestA(connection, shape.verb.c_str(), object.c_str(), shape.version.c_str(),
                                      nullptr, nullptr, flags, 0));
  if (!open.request) {
    open.error = GetLastError();
    open.connection.reset();
    return open;
  }
  HINTERNET request = static_cast<HINTERNET>(open.request.get());
  setTimeouts(request, settings);
  addHeaders(request, hostValue(target), shape.agent, shape.headers);
  void* body = shape.sendBody && !shape.body.empty() ? const_cast<char*>(shape.body.data()) : nullptr;
  const DWORD bodyLength = shape.sendBody ? static_cast<DWORD>(shape.body.size()) : 0;
  const std::shared_lock lock(cookieStoreMutex);
  open.sent = HttpSendRequestA(request, nullptr, 0, body, bodyLength) != FALSE;
  if (!open.sent) open.error = GetLastError();
  return open;
}

// Reads a body to its end, handing each piece to `sink`; a sink that wants
// no more ends it. Each read asks for what is available, so that bytes that
// arrived are never held back by a read waiting for more. The error of a
// failed read, or 0 when the body ended (or the sink stopped it).
template <typename Sink>
DWORD readBody(HINTERNET request, Sink&& sink) {
  std::string chunk;
  while (true) {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) return GetLastError();
    if (available == 0) return 0;
    chunk.resize(std::min<DWORD>(available, kReadChunk));
    DWORD read = 0;
    if (!InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read))
      return GetLastError();
    if (read == 0 || !sink(std::string_view(chunk.data(), read))) return 0;
  }
}

// The worker: sends the request; the head and body of its answer go to
// `transfer`.
void runTransfer(std::shared_ptr<Handle> internet, Target target, RequestShape shape,
                 TransportSettings settings, const std::shared_ptr<Transfer>& transfer) {
  // The platform never follows on its own: the shared half does.
  shape.flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  HINTERNET session = static_cast<HINTERNET>(internet->get());
  OpenRequest open = send(session, target, shape, settings);
  if (!open.request || !open.sent) {
    std::lock_guard lock(transfer->mutex);
    transfer->error = open.error;
    return;
  }
  HINTERNET request = static_cast<HINTERNET>(open.request.get());
  {
    std::lock_guard lock(transfer->mutex);
    transfer->sent = true;
    ++transfer->progressCount;
    transfer->changed.notify_all();
    if (transfer->abandoned) return;
  }
  if ((shape.flags & INTERNET_FLAG_NO_COOKIES) == 0) settleCookiePaths(request, target);
  {
    std::lock_guard lock(transfer->mutex);
    transfer->rawHeaders = rawHeaders(request);
    transfer->status = statusCode(request);
    transfer->announced = contentLength(request);
    transfer->headReady = true;
    ++transfer->progressCount;
    transfer->changed.notify_all();
  }
  const DWORD readError =
      readBody(request, [&transfer](std::string_view bytes) { return transfer->progress(bytes); });
  if (readError != 0) {
    std::lock_guard lock(transfer->mutex);
    transfer->error = readError;
    transfer->readFailed = true;
  }
}

// Runs a transfer on a worker and watches it within the fetch's budget: the
// final answer's head and its body go to `sink` as they arrive, every
// sign of life restarts the stall clock, and the caller stops waiting once
// the budget says the fetch must end.
struct Outcome {
  bool sent = false;
  std::optional<std::string> rawHeaders;
  int status = 0;
};

Outcome transfer(std::shared_ptr<Handle> internet, Target target, RequestShape shape, BodySink& sink,
                 FetchBudget& budget) {
  const TransportSettings settings = budget.settings();
  auto shared = std::make_shared<Transfer>();
  const bool started =
      startDetached([internet, target = std::move(target), shape = std::move(shape), settings, shared] {
        runTransfer(internet, target, shape, settings, shared);
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->changed.notify_all();
      });
  if (!started) {
    std::lock_guard lock(shared->mutex);
    shared->error = GetLastError();
    shared->finished = true;
  }

  std::unique_lock lock(shared->mutex);
  std::uint64_t seen = 0;
  bool sentSeen = false;
  bool headSeen = false;
  while (true) {
    if (shared->progressCount != seen) {
      seen = shared->progressCount;
      budget.activity();
    }
    if (shared->sent && !sentSeen) {
      sentSeen = true;
      budget.requestSent();
    }
    bool wanted = true;
    if (shared->headReady && !headSeen) {
      headSeen = true;
      AnswerHead head;
      head.status = shared->status;
      if (shared->rawHeaders) head.rawHeaders = *shared->rawHeaders;
      head.length = shared->announced;
      wanted = sink.head(head);
    }
    if (wanted && !shared->body.empty()) {
      wanted = sink.write(shared->body);
      shared->body.clear();
    }
    if (!wanted) {
      shared->abandoned = true;
      break;
    }
    if (shared->finished) break;
    if (const std::optional<FetchOutcome> reason = budget.expired()) {
      budget.end(*reason);
      shared->abandoned = true;
      break;
    }
    shared->changed.wait_for(lock, budget.slice());
  }
  Outcome outcome;
  outcome.sent = shared->sent;
  outcome.rawHeaders = shared->rawHeaders;
  outcome.status = shared->status;
  if (!shared->finished) budget.end(FetchOutcome::timeout);
  // No answer began: nothing could be reached.
  if (!shared->sent) budget.end(outcomeOfWinInetError(shared->error));
  // The body broke off (a time-out of the platform, or a cut): what came is not all of it.
  if (shared->finished && shared->readFailed) budget.end(outcomeOfWinInetError(shared->error));
  shared->body = std::string();
  return outcome;
}

// The one internet handle of the requests under the system's proxy
// settings, opened at the first one and kept until the process ends.
class SystemSession {
 public:
  std::shared_ptr<Handle> handle(const std::optional<std::string>& agent) {
    std::lock_guard lock(mutex_);
    if (!handle_ || agent != agent_) {
      auto opened = std::make_shared<Handle>(
          InternetOpenA(agent ? agent->c_str() : nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
      if (!*opened) return nullptr;
      handle_ = std::move(opened);
      agent_ = agent;
    }
    return handle_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Handle> handle_;
  std::optional<std::string> agent_;
};

class WinInetTransport final : public HttpTransport {
 public:
  void clearCookies() override;
  // The platform decodes chunked bodies itself and ends a cut one as if its
  // last chunk had come.
  bool tellsChunkedEnd() const override { return false; }

 private:
  WireAnswer send(const WireRequest& request, BodySink& sink, FetchBudget& budget) override;

  SystemSession system_;
};

WireAnswer WinInetTransport::send(const WireRequest& request, BodySink& sink, FetchBudget& budget) {
  WireAnswer answer;
  const std::optional<std::string> agent =
      request.agent.empty() ? std::nullopt : std::optional<std::string>(request.agent);
  const char* agentText = agent ? agent->c_str() : nullptr;
  std::shared_ptr<Handle> internet;
  if (request.route == WireRequest::Route::system) {
    internet = system_.handle(agent);
    if (!internet) return answer;
    INTERNET_PROXY_INFO proxy{};
    proxy.dwAccessType = INTERNET_OPEN_TYPE_PRECONFIG;
    InternetSetOptionA(static_cast<HINTERNET>(internet->get()), INTERNET_OPTION_PROXY, &proxy, sizeof proxy);
  } else if (request.route == WireRequest::Route::proxy) {
    // The proxy list names plain HTTP only.
    const std::string proxyList = "http=" + request.proxy;
    internet = std::make_shared<Handle>(
        InternetOpenA(agentText, INTERNET_OPEN_TYPE_PROXY, proxyList.c_str(), "", 0));
  } else {
    internet =
        std::make_shared<Handle>(InternetOpenA(agentText, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  }
  if (!*internet) return answer;
  setTimeouts(static_cast<HINTERNET>(internet->get()), budget.settings());

  Target target;
  target.secure = request.secure;
  target.host = request.host;
  target.port = static_cast<INTERNET_PORT>(request.port);
  target.user = request.user;
  target.password = request.password;
  target.pathAndQuery = request.target;

  // The request can be opened when a connection can be had for the address
  // (the platform connects only when the request is sent); after that every
  // failure is a missing answer.
  {
    const INTERNET_PORT port =
        target.port != 0 ? target.port
                         : (target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    Handle probe(InternetConnectA(static_cast<HINTERNET>(internet->get()), target.host.c_str(), port, nullptr,
                                  nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!probe) return answer;
  }
  answer.opened = true;

  RequestShape shape;
  shape.verb = request.verb;
  shape.version = request.version;
  // The page routine's requests (HTTP/1.1) ask for a cache file as they
  // always have; the plain download's (HTTP/1.0) leave the cache alone. (A
  // POST that leaves the cache alone would carry a Cache-Control line.)
  shape.flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI |
                (request.version == "HTTP/1.0" ? INTERNET_FLAG_NO_CACHE_WRITE : INTERNET_FLAG_NEED_FILE) |
                (request.platformCookies ? 0 : INTERNET_FLAG_NO_COOKIES);
  shape.agent = agent;
  shape.headers = request.headerLines;
  shape.sendBody = request.sendBody;
  shape.body = std::string(request.body);
  shape.emptyProxyCredentials = request.route != WireRequest::Route::direct;
  Outcome outcome = transfer(std::move(internet), std::move(target), std::move(shape), sink, budget);
  answer.sent = outcome.sent;
  answer.status = outcome.status;
  answer.rawHeaders = std::move(outcome.rawHeaders);
  return answer;
}

void WinInetTransport::clearCookies() {
  // Ends the browsing session: the platform forgets its session cookies.
  InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
}

}  // namespace

HttpTransport& platformTransport() {
  static WinInetTransport transport;
  return transport;
}

}  // namespace kelvora::web
