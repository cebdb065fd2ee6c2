/*
 * Turns text from the site into folder and file names. Each character is decoded strictly as
 * UTF-8; bytes that fail the decode, and characters that are controls or path-special, become '_'.
 * Lesson folders combine the cleaned topic and id, the topic trimmed and cut by bytes so the id
 * always stays whole; media files come from the last path segment of an address. Both check the
 * result against the Windows device names and prefix '_' on a match.
 */
#include "cli/safe_names.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace kelvora::cli {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` and its code
// point; 0 when it does not start with one (broken, over-long, a surrogate,
// beyond U+10FFFF).
std::size_t sequenceAt(std::string_view text, char32_t& point) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  // C0 and C1 leads are refused outright; `minimum` rejects over-long longer forms, so "\xC3\xA9"
  // gives length 2 and U+00E9 while "\xE0\x80\xAF" gives 0.
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

bool isUnsafe(char32_t point) {
  if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return true;
  switch (point) {
    case '/':
    case '\\':
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// "." and ".." trim to empty, so they never name the folder itself or its parent.
std::string_view trimSpacesAndDots(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
  return text;
}

// The longest start of `text` (valid UTF-8) of at most `bytes` bytes that
// ends at a character boundary.
std::string_view cutAtCharacter(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// FNV-1a, 32 bits: short, stable on every platform.
std::string shortHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  std::array<char, 9> digits{};
  std::snprintf(digits.data(), digits.size(), "%08x", static_cast<unsigned>(hash));
  return std::string(digits.data(), 8);
}

}  // namespace

std::string replaceUnsafeCharacters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t point = 0;
    const std::size_t length = sequenceAt(utf8, point);
    // An undecodable byte becomes one '_' and decoding resumes at the next byte.
    if (length == 0) {
      out += '_';
      utf8.remove_prefix(1);
      continue;
    }
    if (isUnsafe(point)) {
      out += '_';
    } else {
      out.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
  }
  return out;
}

bool isReservedDeviceName(std::string_view name) {
  // Only the part before the first dot counts: "com1.txt" and "NUL .log" both match.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper;
  for (const char c : stem) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

std::string lessonFolderName(std::string_view topicUtf8, std::string_view idUtf8) {
  std::string id = replaceUnsafeCharacters(idUtf8);
  // The hash is taken of the original text, so ids that clean alike, such as "a/b" and "a:b", get
  // suffixes from different input.
  if (id != idUtf8) id += "-" + shortHash(idUtf8);
  const std::string idPart = "[" + id + "]";
  const std::string topic = replaceUnsafeCharacters(topicUtf8);
  std::string_view shown = trimSpacesAndDots(topic);
  // Room for the topic: the whole name within the limit, the id whole.
  const std::size_t room =
      maxFolderNameBytes > idPart.size() + 1 ? maxFolderNameBytes - idPart.size() - 1 : 0;
  // Trimmed again because the cut can leave a space or dot at the new end.
  shown = trimSpacesAndDots(cutAtCharacter(shown, room));
  std::string name = shown.empty() ? idPart : std::string(shown) + " " + idPart;
  // Matches only when the topic starts with a device name before a dot, as in "aux.notes [7]".
  if (isReservedDeviceName(name)) name.insert(0, "_");
  return name;
}

std::string mediaFileName(std::string_view addressUtf8, std::string_view fallback) {
  std::string_view path = addressUtf8.substr(0, addressUtf8.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::string safe = replaceUnsafeCharacters(path);
  std::string name(trimSpacesAndDots(safe));
  // An address ending in '/' falls back here; `fallback` is returned as given, unchecked.
  if (name.empty()) return std::string(fallback);
  if (isReservedDeviceName(name)) name.insert(0, "_");
  return name;
}

}  // namespace kelvora::cli
