/*
 * Builds the built-in settings by converting the configured UTF-8 site host and contact page with
 * gbk.
 */
#include "app/settings.h"

#include "app/built_in_settings.h"
#include "app/fixed_text.h"

namespace kelvora::app {

Settings builtInSettings() {
  Settings settings;
  settings.siteHost = gbk(configured::siteHostUtf8);
  settings.contactPageAddress = gbk(configured::contactPageUtf8);
  return settings;
}

}  // namespace kelvora::app
