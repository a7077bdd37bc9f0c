// Every preference domain and key that the migration steps read or write,
// and the entries of the legacy emoji defaults that they take apart, each
// spelled once in the product (docs/naming.md). The names that the platform's
// own services read as well are defined with their interfaces and used from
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

// Entries of the legacy emoji defaults (EmojiDefaults, the value of
// kEmojiDefaultsKey); kLastViewedIndexKey in each entry of the category
// defaults.
inline constexpr const char* kCategoryDefaultsKey = "EmojiCategoryDefaultsKey";
inline constexpr const char* kSelectedCategoryKey = "EmojiSelectedCategoryKey";
inline constexpr const char* kLastViewedIndexKey = "LastViewedIndexKey";

// The recents record of the legacy emoji defaults, and key paths into it:
// components joined with a full stop.
inline constexpr const char* kRecentsRecordKey = "EmojiRecentsDefaultsKey";
inline constexpr const char* kUsageHistoryPath = "EmojiRecentsDefaultsKey.UsageHistoryKey";
inline constexpr const char* kRecentsPath = "EmojiRecentsDefaultsKey.RecentsKey";
inline constexpr const char* kTypingNamesPath = "EmojiRecentsDefaultsKey.TypingNamesKey";
inline constexpr const char* kSkinTonePreferencesPath = "EmojiRecentsDefaultsKey.UIKeyboardSkinToneBaseKeyPreferences";

// The legacy category names: the keys of the category defaults.
inline constexpr const char* kLegacyCategoryRecent = "UIKeyboardEmojiCategoryRecent";
inline constexpr const char* kLegacyCategoryPeople = "UIKeyboardEmojiCategoryPeople";
inline constexpr const char* kLegacyCategoryNature = "UIKeyboardEmojiCategoryNature";
inline constexpr const char* kLegacyCategoryFoodAndDrink = "UIKeyboardEmojiCategoryFoodAndDrink";
inline constexpr const char* kLegacyCategoryCelebration = "UIKeyboardEmojiCategoryCelebration";
inline constexpr const char* kLegacyCategoryActivity = "UIKeyboardEmojiCategoryActivity";
inline constexpr const char* kLegacyCategoryTravelAndPlaces = "UIKeyboardEmojiCategoryTravelAndPlaces";
inline constexpr const char* kLegacyCategoryFlags = "UIKeyboardEmojiCategoryFlags";
inline constexpr const char* kLegacyCategoryObjectsAndSymbols = "UIKeyboardEmojiCategoryObjectsAndSymbols";
inline constexpr const char* kLegacyCategoryObjects = "UIKeyboardEmojiCategoryObjects";
inline constexpr const char* kLegacyCategorySymbols = "UIKeyboardEmojiCategorySymbols";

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
