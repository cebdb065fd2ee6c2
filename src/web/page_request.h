// The page request routine: one HTTP/1.1 request with default headers,
// cookie handling, the 301 rule and UTF-8 bodies converted to GBK.
#pragma once

#include <optional>

#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::web {

using text::Bytes;
using text::Text;

// The routine's optional parameters; each field is the caller's variable.
// `cookies` and `proxy` distinguish absent from present-but-empty.
struct PageRequest {
  int method = 0;               // in: 1 is POST; any non-zero value sends a body
  Text postText;                // in: body as text, used when postBytes is empty
  std::optional<Text> cookies;  // in/out: cookies to send; merged with the returned ones
  Text returnedCookies;         // out: the cookies the response set
  Text extraHeaders;            // in/out: caller header lines; on return, all lines sent
  Text redirectAddress;         // in/out: last Location value, else the raw header block
  bool forbidRedirect = false;  // in: no automatic redirects
  Bytes postBytes;              // in/out: body as bytes
  std::optional<Text> proxy;    // in: "host:port" for plain-HTTP requests
  Text rawHeaders;              // out: the raw response header block
};

extern const char defaultUserAgent[];

// The response body (GBK when the response declares UTF-8); empty Bytes when
// no request could be opened, in which case no field changes.
Bytes requestPage(const Text& address, PageRequest& request);
// Same, with the caller's cancellation; `context.report` tells why the fetch
// (its 301 follow-ups included) ended.
Bytes requestPage(const Text& address, PageRequest& request, FetchContext& context);
// Same with every field left out.
Bytes requestPage(const Text& address);

// The text after the line's first ':', trimmed; empty without ':'.
Text headerValue(const Text& line);

}  // namespace kelvora::web
