// The transport on libcurl: one easy handle per call, driven through a multi
// handle so that a stalled transfer is noticed within a short slice.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "web/backend_outcome.h"
#include "web/transport.h"

namespace kelvora::web {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Process-wide libcurl state: initialised once, and the one cookie store
// shared by every transfer that uses automatic cookies.
class CurlProcess {
 public:
  static CurlProcess& instance() {
    static CurlProcess process;
    return process;
  }
  CURLSH* cookieShare() const { return share_.get(); }

 private:
  CurlProcess() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_.reset(curl_share_init());
    if (share_) {
      curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlProcess::lock);
      curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlProcess::unlock);
      curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
  }
  ~CurlProcess() {
    share_.reset();
    curl_global_cleanup();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlProcess*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlProcess*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  ShareHandle share_;
};

// What the callbacks of one transfer collect.
struct Transfer {
  CURL* easy = nullptr;
  BodySink* sink = nullptr;
  FetchBudget* budget = nullptr;
  bool headGiven = false;      // the sink has the answer's head
  std::string block;           // raw header block of the latest response
  bool blockComplete = false;  // its empty line has arrived
  bool connected = false;      // a request has gone out on an established connection
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
  CookieStore* cookies = nullptr;  // a caller's store in place of the process's
};

// The value of a Set-Cookie line, or nothing for another line.
std::optional<std::string_view> setCookieValue(std::string_view line) {
  constexpr std::string_view name = "Set-Cookie";
  if (!namesHeader(line, name)) return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// Hands a Set-Cookie line of the answer being read to the caller's store,
// as set by the address the answer came from.
void storeCookie(Transfer& t, std::string_view line) {
  const std::optional<std::string_view> value = setCookieValue(line);
  if (!value) return;
  char* url = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) return;
  const std::optional<AddressParts> parts = splitAddress(url);
  if (!parts) return;
  t.cookies->receive(CookieTarget{parts->scheme == "https", parts->host, parts->pathAndQuery}, *value);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.budget->activity();
  std::string_view line(data, length);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after a redirect or an interim 1xx): only the last one counts.
    t.block.clear();
    t.blockComplete = false;
  } else if (t.blockComplete) {
    return length;  // trailer lines after the body are not part of the block
  }
  if (t.cookies != nullptr) storeCookie(t, line);
  // Past the limit the block is not delivered; it need not grow further.
  if (t.block.size() < kMaxRawHeaderBlock) {
    try {
      t.block += line;
      t.block += "\r\n";
    } catch (const std::bad_alloc&) {
      return 0;  // memory ran out: the transfer ends here, nothing is thrown through the library
    }
  }
  if (line.empty()) t.blockComplete = true;
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.headGiven) {
    t.headGiven = true;
    AnswerHead head;
    long status = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
      head.status = static_cast<int>(status);
    head.rawHeaders = t.block;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      head.length = static_cast<std::uint64_t>(announced);
    }
    if (!t.sink->head(head)) return 0;  // ends the transfer as a write error
  }
  if (!t.sink->write(std::string_view(data, length))) return 0;
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (down != t.lastDown || up != t.lastUp) {
    t.lastDown = down;
    t.lastUp = up;
    t.budget->activity();
  }
  return 0;
}

// Called once a connection stands and a request is about to go out.
int onRequestReady(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.budget->requestSent();
  return CURL_PREREQFUNC_OK;
}

// Settings every transfer shares: callbacks, protocols, timeouts, redirects
// (no more than the fetch has left), certificates.
void applyCommon(CURL* easy, Transfer& t, FetchBudget& budget, bool followRedirects) {
  const TransportSettings& settings = budget.settings();
  t.easy = easy;
  t.budget = &budget;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(budget.redirectsLeft()));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
}

// A part of a parsed address; nothing when it is absent.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// True for an https address.
bool isSecure(std::string_view address) {
  const std::optional<AddressParts> parts = splitAddress(address);
  return parts && parts->scheme == "https";
}

// The process-wide cookie store for this transfer.
void useCookieStore(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, CurlProcess::instance().cookieShare());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

