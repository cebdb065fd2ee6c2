// Members of the value types; the operations on them live in text.cpp.
#include <cstring>

#include "text/text.h"

namespace kelvora::text {

namespace {
// Gives the part of `bytes` before its first zero byte, or all of it when there is none: "ab\0c"
// keeps "ab".
std::string_view beforeZero(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return bytes;
  return bytes.substr(0, static_cast<const char*>(zero) - bytes.data());
}
}  // namespace

// A null pointer gives the empty Text; otherwise the copy stops at the terminator, so no zero byte
// gets in.
Text::Text(const char* bytes) {
  if (bytes != nullptr) data_.assign(bytes);
}

Text::Text(std::string_view bytes) {
  const std::string_view kept = beforeZero(bytes);
  data_.assign(kept.data(), kept.size());
}

Text& Text::operator+=(std::string_view more) {
  const std::string_view kept = beforeZero(more);
  data_.append(kept.data(), kept.size());
  return *this;
}

// Unlike Text, Bytes keeps zero bytes, so every byte is appended.
Bytes& Bytes::operator+=(std::string_view more) {
  data_.append(more.data(), more.size());
  return *this;
}

void Bytes::reserve(std::size_t n) {
  data_.reserve(n);
}
void Bytes::resize(std::size_t n) {
  data_.resize(n);
}

}  // namespace kelvora::text
