// The HTTP transport: what the two fetch routines ask of the network. Its
// shared half (transport.cpp) holds every rule of what may go on the wire:
// it checks and splits each request, follows redirects, caps the header
// block and hands the body to a sink (memory, or a caller's own). Below it,
// one backend per platform (transport_curl.cpp, transport_wininet.cpp) sends
// one request and moves its answer's bytes; tests may put their own backend
// in its place. Only a backend's file includes its library's headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::web {

// One self-contained exchange of the page request routine.
struct PageExchange {
  std::string verb;     // "GET" or "POST"
  std::string agent;    // User-Agent
  bool secure = false;  // TLS (https)
  std::string host;     // lower case, no port
  int port = 0;         // 1..65535; 0 selects the scheme's default
  // The text after the host's colon the port was read from, when the address
  // has one: a port read from more digits than 1..65535 allows is refused.
  std::string portAsWritten;
  std::string path;       // request target: path and query
  std::string headers;    // header lines joined by CR LF, no trailing CR LF
  bool sendBody = false;  // a body (possibly empty) goes with the request
  std::string_view body;
  bool useCookieStore = true;                // false: no automatic cookies in either direction
  std::shared_ptr<CookieStore> cookieStore;  // the automatic cookies' store; null: the process's
  bool followRedirects = true;               // false: the response is returned as it is
  std::optional<std::string> httpProxy;      // "host:port", for plain-HTTP requests only
};

struct ExchangeResult {
  // False when no request could be opened (nothing was sent, nothing read).
  bool opened = false;
  // The raw header block of the final response: status line first, lines
  // joined by CR LF, ending in an empty line. Absent when there was no answer
  // or the block is 5,000 bytes or more.
  std::optional<std::string> rawHeaders;
};

// One GET of the plain download.
struct DownloadExchange {
  std::string
      address;  // absolute address; the transport refuses any but http and https, and keeps the fragment
  std::string agent;
  std::string headers;                       // header lines joined by CR LF, no trailing CR LF
  std::shared_ptr<CookieStore> cookieStore;  // the automatic cookies' store; null: the process's
  // Plain HTTP through this "host:port" (https then goes direct) instead of
  // the system's proxy settings.
  std::optional<std::string> httpProxy;
  // The page's download asks in HTTP/1.0; a media download in HTTP/1.1, so
  // that a body cut short can be told from a whole one.
  std::string version = "HTTP/1.0";
};

// The largest body a fetch keeps: 64 MiB.
inline constexpr std::size_t kMaxBody = std::size_t{64} << 20;

// Limits of every fetch, the same for every transport; tests shorten them,
// the companion sets its --timeout as the deadline.
struct TransportSettings {
  int connectTimeoutMs = 15000;    // to establish a connection
  int stallTimeoutMs = 30000;      // a transfer delivering nothing this long ends
  int deadlineMs = 60000;          // the whole fetch, whatever the server does
  int maxRedirects = 10;           // redirects per fetch: the transport's and the page routine's 301 rule
  std::size_t maxBody = kMaxBody;  // body bytes a fetch may keep
  std::string caFile;              // certificates to trust instead of the system's (empty: the system's)
};

// The limits of one fetch while it runs: the deadline, the stall clock, the
// body cap, the redirect count and the caller's cancellation. The fetch
// routine makes one per fetch; a backend reports every sign of life to it
// and asks it at least once per poll slice whether the fetch may go on, the
// memory sink counts the body against it, and the shared half counts every
// redirect it follows. The first reason a
// fetch ends for is the one reported.
class FetchBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the budget reads the time: the steady clock, or a test's own.
  using TimeSource = std::function<Clock::time_point()>;

  FetchBudget(const TransportSettings& settings, const Cancellation* cancel, TimeSource now = &Clock::now);

  const TransportSettings& settings() const { return settings_; }

  // A connection stands and the request has gone out: from now on the stall
  // limit applies instead of the connect limit.
  void requestSent();
  // Any byte moved (a header line, upload progress): the stall clock restarts.
  void activity();
  // An answer announced its body's length. False (and tooLarge) when it is
  // above the cap; else room for it is reserved in `body` (address space:
  // memory follows the bytes received).
  bool announce(text::Bytes& body, std::uint64_t length);
  // Appends a body chunk. False (and tooLarge, `body` emptied) when the body
  // would pass the cap, or memory for it ran out inside a lookup.
  bool receive(text::Bytes& body, std::string_view chunk);
  // Counts one redirect about to be followed; false (and refused) when the
  // fetch has none left.
  bool takeRedirect();
  // Redirects the fetch may still follow.
  int redirectsLeft() const;
  // Why the fetch must end now (cancelled, or a time limit ran out), or
  // nothing while it may go on.
  std::optional<FetchOutcome> expired();
  // How long a backend may wait before asking expired() again: at most the
  // poll slice, never past the next limit.
  std::chrono::milliseconds slice() const;

  // Records why the fetch failed unless a reason was recorded before; a fetch
  // for which none is recorded ended ok.
  void end(FetchOutcome outcome);
  void setStatus(int status) { report_.httpStatus = status; }
  bool ended() const { return ended_; }
  // Memory for the body ran out (only inside a scope that asks for
  // std::bad_alloc, a lookup's): the shared half throws it again once the
  // backend has returned, so that it never passes through a backend's library.
  bool exhausted() const { return exhausted_; }
  const FetchReport& report() const { return report_; }

 private:
  TransportSettings settings_;
  const Cancellation* cancel_;
  TimeSource now_;
  Clock::time_point start_;
  Clock::time_point lastActivity_;
  bool sent_ = false;
  int redirects_ = 0;
  bool ended_ = false;
  bool exhausted_ = false;
  FetchReport report_;
};

