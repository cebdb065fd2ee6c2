// Taking a web address apart: host, port and path. Forgiving rather than
// strict: no scheme means http, and no URL parser is involved.
#pragma once

#include "text/text.h"

namespace kelvora::web {

using text::Text;

// The host in lower case, without ":port" unless `keepPort`.
Text hostOfAddress(const Text& address, bool keepPort = false);
// The port after the host's last ':', else 443 for an address starting
// "https" (any case), else 80. A non-numeric port text gives 0.
int portOfAddress(const Text& address);
// Path, query and fragment from the first '/' after the host; "/" when none.
Text pathOfAddress(const Text& address);

}  // namespace kelvora::web
