#include "web/transport.h"

#include <atomic>
#include <mutex>

namespace kelvora::web {

namespace {

std::atomic<HttpTransport*> replacement{nullptr};

std::mutex settingsMutex;
TransportSettings currentSettings;

// A byte that may not stand inside a header line: a control byte other than a tab.
bool hasHeaderByte(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

HttpTransport& transport() {
  HttpTransport* other = replacement.load();
  return other != nullptr ? *other : platformTransport();
}

void setTransport(HttpTransport* other) {
  replacement.store(other);
}

TransportSettings transportSettings() {
  std::lock_guard lock(settingsMutex);
  return currentSettings;
}

void setTransportSettings(const TransportSettings& settings) {
  std::lock_guard lock(settingsMutex);
  currentSettings = settings;
}

bool hasControlByte(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::vector<std::string_view> sendableHeaderLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && !hasHeaderByte(line)) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return lines;
}

std::string escapeSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kelvora::web
