// The operations on Text, Bytes and TextList.
//
// Searches that step through characters treat a byte of 0x80 or above as the
// first byte of a two-byte character. They are built on one matcher that finds
// candidates with memchr and then checks that the candidate lies on a position
// the character scan reaches, so every search stays linear in the text.
#include "text/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kelvora::text {

const char kQuoteMarker[] = "#\xD2\xFD\xBA\xC5";

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool isHigh(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

unsigned char foldByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x41 && b <= 0x5A) ? static_cast<unsigned char>(b + 0x20) : b;
}

// Length of the character starting at `pos`: 2 for a byte of 0x80 or above
// with a byte after it, otherwise 1.
std::size_t charLength(std::string_view s, std::size_t pos) {
  return (isHigh(s[pos]) && pos + 1 < s.size()) ? 2 : 1;
}

bool isSpaceAt(std::string_view s, std::size_t pos) {
  if (s[pos] == ' ') return true;
  return s[pos] == '\xA1' && pos + 1 < s.size() && s[pos + 1] == '\xA1';
}

std::size_t toSize(int value) {
  return static_cast<std::size_t>(value);
}

// Finds `search` in a text at the positions a character scan reaches.
class Matcher {
 public:
  Matcher(std::string_view text, std::string_view search, bool ignoreCase)
      : text_(text), search_(search), ignoreCase_(ignoreCase) {
    first_ = foldByte(search.empty() ? '\0' : search[0]);
    foldFirst_ = ignoreCase && first_ >= 'a' && first_ <= 'z';
  }

  // The first match at or after `from`, which the scan must have reached (or
  // which is taken as the start of a character); kNone when there is none.
  // The search must not be empty.
  std::size_t next(std::size_t from) const {
    const std::size_t m = search_.size();
    if (text_.size() < m) return kNone;
    const std::size_t end = text_.size() - m + 1;  // one past the last possible start
    std::size_t boundary = from;                   // a position the scan reaches
    std::size_t q = from;
    while (q < end) {
      q = candidate(q, end);
      if (q == kNone) return kNone;
      // Every position right after a byte below 0x80 is reached, as is
      // `boundary`; in the run of high bytes before q, reached positions
      // alternate, so q is reached when the run has even length.
      std::size_t run = 0;
      for (std::size_t i = q; i > boundary && isHigh(text_[i - 1]); --i) ++run;
      if (run % 2 != 0) {
        // q is the second byte of a character; the next one starts after it.
        boundary = q + 1;
        q = q + 1;
        continue;
      }
      if (equalAt(q)) return q;
      boundary = q;
      q = q + 1;
    }
    return kNone;
  }

 private:
  // The next offset in [from, end) whose byte equals the first search byte.
  std::size_t candidate(std::size_t from, std::size_t end) const {
    if (!foldFirst_) {
      const void* hit = std::memchr(text_.data() + from, search_[0], end - from);
      return hit == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
    }
    for (std::size_t i = from; i < end; ++i) {
      if (foldByte(text_[i]) == first_) return i;
    }
    return kNone;
  }

  bool equalAt(std::size_t pos) const {
    const std::size_t m = search_.size();
    if (!ignoreCase_) return std::memcmp(text_.data() + pos, search_.data(), m) == 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (foldByte(text_[pos + i]) != foldByte(search_[i])) return false;
    }
    return true;
  }

  std::string_view text_;
  std::string_view search_;
  bool ignoreCase_;
  unsigned char first_ = 0;
  bool foldFirst_ = false;
};

Text textOf(std::string_view bytes) {
  Text result;
  result.storage().assign(bytes.data(), bytes.size());
  return result;
}

Bytes bytesOf(std::string_view bytes) {
  Bytes result;
  result.storage().assign(bytes.data(), bytes.size());
  return result;
}

// Closes the descriptor it owns unless it was closed explicitly.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// --- Text operations -------------------------------------------------------

int textLength(const Text& text) {
  return static_cast<int>(text.size());
}

Text leftText(const Text& text, int count) {
  if (count <= 0) return Text();
  return textOf(text.view().substr(0, toSize(count)));
}

Text rightText(const Text& text, int count) {
  if (count <= 0) return Text();
  const std::size_t n = std::min(toSize(count), text.size());
  return textOf(text.view().substr(text.size() - n));
}

Text midText(const Text& text, int start, int count) {
  if (start < 1 || count <= 0 || toSize(start) > text.size()) return Text();
  return textOf(text.view().substr(toSize(start) - 1, toSize(count)));
}

