#include "web/transport.h"

#include <atomic>
#include <mutex>

namespace kelvora::web {

namespace {

std::atomic<HttpTransport*> replacement{nullptr};

std::mutex settingsMutex;
TransportSettings currentSettings;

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

}  // namespace kelvora::web
