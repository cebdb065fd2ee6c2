#include <cstdio>
#include <cstdlib>

#include "text/storage.h"

namespace kelvora::text {

void fatalError(const char* what) {
  std::fprintf(stderr, "kelvora: fatal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void outOfMemory(std::size_t size) {
  char message[96];
  std::snprintf(message, sizeof message, "out of memory (%zu bytes requested)", size);
  fatalError(message);
}

void* allocateOrDie(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) outOfMemory(size);
  return p;
}

void releaseMemory(void* p) noexcept {
  std::free(p);
}

}  // namespace kelvora::text
