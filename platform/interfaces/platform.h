// Everything the plug-in needs from the system, in one place.
#pragma once

#include "platform/interfaces/device_properties.h"
#include "platform/interfaces/emoji_preferences.h"
#include "platform/interfaces/file_manager.h"
#include "platform/interfaces/input_mode_services.h"
#include "platform/interfaces/locale_service.h"
#include "platform/interfaces/log_facility.h"
#include "platform/interfaces/migration_host.h"
#include "platform/interfaces/preference_store.h"
#include "platform/interfaces/step_observer.h"
#include "platform/interfaces/string_transform.h"
#include "platform/interfaces/system_variant.h"

namespace kb {

// The services of one run; none is owned here and every one must be set,
// but `steps`, which is null when nobody follows the steps.
struct Platform {
  PreferenceStore* store = nullptr;
  DeviceProperties* deviceProperties = nullptr;
  SystemVariant* systemVariant = nullptr;
  MigrationHost* host = nullptr;
  LocaleService* locale = nullptr;
  LXInputModeController* inputModeController = nullptr;
  InputModeLibrary* inputModeLibrary = nullptr;
  LXPreferencesController* preferencesController = nullptr;
  EmojiPreferencesService* emojiService = nullptr;
  StringTransform* stringTransform = nullptr;
  FileManager* fileManager = nullptr;
  LogFacility* log = nullptr;
  SystemLog* systemLog = nullptr;
  StepObserver* steps = nullptr;
};

// The services of one run from the objects that provide them, the host's and
// the test doubles alike: `device` answers the device properties, the
// internal-variant query and the build version; `inputModes` is the
// input-mode controller, the input-mode library and the keyboard-settings
// controller. None is owned; each must outlive the run.
template <typename Device, typename InputModes>
Platform platformOf(PreferenceStore& store, Device& device, LocaleService& locale, InputModes& inputModes,
                    EmojiPreferencesService& emojiService, StringTransform& stringTransform, FileManager& fileManager,
                    LogFacility& log, SystemLog& systemLog) {
  return Platform{.store = &store,
                  .deviceProperties = &device,
                  .systemVariant = &device,
                  .host = &device,
                  .locale = &locale,
                  .inputModeController = &inputModes,
                  .inputModeLibrary = &inputModes,
                  .preferencesController = &inputModes,
                  .emojiService = &emojiService,
                  .stringTransform = &stringTransform,
                  .fileManager = &fileManager,
                  .log = &log,
                  .systemLog = &systemLog};
}

}  // namespace kb
