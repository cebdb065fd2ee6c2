#include "app/settings.h"

#include "app/built_in_settings.h"
#include "app/fixed_text.h"

namespace kelvora::app {

Settings builtInSettings() {
  return {gbk(configured::siteHostUtf8), gbk(configured::contactPageUtf8), std::nullopt};
}

}  // namespace kelvora::app
