// The HTTP transport seam: what the two fetch routines ask of the platform.
// One implementation per platform (libcurl here); tests may put their own in
// its place. Only an implementation file includes its library's headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace kelvora::web {

// One self-contained exchange of the page request routine.
struct PageExchange {
  std::string verb;                      // "GET" or "POST"
  std::string agent;                     // User-Agent
  bool secure = false;                   // TLS (https)
  std::string host;                      // lower case, no port
  int port = 0;                          // 1..65535; 0 selects the scheme's default
  std::string path;                      // request target: path and query
  std::string headers;                   // header lines joined by CR LF, no trailing CR LF
  bool sendBody = false;                 // a body (possibly empty) goes with the request
  std::string_view body;
  bool useCookieStore = true;            // false: no automatic cookies in either direction
  bool followRedirects = true;           // false: the response is returned as it is
  std::optional<std::string> httpProxy;  // "host:port", for plain-HTTP requests only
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
  std::string address;  // absolute http or https address, without fragment
  std::string agent;
  std::string headers;  // header lines joined by CR LF, no trailing CR LF
};

// The largest body a fetch keeps: 64 MiB.
inline constexpr std::size_t kMaxBody = std::size_t{64} << 20;

// Limits of every fetch, the same for every transport; tests shorten them,
// the companion sets its --timeout as the deadline.
struct TransportSettings {
  int connectTimeoutMs = 15000;     // to establish a connection
  int stallTimeoutMs = 30000;       // a transfer delivering nothing this long ends
  int deadlineMs = 60000;           // the whole fetch, whatever the server does
  int maxRedirects = 10;            // redirects per fetch, whoever follows them
  std::size_t maxBody = kMaxBody;   // body bytes a fetch may keep
  std::string caFile;               // certificates to trust instead of the system's (empty: the system's)
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends the request and appends every body byte read to `body` (what was
  // read before a failure stays).
  virtual ExchangeResult exchange(const PageExchange& request, text::Bytes& body) = 0;
  // Appends the body of a plain download to `body`; false when nothing could
  // be sent.
  virtual bool download(const DownloadExchange& request, text::Bytes& body) = 0;
  // Forgets every cookie of the process-wide automatic cookie store (tests
  // start from an empty store this way).
  virtual void clearCookies() {}
};

// The process-wide transport: the platform's, unless a test put another in place.
HttpTransport& transport();
// Puts `replacement` in place of the platform transport; nullptr restores it.
void setTransport(HttpTransport* replacement);
// The platform's own transport, defined by the one implementation file built.
HttpTransport& platformTransport();

TransportSettings transportSettings();
void setTransportSettings(const TransportSettings& settings);

// True when the text holds a byte below 0x20 or 0x7F: such text never goes
// into a request line or header.
bool hasControlByte(std::string_view text);

// Rules every transport applies when it puts text on the wire.
// The lines of `text` (joined by CR LF) that may go out as header lines: empty
// lines and lines holding a control byte other than a tab are left out, so no
// text can end a header early.
std::vector<std::string_view> sendableHeaderLines(std::string_view text);
// `text` with every space written as %20: a raw space would end a request
// target early.
std::string escapeSpaces(std::string_view text);

}  // namespace kelvora::web
