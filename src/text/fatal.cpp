#ifdef __linux__
#include <sys/mman.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <new>

#include "text/storage.h"

namespace kelvora::text {

namespace {

// Plain values, so that no thread-exit destructor is involved.
thread_local int throwingScopes = 0;
thread_local std::size_t failingFrom = 0;

#ifdef __linux__
// Blocks of four huge pages or more (a page of the site kept whole, a body
// fetched into memory) are aligned to huge pages and the kernel is asked to
// back them with such pages where it offers them: a 32 MiB page then takes
// sixteen page faults instead of eight thousand, which were about a tenth of
// the time of matching such a page. Where it does not, they are plain pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = 4 * kHugePage;
#endif

void* obtain(std::size_t size) {
#ifdef __linux__
  if (size >= kHugeFrom && size <= static_cast<std::size_t>(-1) - kHugePage) {
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
#endif
  return std::malloc(size == 0 ? 1 : size);
}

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
  void* p = failingFrom != 0 && size >= failingFrom ? nullptr : obtain(size);
  if (p == nullptr) outOfMemory(size);
  return p;
}

void releaseMemory(void* p) noexcept {
  std::free(p);
}

}  // namespace kelvora::text