// A caller's cookie store for this transfer instead of the process's: its
// cookies go out as one Cookie line, and every Set-Cookie line read goes into it.
void useCallerStore(Transfer& t, CookieStore& store, std::string& headers, bool secure, std::string_view host,
                    std::string_view path) {
  t.cookies = &store;
  const std::string cookie = store.cookieHeader(CookieTarget{secure, std::string(host), std::string(path)});
  if (cookie.empty()) return;
  if (!headers.empty()) headers += "\r\n";
  headers += "Cookie: " + cookie;
}

}  // namespace

// Why a transfer that libcurl ended with `code` failed.
FetchOutcome outcomeOfCurlCode(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return FetchOutcome::timeout;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FetchOutcome::refused;
    default:
      return FetchOutcome::unreachable;
  }
}

namespace {

// Runs the transfer to its end, asking the budget between poll slices
// whether it may go on. The redirects libcurl followed are counted into the
// budget, and the final status and any failure go into its report.
CURLcode run(CURL* easy, Transfer& t, FetchBudget& budget) {
  MultiHandle multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
    budget.end(FetchOutcome::unreachable);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    if (const std::optional<FetchOutcome> reason = budget.expired()) {
      budget.end(*reason);
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(budget.slice().count()), nullptr);
  }
  curl_multi_remove_handle(multi.get(), easy);

  long redirects = 0;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK) {
    for (long i = 0; i < redirects; ++i) budget.takeRedirect();
  }
  // An interim (1xx) answer is no final status.
  long status = 0;
  if (t.blockComplete && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
      status >= 200) {
    budget.setStatus(static_cast<int>(status));
  }
  if (result != CURLE_OK) budget.end(outcomeOfCurlCode(result));
  return result;
}

// Header lines joined by CR LF as a curl list, one entry per line. Empty lines
// and lines holding a control byte are left out. A line with an empty value is
// written "Name;" so that curl sends it instead of reading it as "remove".
// Headers curl would add on its own (Accept, Content-Type for a body, Expect,
// Proxy-Connection) are switched off unless the text carries them.
HeaderList headerList(std::string_view text) {
  HeaderList list;
  bool hasAccept = false;
  bool hasContentType = false;
  bool hasExpect = false;
  bool hasProxyConnection = false;
  auto append = [&list](const std::string& entry) {
    curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
    if (grown != nullptr) {
      static_cast<void>(list.release());
      list.reset(grown);
    }
  };
  for (const std::string_view line : sendableHeaderLines(text)) {
    std::string entry(line);
    const auto colon = entry.find(':');
    if (colon != std::string::npos && entry.find_first_not_of(" \t", colon + 1) == std::string::npos) {
      entry.resize(colon);
      entry += ';';
    }
    hasAccept = hasAccept || namesHeader(line, "Accept");
    hasContentType = hasContentType || namesHeader(line, "Content-Type");
    hasExpect = hasExpect || namesHeader(line, "Expect");
    hasProxyConnection = hasProxyConnection || namesHeader(line, "Proxy-Connection");
    append(entry);
  }
  if (!hasAccept) append("Accept:");
  if (!hasContentType) append("Content-Type:");
  if (!hasExpect) append("Expect:");
  if (!hasProxyConnection) append("Proxy-Connection:");
  return list;
}

class CurlTransport final : public HttpTransport {
 public:
  void clearCookies() override;

 private:
  ExchangeResult sendExchange(const PageExchange& request, BodySink& sink, FetchBudget& budget) override;
  bool sendDownload(const DownloadExchange& request, BodySink& sink, FetchBudget& budget) override;
};

