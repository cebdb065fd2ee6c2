#include "web/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace kelvora::web::curl {

namespace {

// The soname of the libcurl the headers describe (ABI 4); the Debian
// package's dependency names the package that provides this file.
constexpr const char* kSoname = "libcurl.so.4";

const char* openedName = kSoname;
Functions table;
const Functions* loaded = nullptr;
std::once_flag loadOnce;

// Opens the library and resolves every function; reports the first thing
// missing. The library stays open until the process ends. Its symbols are
// bound lazily, as for a linked library: binding them all at once only made
// a lookup slower.
bool load(std::string& problem) {
  void* handle = dlopen(openedName, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    problem = why != nullptr ? why : "not found";
    return false;
  }
#define KELVORA_CURL_RESOLVE(name)                                                   \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, "curl_" #name)); \
  if (table.name == nullptr) {                                                       \
    problem = "it has no curl_" #name;                                               \
    return false;                                                                    \
  }
  KELVORA_CURL_FUNCTIONS(KELVORA_CURL_RESOLVE)
#undef KELVORA_CURL_RESOLVE
  return true;
}

}  // namespace

const Functions* library() {
  std::call_once(loadOnce, [] {
    std::string problem;
    if (load(problem)) {
      loaded = &table;
    } else {
      std::fprintf(stderr, "cannot load %s (%s): nothing can be fetched\n", openedName, problem.c_str());
    }
  });
  return loaded;
}

const char* libraryName() {
  return openedName;
}

void setLibraryNameForTesting(const char* name) {
  openedName = name;
}

}  // namespace kelvora::web::curl
