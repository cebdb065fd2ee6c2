// Text, Bytes and TextList: the value types every layer is written in, and
// the operations on them.
//
// Text is GBK (code page 936) bytes without a zero byte; Bytes may hold any
// byte. Positions are 1-based byte positions, a failed search gives -1, and
// out-of-range positions or counts give the empty value or -1, never an
// error. When an operation steps through characters, a byte of 0x80 or above
// starts a two-byte character. Case folding touches ASCII A-Z only; no locale
// is consulted anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/storage.h"

namespace kelvora::text {

// GBK bytes with no zero byte inside. Construction from raw bytes stops at
// the first zero byte, so the invariant holds for every value.
class Text {
 public:
  Text() = default;
  Text(const char* bytes);  // NOLINT(google-explicit-constructor): literals read naturally
  explicit Text(std::string_view bytes);

  std::string_view view() const { return {data_.data(), data_.size()}; }
  const char* data() const { return data_.data(); }
  const char* c_str() const { return data_.c_str(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  std::string str() const { return std::string(view()); }

  // Appends in place with amortised growth (bytes after a zero byte are dropped).
  Text& operator+=(std::string_view more);
  Text& operator+=(const Text& more) { return *this += more.view(); }
  Text& operator+=(const char* more) { return *this += std::string_view(more); }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }

  // Internal storage; used by the operations to build results without copies.
  Storage& storage() { return data_; }
  const Storage& storage() const { return data_; }

 private:
  Storage data_;
};

// A counted byte buffer that may hold zero bytes.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string_view bytes) : data_(bytes.data(), bytes.size()) {}

  std::string_view view() const { return {data_.data(), data_.size()}; }
  const char* data() const { return data_.data(); }
  char* data() { return data_.data(); }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  std::string str() const { return std::string(view()); }

  // Appends in place with amortised growth: N appended bytes cost O(N).
  Bytes& operator+=(std::string_view more);
  Bytes& operator+=(const Bytes& more) { return *this += more.view(); }
  Bytes& operator+=(const char* more) { return *this += std::string_view(more); }
  void reserve(std::size_t n);
  std::size_t capacity() const { return data_.capacity(); }
  void resize(std::size_t n);

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

  Storage& storage() { return data_; }
  const Storage& storage() const { return data_; }

 private:
  Storage data_;
};

// An ordered list of Text, indexed from 1 by listItem.
class TextList {
 public:
  TextList() = default;
  TextList(std::initializer_list<Text> items) : items_(items) {}

  const std::vector<Text>& items() const& { return items_; }
  std::vector<Text>& items() & { return items_; }
  // A temporary list hands its items over, so a loop over splitText(...).items() is safe.
  std::vector<Text> items() && { return std::move(items_); }

  friend bool operator==(const TextList& a, const TextList& b) { return a.items_ == b.items_; }

 private:
  std::vector<Text> items_;
};

// --- Text operations -------------------------------------------------------

int textLength(const Text& text);
Text leftText(const Text& text, int count);
Text rightText(const Text& text, int count);
Text midText(const Text& text, int start, int count);

// First occurrence of `search` at or after `start` (0 or below: from the first
// byte), stepping by characters; -1 when there is none. An empty search gives
// 1 when the searched region is not empty.
int findText(const Text& text, const Text& search, int start = 0, bool ignoreCase = false);
// Last occurrence (matches may overlap); -1 when there is none.
int findTextReverse(const Text& text, const Text& search, bool ignoreCase = false);
// Every occurrence replaced, case-sensitive, left to right, never rescanned.
Text replaceText(const Text& text, const Text& search, const Text& replacement);
TextList splitText(const Text& text, const Text& delimiter);
// Spaces are 0x20 and the ideographic space A1 A1.
Text trimBoth(const Text& text);
Text removeSpaces(const Text& text);
Text toLower(const Text& text);
// Decimal value, full-width forms folded first; 32-bit wrap-around, no errors.
int toInt(const Text& text);
Text charFromCode(unsigned char code);
Text blankText(int count);
Text concatText(std::initializer_list<Text> parts);
template <typename... T>
Text concatText(const Text& first, const T&... rest) {
  return concatText({first, Text(rest)...});
}
int compareText(const Text& a, const Text& b);
Text toText(const Bytes& bytes);
Text toText(Bytes&& bytes);
Text toText(const Text& text);
Bytes toBytes(const Text& text);
Bytes toBytes(Text&& text);

// --- Bytes, numbers, lists, files ------------------------------------------

int bytesLength(const Bytes& bytes);
Bytes leftBytes(const Bytes& bytes, int count);
// Exact search at every byte offset; an empty search gives -1.
int findBytes(const Bytes& data, const Bytes& search);
Bytes blankBytes(int count);
Bytes concatBytes(std::initializer_list<Bytes> parts);
template <typename... T>
Bytes concatBytes(const Bytes& first, const T&... rest) {
  return concatBytes({first, rest...});
}
bool compareBytes(const Bytes& a, const Bytes& b);
int bitOr(std::initializer_list<int> values);
template <typename... T>
int bitOr(int first, T... rest) {
  return bitOr({first, static_cast<int>(rest)...});
}

int listSize(const TextList& list);
// Index 1 to listSize; anything else ends the process with a fatal message.
Text listItem(const TextList& list, int index);
void listAppend(TextList& list, const Text& text);

// Creates or truncates the file and writes the parts in order. False on any
// failure (what was written stays); never shows or logs anything.
bool writeFile(const Text& fileName, std::initializer_list<Bytes> parts);
// The same over views of the parts, which are not copied.
bool writeFileParts(const Text& fileName, std::initializer_list<std::string_view> parts);
template <typename... T>
bool writeFile(const Text& fileName, const Bytes& first, const T&... rest) {
  return writeFileParts(fileName, {first.view(), static_cast<const Bytes&>(rest).view()...});
}

// The text between the first `startMarker` (searched from `start`) and the
// next `endMarker` after it. "#引号" (in GBK) in a marker stands for '"'.
// Case-insensitive unless `caseSensitive`.
Text takeBetween(const Text& source, const Text& startMarker, const Text& endMarker, int start = 0,
                 bool caseSensitive = false);

// The marker "#引号" as GBK bytes.
extern const char kQuoteMarker[];

}  // namespace kelvora::text
