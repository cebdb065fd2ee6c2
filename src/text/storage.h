// Byte storage for Text and Bytes. Memory that cannot be obtained ends the
// process with a message naming the size asked for, except inside a scope
// that asks for std::bad_alloc instead (a lookup, which then fails alone).
#pragma once

#include <cstddef>
#include <string>

namespace kelvora::text {

// Prints "kelvora: fatal error: <what>" to standard error and ends the process.
[[noreturn]] void fatalError(const char* what);
// The fatal error for an allocation of `size` bytes that failed; inside an
// ExhaustionThrows scope of this thread, std::bad_alloc instead.
[[noreturn]] void outOfMemory(std::size_t size);

// While one lives on a thread, an allocation of Text or Bytes storage that
// fails on that thread throws std::bad_alloc rather than ending the process.
// Whoever opens the scope catches the exception before it leaves its layer,
// and never lets it pass through a library's callback.
class ExhaustionThrows {
 public:
  ExhaustionThrows() noexcept;
  ~ExhaustionThrows();
  ExhaustionThrows(const ExhaustionThrows&) = delete;
  ExhaustionThrows& operator=(const ExhaustionThrows&) = delete;
};

// For tests: from now on, an allocation of Text or Bytes storage of at least
// `bytes` on this thread fails as if memory were exhausted; 0 ends that.
void failAllocationsFrom(std::size_t bytes);

template <typename T>
struct FatalAllocator {
  using value_type = T;
  FatalAllocator() = default;
  template <typename U>
  FatalAllocator(const FatalAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n);
  void deallocate(T* p, std::size_t) noexcept;

  template <typename U>
  bool operator==(const FatalAllocator<U>&) const noexcept {
    return true;
  }
};

void* allocateOrDie(std::size_t size);
void releaseMemory(void* p) noexcept;

template <typename T>
T* FatalAllocator<T>::allocate(std::size_t n) {
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) outOfMemory(static_cast<std::size_t>(-1));
  return static_cast<T*>(allocateOrDie(n * sizeof(T)));
}

template <typename T>
void FatalAllocator<T>::deallocate(T* p, std::size_t) noexcept {
  releaseMemory(p);
}

using Storage = std::basic_string<char, std::char_traits<char>, FatalAllocator<char>>;

}  // namespace kelvora::text
