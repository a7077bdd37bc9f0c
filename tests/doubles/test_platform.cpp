#include "tests/doubles/test_platform.h"

namespace kb::testing {

TestPlatform::TestPlatform() {
  services.store = &store;
  services.deviceProperties = &device;
  services.systemVariant = &device;
  services.host = &device;
  services.locale = &locale;
  services.inputModeController = &inputModes;
  services.inputModeLibrary = &inputModes;
  services.preferencesController = &inputModes;
  services.emojiService = &emoji;
  services.stringTransform = &transform;
  services.fileManager = &files;
  services.log = &log;
  services.systemLog = &systemLog;
  installPlatform(&services);
}

TestPlatform::~TestPlatform() { installPlatform(nullptr); }

}  // namespace kb::testing
