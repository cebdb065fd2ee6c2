// The transport on libcurl: one easy handle per call, driven through a multi
// handle so that a stalled transfer is noticed within a short slice. The
// library is opened at the first transfer (see curl_library.h).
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
#include "web/curl_library.h"
#include "web/transport.h"

namespace kelvora::web {

namespace {

// The library's functions; called only where curl::library() has given a
// table (every handle below comes from it).
const curl::Functions& api() {
  return *curl::library();
}

struct EasyDeleter {
  void operator()(CURL* handle) const { api().easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { api().multi_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { api().share_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { api().url_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { api().slist_free_all(list); }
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
    api().global_init(CURL_GLOBAL_DEFAULT);
    share_.reset(api().share_init());
    if (share_) {
      api().share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlProcess::lock);
      api().share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlProcess::unlock);
      api().share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
      api().share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
  }
  ~CurlProcess() {
    share_.reset();
    api().global_cleanup();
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
  std::string block;           // raw header block of the latest answer
  bool blockComplete = false;  // its empty line has arrived
  bool blockCut = false;       // it passed kMaxHeaderBlockKept: it is not delivered
  bool connected = false;      // a request has gone out on an established connection
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;
};

// The longest header block kept for the shared half, which delivers far
// less; what is longer is not delivered at all.
constexpr std::size_t kMaxHeaderBlockKept = std::size_t{1} << 20;

// Gives the sink the head of a complete, final answer.
bool giveHead(Transfer& t) {
  long status = 0;
  api().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return true;  // an interim answer: the final one follows
  AnswerHead head;
  head.status = static_cast<int>(status);
  if (!t.blockCut) head.rawHeaders = t.block;
  curl_off_t announced = -1;
  if (api().easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced > 0) {
    head.length = static_cast<std::uint64_t>(announced);
  }
  return t.sink->head(head);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.budget->activity();
  std::string_view line(data, length);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after an interim 1xx): only the last one counts.
    t.block.clear();
    t.blockComplete = false;
    t.blockCut = false;
  } else if (t.blockComplete) {
    return length;  // trailer lines after the body are not part of the block
  }
  if (t.block.size() + line.size() + 2 > kMaxHeaderBlockKept) {
    t.blockCut = true;
  } else if (!t.blockCut) {
    try {
      t.block += line;
      t.block += "\r\n";
    } catch (const std::bad_alloc&) {
      return 0;  // memory ran out: the transfer ends here, nothing is thrown through the library
    }
  }
  if (line.empty()) {
    t.blockComplete = true;
    if (!giveHead(t)) return 0;  // ends the transfer
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!t.sink->write(std::string_view(data, length))) return 0;  // ends the transfer as a write error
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

// Settings of every transfer: callbacks, protocols, timeouts, no redirects
// (the shared half follows them), certificates.
void applyCommon(CURL* easy, Transfer& t, FetchBudget& budget) {
  const TransportSettings& settings = budget.settings();
  t.easy = easy;
  t.budget = &budget;
  api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
  api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  api().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  api().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) api().easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
  api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  api().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  api().easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // Reads of up to 256 KiB: a large body then costs fewer calls, into the
  // socket and into its sink (a media file's write per chunk).
  api().easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  api().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  api().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  api().easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  api().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onRequestReady);
  api().easy_setopt(easy, CURLOPT_PREREQDATA, &t);
}

// A part of a parsed address; nothing when it is absent.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (api().url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  api().free(value);
  return text;
}

// The process-wide cookie store for this transfer.
void useCookieStore(CURL* easy) {
  api().easy_setopt(easy, CURLOPT_SHARE, CurlProcess::instance().cookieShare());
  api().easy_setopt(easy, CURLOPT_COOKIEFILE, "");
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
// whether it may go on; a failure goes into the budget's report.
CURLcode run(CURL* easy, FetchBudget& budget) {
  MultiHandle multi(api().multi_init());
  if (!multi || api().multi_add_handle(multi.get(), easy) != CURLM_OK) {
    budget.end(FetchOutcome::unreachable);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  int running = 1;
  while (true) {
    if (api().multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = api().multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
      }
      break;
    }
    if (const std::optional<FetchOutcome> reason = budget.expired()) {
      budget.end(*reason);
      break;
    }
    api().multi_poll(multi.get(), nullptr, 0, static_cast<int>(budget.slice().count()), nullptr);
  }
  api().multi_remove_handle(multi.get(), easy);
  if (result != CURLE_OK) budget.end(outcomeOfCurlCode(result));
  return result;
}

// Header lines as a curl list, one entry per line. A line with an empty
// value is written "Name;" so that curl sends it instead of reading it as
// "remove".
// Headers curl would add on its own (Accept, Content-Type for a body, Expect,
// Proxy-Connection) are switched off unless the text carries them.
HeaderList headerList(const std::vector<std::string>& lines) {
  HeaderList list;
  bool hasAccept = false;
  bool hasContentType = false;
  bool hasExpect = false;
  bool hasProxyConnection = false;
  auto append = [&list](const std::string& entry) {
    curl_slist* grown = api().slist_append(list.get(), entry.c_str());
    if (grown != nullptr) {
      static_cast<void>(list.release());
      list.reset(grown);
    }
  };
  for (const std::string& line : lines) {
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
  WireAnswer send(const WireRequest& request, BodySink& sink, FetchBudget& budget) override;
};

void CurlTransport::clearCookies() {
  if (curl::library() == nullptr) return;
  CurlProcess::instance();
  EasyHandle easy(api().easy_init());
  if (!easy) return;
  useCookieStore(easy.get());
  api().easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

WireAnswer CurlTransport::send(const WireRequest& request, BodySink& sink, FetchBudget& budget) {
  WireAnswer answer;
  if (curl::library() == nullptr) {
    budget.end(FetchOutcome::unreachable);
    return answer;  // not opened
  }
  CurlProcess::instance();
  EasyHandle easy(api().easy_init());
  UrlHandle url(api().url());
  if (!easy || !url) return answer;
  answer.opened = true;

  // The host is checked on its own first, so that its text can never turn
  // into a user name, a port or another host; the address is then written
  // out whole, so that the target goes out exactly as given (setting it as
  // parts would rewrite its percent escapes). A host the URL parser refuses
  // is treated as one that does not resolve: nothing answers.
  const char* scheme = request.secure ? "https" : "http";
  UrlHandle hostCheck(api().url());
  std::string host;
  if (hostCheck && !request.host.empty() &&
      api().url_set(hostCheck.get(), CURLUPART_SCHEME, scheme, 0) == CURLUE_OK &&
      api().url_set(hostCheck.get(), CURLUPART_HOST, request.host.c_str(), 0) == CURLUE_OK) {
    host = urlPart(hostCheck.get(), CURLUPART_HOST).value_or(std::string());
  }
  std::string text = std::string(scheme) + "://" + host;
  if (request.port != 0) text += ":" + std::to_string(request.port);
  text += request.target;
  if (host.empty() || api().url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      urlPart(url.get(), CURLUPART_HOST) != host || urlPart(url.get(), CURLUPART_USER) ||
      urlPart(url.get(), CURLUPART_PASSWORD) ||
      urlPart(url.get(), CURLUPART_PORT) !=
          (request.port != 0 ? std::optional<std::string>(std::to_string(request.port)) : std::nullopt) ||
      (!request.user.empty() &&
       api().url_set(url.get(), CURLUPART_USER, request.user.c_str(), 0) != CURLUE_OK) ||
      (!request.password.empty() &&
       api().url_set(url.get(), CURLUPART_PASSWORD, request.password.c_str(), 0) != CURLUE_OK)) {
    budget.end(FetchOutcome::unreachable);
    return answer;
  }

  Transfer t;
  t.sink = &sink;
  CURL* h = easy.get();
  applyCommon(h, t, budget);
  api().easy_setopt(h, CURLOPT_CURLU, url.get());
  api().easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  api().easy_setopt(
      h, CURLOPT_HTTP_VERSION,
      static_cast<long>(request.version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  if (!request.agent.empty()) api().easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
  const HeaderList headers = headerList(request.headerLines);
  api().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.sendBody) {
    api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.verb != "POST") api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  } else if (request.verb != "GET") {
    api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  if (request.platformCookies) useCookieStore(h);
  // The system's proxy settings are the usual proxy environment variables:
  // CURLOPT_PROXY stays unset. Otherwise never the environment's proxy.
  std::string proxy;
  if (request.route == WireRequest::Route::proxy) proxy = "http://" + request.proxy;
  if (request.route != WireRequest::Route::system) api().easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

  const CURLcode code = run(h, budget);
  answer.sent = code == CURLE_OK || t.connected;
  if (t.blockComplete && !t.blockCut) {
    long status = 0;
    api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An interim (1xx) answer is no final answer.
    if (status >= 200) {
      answer.status = static_cast<int>(status);
      answer.rawHeaders = std::move(t.block);
    }
  }
  return answer;
}

}  // namespace

HttpTransport& platformTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace kelvora::web
