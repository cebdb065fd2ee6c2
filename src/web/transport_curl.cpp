// The transport on libcurl: one easy handle per call, driven through a multi
// handle so that a stalled transfer is noticed within a short slice.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "web/transport.h"

namespace kelvora::web {

namespace {

using Clock = std::chrono::steady_clock;

// A header block this long or longer does not fit the 5,000-byte buffer with
// its terminating zero and is not delivered.
constexpr std::size_t kMaxRawHeaderBlock = 5000;
// Limits of the plain download's address parts.
constexpr std::size_t kMaxHost = 256;
constexpr std::size_t kMaxPathAndQuery = 2048;
constexpr std::size_t kMaxCredential = 128;
// The most room reserved ahead for an announced body.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
// Longest wait between two looks at a transfer.
constexpr int kPollSliceMs = 50;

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
  text::Bytes* body = nullptr;
  bool bodySized = false;      // room for the announced body has been reserved
  std::string block;           // raw header block of the latest response
  bool blockComplete = false;  // its empty line has arrived
  bool blockTooLarge = false;
  bool connected = false;  // a request has gone out on an established connection
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastDown = -1;
  curl_off_t lastUp = -1;

  void touch() { lastActivity = Clock::now(); }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.touch();
  std::string_view line(data, length);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response (after a redirect or an interim 1xx): only the last one counts.
    t.block.clear();
    t.blockComplete = false;
    t.blockTooLarge = false;
  } else if (t.blockComplete) {
    return length;  // trailer lines after the body are not part of the block
  }
  if (!t.blockTooLarge) {
    t.block += line;
    t.block += "\r\n";
    if (t.block.size() >= kMaxRawHeaderBlock) {
      t.blockTooLarge = true;
      t.block.clear();
    }
  }
  if (line.empty()) t.blockComplete = true;
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.touch();
  if (!t.bodySized) {
    // Room for the whole announced body at once: growing by doubling would
    // copy a large body several times over. Pages reserved and never written
    // cost nothing, so an announced length that never arrives is harmless.
    t.bodySized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      t.body->reserve(t.body->size() +
                      static_cast<std::size_t>(std::min<curl_off_t>(announced, kMaxReserve)));
    }
  }
  *t.body += std::string_view(data, length);
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (down != t.lastDown || up != t.lastUp) {
    t.lastDown = down;
    t.lastUp = up;
    t.touch();
  }
  return 0;
}

// Called once a connection stands and a request is about to go out.
int onRequestReady(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.connected = true;
  t.touch();
  return CURL_PREREQFUNC_OK;
}

// Settings every transfer shares: callbacks, protocols, timeouts, redirects.
void applyCommon(CURL* easy, Transfer& t, const TransportSettings& settings, bool followRedirects) {
  t.easy = easy;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(settings.maxRedirects));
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

// The process-wide cookie store for this transfer.
void useCookieStore(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, CurlProcess::instance().cookieShare());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

// Runs the transfer to its end. A transfer that moves no byte for
// `stallTimeoutMs` once its request is out ends as timed out.
CURLcode run(CURL* easy, Transfer& t, int stallTimeoutMs) {
  MultiHandle multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  const auto stallLimit = std::chrono::milliseconds(stallTimeoutMs);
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
    if (t.connected && Clock::now() - t.lastActivity >= stallLimit) break;
    curl_multi_poll(multi.get(), nullptr, 0, kPollSliceMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

bool namesHeader(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || (line[name.size()] != ':' && line[name.size()] != ';')) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto a = static_cast<unsigned char>(line[i]);
    const auto b = static_cast<unsigned char>(name[i]);
    if ((a | 0x20) != (b | 0x20)) return false;
  }
  return true;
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
  ExchangeResult exchange(const PageExchange& request, text::Bytes& body) override;
  bool download(const DownloadExchange& request, text::Bytes& body) override;
  void clearCookies() override;
};

