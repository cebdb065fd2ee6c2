#include "support/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvora::testing {

bool underWine() {
#ifdef _WIN32
  // Wine's ntdll exports its version; Windows' does not.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace kelvora::testing