void CurlTransport::clearCookies() {
  CurlProcess::instance();
  EasyHandle easy(curl_easy_init());
  if (!easy) return;
  useCookieStore(easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

ExchangeResult CurlTransport::sendExchange(const PageExchange& request, BodySink& sink, FetchBudget& budget) {
  ExchangeResult result;
  CurlProcess::instance();
  EasyHandle easy(curl_easy_init());
  UrlHandle url(curl_url());
  if (!easy || !url) return result;
  result.opened = true;

  // The host is checked on its own first, so that its text can never turn
  // into a user name, a port or another host; the address is then written
  // out whole, so that the path and query go out exactly as given (setting
  // them as parts would rewrite their percent escapes). A host the URL parser
  // refuses is treated as one that does not resolve: nothing answers.
  const char* scheme = request.secure ? "https" : "http";
  UrlHandle hostCheck(curl_url());
  std::string host;
  if (hostCheck && !request.host.empty() &&
      curl_url_set(hostCheck.get(), CURLUPART_SCHEME, scheme, 0) == CURLUE_OK &&
      curl_url_set(hostCheck.get(), CURLUPART_HOST, request.host.c_str(), 0) == CURLUE_OK) {
    host = urlPart(hostCheck.get(), CURLUPART_HOST).value_or(std::string());
  }
  std::string text = std::string(scheme) + "://" + host;
  if (request.port != 0) text += ":" + std::to_string(request.port);
  text += request.path.empty() || request.path.front() != '/' ? "/" + request.path : request.path;
  if (host.empty() || curl_url_set(url.get(), CURLUPART_URL, escapeSpaces(text).c_str(), 0) != CURLUE_OK ||
      urlPart(url.get(), CURLUPART_HOST) != host || urlPart(url.get(), CURLUPART_USER) ||
      urlPart(url.get(), CURLUPART_PASSWORD) ||
      urlPart(url.get(), CURLUPART_PORT) !=
          (request.port != 0 ? std::optional<std::string>(std::to_string(request.port)) : std::nullopt)) {
    budget.end(FetchOutcome::unreachable);
    return result;
  }

  Transfer t;
  t.sink = &sink;
  CURL* h = easy.get();
  applyCommon(h, t, budget, request.followRedirects);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!request.agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
  std::string lines = request.headers;
  if (request.useCookieStore && request.cookieStore) {
    useCallerStore(t, *request.cookieStore, lines, request.secure, host, request.path);
  }
  const HeaderList headers = headerList(lines);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.sendBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  if (request.useCookieStore && !request.cookieStore) useCookieStore(h);
  // Never the environment's proxy; a given proxy carries plain HTTP only. A
  // redirect from there to https would go through the proxy as well, so such
  // transfers follow plain-HTTP redirects only.
  std::string proxy;
  if (request.httpProxy && !request.secure) {
    proxy = "http://" + *request.httpProxy;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  }
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

  run(h, t, budget);
  if (t.blockComplete) result.rawHeaders = std::move(t.block);
  return result;
}

bool CurlTransport::sendDownload(const DownloadExchange& request, BodySink& sink, FetchBudget& budget) {
  CurlProcess::instance();
  EasyHandle easy(curl_easy_init());
  UrlHandle url(curl_url());
  const std::string address = escapeSpaces(request.address);
  if (!easy || !url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    budget.end(FetchOutcome::refused);
    return false;
  }

  Transfer t;
  t.sink = &sink;
  CURL* h = easy.get();
  applyCommon(h, t, budget, true);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  if (!request.agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
  std::string lines = request.headers;
  if (request.cookieStore) {
    const std::optional<AddressParts> parts = splitAddress(request.address);
    useCallerStore(t, *request.cookieStore, lines, parts && parts->scheme == "https",
                   parts ? parts->host : std::string(), parts ? parts->pathAndQuery : std::string());
  } else {
    useCookieStore(h);
  }
  const HeaderList headers = headerList(lines);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Without a given proxy CURLOPT_PROXY stays unset: the usual proxy
  // environment variables apply. A given proxy carries plain HTTP only.
  std::string proxy;
  if (request.httpProxy) {
    if (!isSecure(request.address)) proxy = "http://" + *request.httpProxy;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, proxy.empty() ? "http,https" : "http");
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  }
  const CURLcode code = run(h, t, budget);
  return code == CURLE_OK || t.connected;
}

}  // namespace

HttpTransport& platformTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace kelvora::web
