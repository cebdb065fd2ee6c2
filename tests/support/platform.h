// What a test needs to know about the platform it runs on.
#pragma once

namespace kelvora::testing {

// True when the Windows build runs under Wine, whose WinINet differs from the
// platform's own where a test says so.
bool underWine();

}  // namespace kelvora::testing