int findText(const Text& text, const Text& search, int start, bool ignoreCase) {
  const std::size_t offset = start > 1 ? toSize(start) - 1 : 0;
  if (offset >= text.size()) return -1;
  if (search.empty()) return 1;
  const std::size_t found = Matcher(text.view(), search.view(), ignoreCase).next(offset);
  return found == kNone ? -1 : static_cast<int>(found + 1);
}

int findTextReverse(const Text& text, const Text& search, bool ignoreCase) {
  if (text.empty()) return -1;
  if (search.empty()) return 1;
  const Matcher matcher(text.view(), search.view(), ignoreCase);
  std::size_t last = kNone;
  // After a match the scan moves on by one character, so matches may overlap.
  for (std::size_t found = matcher.next(0); found != kNone;
       found = matcher.next(found + charLength(text.view(), found))) {
    last = found;
  }
  return last == kNone ? -1 : static_cast<int>(last + 1);
}

Text replaceText(const Text& text, const Text& search, const Text& replacement) {
  if (text.empty() || search.empty()) return text;
  const std::string_view source = text.view();
  const Matcher matcher(source, search.view(), false);
  Text result;
  Storage& out = result.storage();
  out.reserve(source.size());
  std::size_t copied = 0;
  for (std::size_t found = matcher.next(0); found != kNone; found = matcher.next(copied)) {
    out.append(source.data() + copied, found - copied);
    out.append(replacement.data(), replacement.size());
    copied = found + search.size();
  }
  out.append(source.data() + copied, source.size() - copied);
  return result;
}

TextList splitText(const Text& text, const Text& delimiter) {
  TextList list;
  if (text.empty()) return list;
  if (delimiter.empty()) {
    list.items().push_back(text);
    return list;
  }
  const std::string_view source = text.view();
  const Matcher matcher(source, delimiter.view(), false);
  std::size_t itemStart = 0;
  for (std::size_t found = matcher.next(0); found != kNone; found = matcher.next(itemStart)) {
    list.items().push_back(textOf(source.substr(itemStart, found - itemStart)));
    itemStart = found + delimiter.size();
  }
  if (itemStart < source.size()) list.items().push_back(textOf(source.substr(itemStart)));
  return list;
}

Text trimBoth(const Text& text) {
  const std::string_view s = text.view();
  std::size_t pos = 0;
  while (pos < s.size() && isSpaceAt(s, pos)) pos += charLength(s, pos);
  const std::size_t begin = pos;
  std::size_t end = pos;  // end of the last character that is not a space
  while (pos < s.size()) {
    const std::size_t length = charLength(s, pos);
    if (isHigh(s[pos]) && length == 1) break;  // incomplete final character
    if (!isSpaceAt(s, pos)) end = pos + length;
    pos += length;
  }
  return textOf(s.substr(begin, end - begin));
}

Text removeSpaces(const Text& text) {
  const std::string_view s = text.view();
  Text result;
  Storage& out = result.storage();
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t length = charLength(s, pos);
    if (isHigh(s[pos]) && length == 1) break;  // incomplete final character
    if (!isSpaceAt(s, pos)) out.append(s.data() + pos, length);
    pos += length;
  }
  return result;
}

