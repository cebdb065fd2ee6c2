#include <cstdio>
#include <cstdlib>
#include <new>

#include "text/storage.h"

namespace kelvora::text {

namespace {

// Plain values, so that no thread-exit destructor is involved.
thread_local int throwingScopes = 0;
thread_local std::size_t failingFrom = 0;

}  // namespace

ExhaustionThrows::ExhaustionThrows() noexcept {
  ++throwingScopes;
}

ExhaustionThrows::~ExhaustionThrows() {
  --throwingScopes;
}

void failAllocationsFrom(std::size_t bytes) {
  failingFrom = bytes;
}

void fatalError(const char* what) {
  std::fprintf(stderr, "kelvora: fatal error: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void outOfMemory(std::size_t size) {
  if (throwingScopes > 0) throw std::bad_alloc();
  char message[96];
  std::snprintf(message, sizeof message, "out of memory (%zu bytes requested)", size);
  fatalError(message);
}

void* allocateOrDie(std::size_t size) {
  void* p = failingFrom != 0 && size >= failingFrom ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) outOfMemory(size);
  return p;
}

void releaseMemory(void* p) noexcept {
  std::free(p);
}

}  // namespace kelvora::text