// The head of the answer whose body follows: the final answer of a fetch.
struct AnswerHead {
  int status = 0;                       // 0 when the platform gave none
  std::string_view rawHeaders;          // status line and header lines, CR LF, ending in an empty line
  std::optional<std::uint64_t> length;  // the announced body length, if any
};

// Where the body of a fetch goes. The shared half of the transport hands a
// backend one per fetch; the backend gives it the final answer's head once,
// before the first body chunk, and then every body chunk as it arrives.
// Either call returning false ends the fetch: the sink has recorded why in
// the fetch's budget.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool head(const AnswerHead& head) = 0;
  virtual bool write(std::string_view chunk) = 0;
};

// The body kept in memory, within the budget's body cap. Memory follows the
// bytes received: an announced length reserves address space only.
class MemorySink final : public BodySink {
 public:
  MemorySink(text::Bytes& body, FetchBudget& budget) : body_(body), budget_(budget) {}
  bool head(const AnswerHead& head) override;
  bool write(std::string_view chunk) override;

 private:
  text::Bytes& body_;
  FetchBudget& budget_;
  std::size_t faultedTo_ = 0;  // how far the reserved room was faulted in
};

// One request as a backend sends it: checked against every rule and split
// by the shared half. A backend sends it as it stands and follows no redirect.
struct WireRequest {
  std::string verb;                  // "GET", "POST", ...
  std::string version = "HTTP/1.1";  // or "HTTP/1.0"
  bool secure = false;               // TLS (https)
  std::string host;                  // as written (an IPv6 literal in brackets)
  int port = 0;                      // 1..65535; 0 selects the scheme's default
  std::string user;                  // credentials of the address; empty: none
  std::string password;
  std::string target;                    // path and query, never empty, no space, no control byte
  std::string agent;                     // empty: no User-Agent of the backend's own
  std::vector<std::string> headerLines;  // in order; a line may have an empty value ("Name:")
  bool sendBody = false;                 // a body (possibly empty) goes with the request
  std::string_view body;
  bool platformCookies = false;  // the platform's automatic cookie store sends and keeps cookies
  enum class Route {
    direct,  // no proxy at all
    proxy,   // through `proxy` ("host:port"), which carries plain HTTP only
    system,  // the system's proxy settings
  };
  Route route = Route::direct;
  std::string proxy;
};

// What a backend learnt from one request.
struct WireAnswer {
  bool opened = false;  // a request could be opened (the platform's resources, a usable host)
  bool sent = false;    // the request went out on an established connection
  // The complete header block of the final (not interim) answer, whatever
  // its length; absent when none arrived.
  std::optional<std::string> rawHeaders;
  int status = 0;  // of that answer
};

