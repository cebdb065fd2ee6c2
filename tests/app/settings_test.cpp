// The built-in settings come from the configured cache values.
#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/fixed_text.h"

namespace kelvora::app {
namespace {

TEST(Settings, BuiltInValuesAreTheConfiguredOnes) {
  const Settings settings = builtInSettings();
  EXPECT_EQ(settings.siteHost, gbk(KELVORA_TEST_SITE_HOST));
  EXPECT_EQ(settings.contactPageAddress, gbk(KELVORA_TEST_CONTACT_PAGE));
  EXPECT_FALSE(settings.siteHost.empty());
  EXPECT_FALSE(settings.contactPageAddress.empty());
}

}  // namespace
}  // namespace kelvora::app