void CurlTransport::clearCookies() {
  CurlProcess::instance();
  EasyHandle easy(curl_easy_init());
  if (!easy) return;
  useCookieStore(easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

ExchangeResult CurlTransport::exchange(const PageExchange& request, text::Bytes& body) {
  ExchangeResult result;
  if (request.port < 0 || request.port > 65535 || hasControlByte(request.path)) return result;
  CurlProcess::instance();
  EasyHandle easy(curl_easy_init());
  UrlHandle url(curl_url());
  if (!easy || !url) return result;
  result.opened = true;

  // The address is built part by part, so host text can never turn into a
  // user name, a port or another host. A host the URL parser refuses is
  // treated as one that does not resolve: nothing answers.
  if (request.host.empty() || hasControlByte(request.host) ||
      curl_url_set(url.get(), CURLUPART_SCHEME, request.secure ? "https" : "http", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, request.host.c_str(), 0) != CURLUE_OK) {
    return result;
  }
  if (request.port != 0) {
    const std::string port = std::to_string(request.port);
    if (curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) return result;
  }
  const auto question = request.path.find('?');
  const std::string path = request.path.substr(0, question);
  if (curl_url_set(url.get(), CURLUPART_PATH, path.empty() ? "/" : path.c_str(), 0) != CURLUE_OK)
    return result;
  if (question != std::string::npos) {
    const std::string query = escapeSpaces(std::string_view(request.path).substr(question + 1));
    if (curl_url_set(url.get(), CURLUPART_QUERY, query.c_str(), 0) != CURLUE_OK) return result;
  }

  const TransportSettings settings = transportSettings();
  Transfer t;
  t.body = &body;
  CURL* h = easy.get();
  applyCommon(h, t, settings, request.followRedirects);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!request.agent.empty() && !hasControlByte(request.agent)) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
  }
  const HeaderList headers = headerList(request.headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.sendBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  if (request.useCookieStore) useCookieStore(h);
  // Never the environment's proxy; a given proxy carries plain HTTP only. A
  // redirect from there to https would go through the proxy as well, so such
  // transfers follow plain-HTTP redirects only.
  std::string proxy;
  if (request.httpProxy && !request.secure) {
    proxy = "http://" + *request.httpProxy;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  }
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());

  run(h, t, settings.stallTimeoutMs);
  if (t.blockComplete && !t.blockTooLarge) result.rawHeaders = std::move(t.block);
  return result;
}

bool CurlTransport::download(const DownloadExchange& request, text::Bytes& body) {
  if (hasControlByte(request.address)) return false;
  CurlProcess::instance();
  EasyHandle easy(curl_easy_init());
  UrlHandle url(curl_url());
  const std::string address = escapeSpaces(request.address);
  if (!easy || !url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  // The address parts must fit the limits of the platform's splitting.
  auto partSize = [&url](CURLUPart part) -> std::size_t {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, 0) != CURLUE_OK || value == nullptr) return 0;
    const std::size_t size = std::string_view(value).size();
    curl_free(value);
    return size;
  };
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string schemeText = scheme;
  curl_free(scheme);
  const std::size_t query = partSize(CURLUPART_QUERY);
  if ((schemeText != "http" && schemeText != "https") || partSize(CURLUPART_HOST) > kMaxHost ||
      partSize(CURLUPART_PATH) + (query > 0 ? query + 1 : 0) > kMaxPathAndQuery ||
      partSize(CURLUPART_USER) > kMaxCredential || partSize(CURLUPART_PASSWORD) > kMaxCredential) {
    return false;
  }

  const TransportSettings settings = transportSettings();
  Transfer t;
  t.body = &body;
  CURL* h = easy.get();
  applyCommon(h, t, settings, true);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  if (!request.agent.empty() && !hasControlByte(request.agent)) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.agent.c_str());
  }
  const HeaderList headers = headerList(request.headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  useCookieStore(h);
  // CURLOPT_PROXY stays unset: the usual proxy environment variables apply.
  const CURLcode code = run(h, t, settings.stallTimeoutMs);
  return code == CURLE_OK || t.connected;
}

}  // namespace

HttpTransport& platformTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace kelvora::web
