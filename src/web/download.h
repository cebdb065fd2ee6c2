// The plain download: one GET of a full http or https address, body returned
// as raw bytes whatever the status.
#pragma once

#include "text/text.h"
#include "web/fetch.h"

namespace kelvora::web {

using text::Bytes;
using text::Text;

// The agent the plain download sends.
extern const char kDownloadAgent[];

// Empty Bytes for an empty address, one without an http or https scheme, one
// holding a control byte, or when nothing could be read.
Bytes downloadUrl(const Text& address);
// Same, with the caller's cancellation and proxy; `context.report` tells why
// the fetch ended.
Bytes downloadUrl(const Text& address, FetchContext& context);

}  // namespace kelvora::web
