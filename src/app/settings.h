// The two values the tool has built in, fixed when the project is configured.
#pragma once

#include <optional>
#include <string>

#include "text/text.h"

namespace kelvora::app {

struct Settings {
  text::Text siteHost;            // host of the tutorial site, optionally host:port
  text::Text contactPageAddress;  // page the contact item opens
  // "host:port" through which both fetches of a lookup go for plain HTTP
  // (the companion's --proxy); absent: the platform's own proxy settings.
  std::optional<std::string> httpProxy;
  // The whole-fetch deadline of each fetch of a lookup (the companion's
  // --timeout); absent: the transport's setting.
  std::optional<int> deadlineMs = std::nullopt;
  // True: each lookup starts from a cookie store of its own, shared by its
  // fetches (the companion); false: the process's store (the window).
  bool cookieStorePerLookup = false;
};

// The values chosen at configure time (KELVORA_SITE_HOST, KELVORA_CONTACT_PAGE).
Settings builtInSettings();

}  // namespace kelvora::app
