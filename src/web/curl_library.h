// libcurl, opened at the first transfer instead of by the dynamic loader at
// start-up: a program that never fetches never loads it (nor the libraries
// it brings). The curl backend calls the library only through this table.
#pragma once

#include <curl/curl.h>

namespace kelvora::web::curl {

// Every libcurl function the backend calls, named without the "curl_"
// prefix (curl_easy_setopt is easy_setopt), each with the header's type.
#define KELVORA_CURL_FUNCTIONS(X) \
  X(global_init)                  \
  X(global_cleanup)               \
  X(share_init)                   \
  X(share_setopt)                 \
  X(share_cleanup)                \
  X(easy_init)                    \
  X(easy_setopt)                  \
  X(easy_getinfo)                 \
  X(easy_cleanup)                 \
  X(multi_init)                   \
  X(multi_add_handle)             \
  X(multi_remove_handle)          \
  X(multi_perform)                \
  X(multi_info_read)              \
  X(multi_poll)                   \
  X(multi_cleanup)                \
  X(url)                          \
  X(url_set)                      \
  X(url_get)                      \
  X(url_cleanup)                  \
  X(free)                         \
  X(slist_append)                 \
  X(slist_free_all)

struct Functions {
#define KELVORA_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  KELVORA_CURL_FUNCTIONS(KELVORA_CURL_MEMBER)
#undef KELVORA_CURL_MEMBER
};

// The library's functions, opened and resolved once (safe from any thread).
// Null when the library or one of the functions is missing: every fetch
// then ends unreachable, and the first attempt says why on standard error,
// naming the library.
const Functions* library();

// The file name opened: the soname the program is built against.
const char* libraryName();

// Opens `name` instead, for tests of a missing library; only before the
// first call of library().
void setLibraryNameForTesting(const char* name);

}  // namespace kelvora::web::curl