// The transport: a shared half that holds every rule of what goes on the
// wire (the checks of each request, redirects, proxies, the header-block
// cap, the caller's cookie store) and a backend per platform that only
// sends one request and moves its answer's bytes, within the budget it is
// handed.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request and gives the final answer's body to `sink` (what was
  // read before a failure has gone to it). A request the rules refuse is not
  // opened. Both throw std::bad_alloc when memory for the body ran out
  // inside a scope that asks for it (FetchBudget::exhausted); nothing else
  // throws.
  ExchangeResult exchange(const PageExchange& request, BodySink& sink, FetchBudget& budget);
  // The body of a plain download to `sink`; false when nothing could be sent.
  bool download(const DownloadExchange& request, BodySink& sink, FetchBudget& budget);
  // Both appending the body to `body` (a MemorySink).
  ExchangeResult exchange(const PageExchange& request, text::Bytes& body, FetchBudget& budget);
  bool download(const DownloadExchange& request, text::Bytes& body, FetchBudget& budget);
  // Both with a budget of their own from the current settings.
  ExchangeResult exchange(const PageExchange& request, text::Bytes& body);
  bool download(const DownloadExchange& request, text::Bytes& body);
  // Forgets every cookie of the process's automatic cookie store (tests
  // start from an empty store this way).
  virtual void clearCookies() {}
  // True when a chunked body cut short ends its fetch as `unreachable`;
  // false when the backend cannot tell it from one whose last chunk came.
  virtual bool tellsChunkedEnd() const { return true; }

 private:
  // The backend's half: sends one request and gives `sink` the final
  // answer's head once its header block is complete (before any body byte,
  // also when no body follows), then its body chunks. A failure of its own
  // goes into the budget.
  virtual WireAnswer send(const WireRequest& request, BodySink& sink, FetchBudget& budget) = 0;
  // Follows a request through its redirects by the rules.
  WireAnswer fetch(WireRequest request, bool followRedirects, CookieStore* callerCookies, BodySink& sink,
                   FetchBudget& budget);
};

// The process-wide transport: the platform's, unless a test put another in place.
HttpTransport& transport();
// Puts `replacement` in place of the platform transport; nullptr restores it.
void setTransport(HttpTransport* replacement);
// The platform's own transport, defined by the one implementation file built.
HttpTransport& platformTransport();

TransportSettings transportSettings();
void setTransportSettings(const TransportSettings& settings);

// The rules of what may go on the wire, the same for every backend.
// A raw header block this long or longer is not delivered: it would not fit
// the platform's 5,000-byte buffer with its terminating zero.
inline constexpr std::size_t kMaxRawHeaderBlock = 5000;
// Limits of the plain download's address parts.
inline constexpr std::size_t kMaxHost = 256;
inline constexpr std::size_t kMaxPathAndQuery = 2048;
inline constexpr std::size_t kMaxCredential = 128;
// Longest wait of a backend between two looks at its budget.
inline constexpr int kPollSliceMs = 50;

// True when the text holds a byte below 0x20 or 0x7F: such text never goes
// into a request line or header.
bool hasControlByte(std::string_view text);
// The same for the inside of a header line, where a tab may stand.
bool hasHeaderControlByte(std::string_view line);

// True when `line` is a header line of the given name ("Name: value"),
// the name matched without regard to ASCII letter case.
bool namesHeader(std::string_view line, std::string_view name);

// The parts of an absolute address as the plain download sees them.
struct AddressParts {
  std::string scheme;  // lower case
  std::string user;
  std::string password;
  std::string host;
  long port = 0;             // 0: the scheme's default; -1: not a port number of 1 to 65535
  std::string pathAndQuery;  // without fragment
};
// The port rule of every fetch: 1 to 5 ASCII digits naming 1 to 65535.
// The port, or -1 for any other text.
long portNumber(std::string_view digits);
// True for "HOST[:PORT]" as a proxy or a site is named: a host without
// control bytes, spaces or the characters that would end it early ("/\\@?#",
// a ':' outside an IPv6 literal in brackets), and a port by the port rule,
// required when asked.
bool isHostAndPort(std::string_view text, bool portRequired);
// Splits "scheme://[user[:password]@]host[:port][/path][?query][#fragment]";
// nothing when there is no "://". The port follows portNumber; an empty one
// is the scheme's default.
std::optional<AddressParts> splitAddress(std::string_view address);
// True when the parts are within the plain download's limits: an http or
// https scheme, a valid port, a host of 1 to 256 bytes, path and query of at most 2,048,
// user name and password of at most 128 each.
bool withinDownloadLimits(const AddressParts& parts);

// `path` without its "." and ".." segments (RFC 3986, 5.2.4).
std::string withoutDotSegments(std::string_view path);
// The address `reference` (a Location value) names, seen from the absolute
// http or https address `base`; its fragment left out.
std::string resolveReference(std::string_view base, std::string_view reference);
// True for the statuses whose Location the transport follows.
bool isRedirectStatus(int status);

// The agent as it may go out; nothing when it is empty or could end its
// header line early.
std::optional<std::string> sendableAgent(std::string_view agent);

// Rules every transport applies when it puts text on the wire.
// The lines of `text` (joined by CR LF) that may go out as header lines: empty
// lines and lines holding a control byte other than a tab are left out, so no
// text can end a header early.
std::vector<std::string_view> sendableHeaderLines(std::string_view text);
// `text` with every space written as %20: a raw space would end a request
// target early.
std::string escapeSpaces(std::string_view text);

}  // namespace kelvora::web