Text toLower(const Text& text) {
  Text result = text;
  Storage& out = result.storage();
  for (std::size_t pos = 0; pos < out.size(); ++pos) {
    const char c = out[pos];
    if (isHigh(c)) {
      ++pos;  // the second byte stays as it is
    } else if (c >= 'A' && c <= 'Z') {
      out[pos] = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return result;
}

int toInt(const Text& text) {
  const std::string_view s = text.view();
  std::size_t pos = 0;
  // The next byte of the text with full-width forms folded to ASCII; -1 at the
  // end. A two-byte character that is not folded yields its first byte, which
  // is never white space, a sign or a digit, so parsing stops there.
  auto nextByte = [&]() -> int {
    if (pos >= s.size()) return -1;
    const auto first = static_cast<unsigned char>(s[pos]);
    if (first < 0x80) {
      ++pos;
      return first;
    }
    if (pos + 1 >= s.size()) {
      pos = s.size();
      return -1;  // incomplete final character
    }
    const auto second = static_cast<unsigned char>(s[pos + 1]);
    pos += 2;
    if (first == 0xA3 && second >= 0xA1 && second <= 0xFE) return second - 0x80;
    if (first == 0xA1) {
      if (second == 0xA1) return ' ';
      if (second == 0xAB) return '~';
      if (second == 0xEE || second == 0xEF) return '*';
    }
    return first;
  };

  int c = nextByte();
  while (c == ' ' || (c >= 0x09 && c <= 0x0D)) c = nextByte();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = nextByte();
  }
  std::uint32_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
    c = nextByte();
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

Text charFromCode(unsigned char code) {
  if (code == 0) return Text();
  return textOf(std::string_view(reinterpret_cast<const char*>(&code), 1));
}

Text blankText(int count) {
  Text result;
  if (count >= 1) result.storage().assign(toSize(count), ' ');
  return result;
}

Text concatText(std::initializer_list<Text> parts) {
  std::size_t total = 0;
  for (const Text& part : parts) total += part.size();
  Text result;
  Storage& out = result.storage();
  out.reserve(total);
  for (const Text& part : parts) out.append(part.data(), part.size());
  return result;
}

int compareText(const Text& a, const Text& b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (common > 0) {
    // memcmp compares as unsigned char.
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Text toText(const Bytes& bytes) {
  return Text(bytes.view());
}

Text toText(Bytes&& bytes) {
  Text result;
  Storage& out = result.storage();
  out = std::move(bytes.storage());
  const void* zero = std::memchr(out.data(), 0, out.size());
  if (zero != nullptr) out.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - out.data()));
  return result;
}

Text toText(const Text& text) {
  return text;
}

Bytes toBytes(const Text& text) {
  return bytesOf(text.view());
}

Bytes toBytes(Text&& text) {
  Bytes result;
  result.storage() = std::move(text.storage());
  return result;
}

// --- Bytes, numbers, lists, files ------------------------------------------

int bytesLength(const Bytes& bytes) {
  return static_cast<int>(bytes.size());
}

Bytes leftBytes(const Bytes& bytes, int count) {
  if (count <= 0) return Bytes();
  return bytesOf(bytes.view().substr(0, toSize(count)));
}

int findBytes(const Bytes& data, const Bytes& search) {
  if (search.empty() || search.size() > data.size()) return -1;
  const std::size_t found = data.view().find(search.view());
  return found == std::string_view::npos ? -1 : static_cast<int>(found + 1);
}

Bytes blankBytes(int count) {
  Bytes result;
  if (count >= 1) result.storage().assign(toSize(count), '\0');
  return result;
}

Bytes concatBytes(std::initializer_list<Bytes> parts) {
  std::size_t total = 0;
  for (const Bytes& part : parts) total += part.size();
  Bytes result;
  Storage& out = result.storage();
  out.reserve(total);
  for (const Bytes& part : parts) out.append(part.data(), part.size());
  return result;
}

bool compareBytes(const Bytes& a, const Bytes& b) {
  return a.view() == b.view();
}

int bitOr(std::initializer_list<int> values) {
  int result = 0;
  for (int value : values) result |= value;
  return result;
}

int listSize(const TextList& list) {
  return static_cast<int>(list.items().size());
}

Text listItem(const TextList& list, int index) {
  if (index < 1 || index > listSize(list)) {
    char message[96];
    std::snprintf(message, sizeof message, "list index %d out of range (the list has %d items)", index,
                  listSize(list));
    fatalError(message);
  }
  return list.items()[toSize(index) - 1];
}

void listAppend(TextList& list, const Text& text) {
  list.items().push_back(text);
}

// Create or truncate, write only, bytes as they are, not inherited by children.
#ifdef _WIN32
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;
#else
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
#endif

namespace {

std::string_view partView(std::string_view part) {
  return part;
}
std::string_view partView(const Bytes& part) {
  return part.view();
}

template <typename Part>
bool writeEach(const Text& fileName, std::initializer_list<Part> parts) {
  if (fileName.empty()) return false;
  FileDescriptor file(::open(fileName.c_str(), kWriteFlags, 0666));
  if (!file.valid()) return false;
  for (const Part& part : parts) {
    if (!writeAll(file.get(), partView(part))) return false;
  }
  return file.close();
}

}  // namespace

bool writeFileParts(const Text& fileName, std::initializer_list<std::string_view> parts) {
  return writeEach(fileName, parts);
}

bool writeFile(const Text& fileName, std::initializer_list<Bytes> parts) {
  return writeEach(fileName, parts);
}

Text takeBetween(const Text& source, const Text& startMarker, const Text& endMarker, int start,
                 bool caseSensitive) {
  const Text quote("\"");
  const Text startText = replaceText(startMarker, Text(kQuoteMarker), quote);
  const Text endText = replaceText(endMarker, Text(kQuoteMarker), quote);
  const bool ignoreCase = !caseSensitive;
  int s = findText(source, startText, start, ignoreCase);
  if (s != -1) s += textLength(startText);
  const int e = findText(source, endText, s, ignoreCase);
  if (s == -1 || e == -1) return Text();
  return midText(source, s, e - s);
}

}  // namespace kelvora::text
