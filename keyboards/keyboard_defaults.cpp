#include "keyboards/keyboard_defaults.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/system_facts.h"

namespace kb {

namespace {

// A mode whose default layout does not type ASCII counts when it can toggle to
// ASCII: no toggle property, a true boolean or number, or the hardware toggle.
bool canToggleToASCII(const PrefValue* toggle) {
  if (!toggle) return true;
  if (toggle->isBoolean() || toggle->isNumber()) return toggle->boolValue();
  const std::string* text = toggle->asString();
  return text && *text == "Hardware";
}

}  // namespace

void KBSeedPasscodeKeyboards() {
  PreferenceStore& store = prefs();
  const DomainRef global = store.sharedDomainFor(kGlobalDomain);
  if (!global) return;
  // Any stored value, whatever its type, is the user's.
  if (store.copyValue(kPasscodeKeyboardsKey, global)) return;

  const OptionalValue expanded = store.copyValue(kKeyboardsExpandedKey, global);
  OptionalValue keyboards = store.copyValue(kEnabledKeyboardsKey, global);
  if (keyboards && boolValue(expanded)) {
    store.setValue(kPasscodeKeyboardsKey, std::move(keyboards), global);
    return;
  }
  if (std::optional<std::vector<std::string>> defaults =
          sharedInputModeController().defaultEnabledInputModesForCurrentLocale()) {
    store.setValue(kPasscodeKeyboardsKey, stringArray(*defaults), global);
  }
}

void KBSeedCapsLockRomanSwitch() {
  // The build is asked only when the previous version does not decide alone.
  if (!versionUnknownOrBelow(PreviousSystemVersion(), 18) && CurrentBuildVersion() != 18) return;
  PreferenceStore& store = prefs();
  const DomainRef keyboardDomain = store.sharedDomainFor(kKeyboardDomain);
  if (!keyboardDomain) return;
  if (store.copyValue(kCapsLockRomanSwitchKey, keyboardDomain)) return;

  LXInputModeController& controller = sharedInputModeController();
  std::unordered_set<std::string> modes;
  for (const std::string& identifier : controller.enabledInputModeIdentifiers().value_or(std::vector<std::string>())) {
    if (controller.identifierIsValidSystemInputMode(identifier)) {
      modes.insert(LXInputModeGetNormalizedIdentifier(identifier));
    }
  }

  size_t asciiCapable = 0;
  size_t toggling = 0;
  for (const std::string& mode : modes) {
    const PrefDict properties = LXGetInputModeProperties(mode).value_or(PrefDict());
    const PrefValue* ascii = properties.find(LXInputModePropertiesDefaultLayoutIsASCIICapableKey);
    if (!ascii || ascii->boolValue()) {
      ++asciiCapable;
    } else if (canToggleToASCII(properties.find(LXInputModePropertiesSupportsASCIIToggleKeyKey))) {
      ++toggling;
    }
  }
  if (asciiCapable > 0 && toggling > 0) {
    store.setValue(kCapsLockRomanSwitchKey, PrefValue::boolean(true), keyboardDomain);
    store.synchronize(keyboardDomain);
  }
}

}  // namespace kb
