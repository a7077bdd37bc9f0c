/*
 * Joins the doubles into one Platform, installs its address on construction and passes null to
 * installPlatform on destruction.
 */
#include "tests/doubles/test_platform.h"

namespace kb::testing {

TestPlatform::TestPlatform()
    : inputModes(store, locale),
      services(platformOf(store, device, locale, inputModes, emoji, transform, files, log, systemLog)) {
  installPlatform(&services);
}

TestPlatform::~TestPlatform() { installPlatform(nullptr); }

}  // namespace kb::testing
