// The one place through which the migration steps reach the platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interfaces/platform.h"

namespace kb {

// The services of the current run. The host installs them before it calls
// the plug-in; it is an error to call a step without them.
Platform& platform();
void installPlatform(Platform* services);

inline PreferenceStore& prefs() { return *platform().store; }

// Tells whoever follows the run that the step `name` starts.
inline void startStep(const char* name) {
  if (StepObserver* observer = platform().steps) observer->stepStarts(name);
}

// The input-mode library under the names the steps use.
inline std::optional<std::string> LXInputModeGetBaseLanguage(const std::string& identifier) {
  return platform().inputModeLibrary->baseLanguage(identifier);
}
inline std::string LXInputModeGetLanguageWithRegion(const std::string& identifier) {
  return platform().inputModeLibrary->languageWithRegion(identifier);
}
inline std::string LXInputModeGetNormalizedIdentifier(const std::string& identifier) {
  return platform().inputModeLibrary->normalizedIdentifier(identifier);
}
inline std::optional<PrefDict> LXGetInputModeProperties(const std::string& canonical) {
  return platform().inputModeLibrary->inputModeProperties(canonical);
}
inline std::optional<std::string> baseLanguageIdentifierFromIdentifier(const std::optional<std::string>& language) {
  return platform().inputModeLibrary->baseLanguageIdentifierFromIdentifier(language);
}
inline LXInputModeController& sharedInputModeController() { return *platform().inputModeController; }
inline LXPreferencesController& sharedPreferencesController() { return *platform().preferencesController; }

}  // namespace kb
