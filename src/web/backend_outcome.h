// How the platform backend of the transport turns its library's own result
// codes into a fetch's outcome. Internal to the web layer: declared here only
// so that each build's tests can read its backend's table. The codes are
// passed as plain integers, so this header includes no library header.
#pragma once

#include "web/fetch.h"

namespace kelvora::web {

#ifdef _WIN32
// A WinINet error (GetLastError after a failed call) that ended a transfer
// before an answer began.
FetchOutcome outcomeOfWinInetError(unsigned long error);
#else
// A CURLcode other than CURLE_OK that ended a transfer.
FetchOutcome outcomeOfCurlCode(int code);
#endif

}  // namespace kelvora::web
