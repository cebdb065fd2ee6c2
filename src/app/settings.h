// The two values the tool has built in, fixed when the project is configured.
#pragma once

#include "text/text.h"

namespace kelvora::app {

struct Settings {
  text::Text siteHost;            // host of the tutorial site, optionally host:port
  text::Text contactPageAddress;  // page the contact item opens
};

// The values chosen at configure time (KELVORA_SITE_HOST, KELVORA_CONTACT_PAGE).
Settings builtInSettings();

}  // namespace kelvora::app
