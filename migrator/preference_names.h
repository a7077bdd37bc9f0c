// Every preference domain and key that the migration steps read or write,
// each spelled once in the product. The names that the platform's own
// services read as well are defined with their interfaces and used from
// there:
// - kGlobalDomain (platform/interfaces/preference_store.h);
// - kPreferredLanguagesKey, kLocaleKey in the global domain
//   (platform/interfaces/locale_service.h);
// - kEnabledKeyboardsKey in the global domain, kKeyboardDomain and its
//   kAutocorrectionKey (platform/interfaces/input_mode_services.h);
// - kMigrationDomain and its kLastSystemVersionKey (platform/interfaces/migration_host.h).
#pragma once

#include <string>

#include "platform/interfaces/input_mode_services.h"
#include "platform/interfaces/locale_service.h"
#include "platform/interfaces/migration_host.h"
#include "platform/interfaces/preference_store.h"

namespace kb {

// The general settings domain, where the keyboard settings used to live.
inline constexpr const char* kGeneralSettingsDomain = "com.orvane.Preferences";
// The settings domain of one keyboard, "com.orvane.Preferences.<identifier>".
inline std::string keyboardSettingsDomain(const std::string& identifier) {
  return std::string(kGeneralSettingsDomain) + "." + identifier;
}
// The input-mode settings shared by every keyboard.
inline constexpr const char* kInputModeSettingsDomain = "com.orvane.InputModePreferences";
// The domain that records the emoji import and receives the legacy emoji defaults.
inline constexpr const char* kEmojiDomain = "com.orvane.EmojiPreferences";
// The user-interface framework's domain and the note-taking application's.
inline constexpr const char* kInterfaceFrameworkDomain = "com.orvane.Vistrel";
inline constexpr const char* kNotesDomain = "com.orvane.quillery";

// In the global domain, beside kEnabledKeyboardsKey and kPreferredLanguagesKey.
inline constexpr const char* kKeyboardsExpandedKey = "OrvaneKeyboardsExpanded";
inline constexpr const char* kPasscodeKeyboardsKey = "OrvanePasscodeKeyboards";
inline constexpr const char* kEmojiKeyboardHandledKey = "AddingEmojiKeybordHandled";

// The legacy emoji defaults, in whichever domain they are on their way
// through: the global domain, the keyboard domain, the emoji domain.
inline constexpr const char* kEmojiDefaultsKey = "EmojiDefaultsKey";

// In the emoji domain.
inline constexpr const char* kDidMigrateToGLFKey = "DidMigrateToGLF";
inline constexpr const char* kDidDisplaySkinToneHelpKey = "UIKBDidDisplayEmojiSkinToneHelp";

// In the input-mode settings domain; "FuzzyPinyin" also in each keyboard's
// settings domain.
inline constexpr const char* kSuchengKey = "SuchengCangjie";
inline constexpr const char* kFuzzyPinyinKey = "FuzzyPinyin";
inline constexpr const char* kSpaceConfirmationKey = "SpaceConfirmation";

// In the keyboard domain, beside kAutocorrectionKey and the keys that the
// keyboard-settings controller lists for it.
inline constexpr const char* kCapsLockRomanSwitchKey = "HWKeyboardCapsLockRomanSwitch";

// The pencil-only drawing preference: the framework's key, and the
// note-taking application's.
inline constexpr const char* kPencilOnlyDrawingKey = "UIPencilOnlyDrawWithPencilKey";
inline constexpr const char* kNotesPencilOnlyDrawingKey = "ICOnlyDrawWithOrvanePencilKey";

}  // namespace kb
