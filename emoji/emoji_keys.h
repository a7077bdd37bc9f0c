// Domains and keys of the emoji preferences migration.
#pragma once

namespace kb {

// The domain that records the emoji import and receives the legacy emoji defaults.
inline constexpr const char* kEmojiDomain = "com.orvane.EmojiPreferences";
inline constexpr const char* kKeyboardDomain = "com.orvane.keyboard.preferences";
inline constexpr const char* kGlobalDomain = ".GlobalPreferences";

// In the emoji domain.
inline constexpr const char* kDidMigrateToGLFKey = "DidMigrateToGLF";
inline constexpr const char* kDidDisplaySkinToneHelpKey = "UIKBDidDisplayEmojiSkinToneHelp";
// The legacy emoji defaults, in whichever domain they are on their way through.
inline constexpr const char* kEmojiDefaultsKey = "EmojiDefaultsKey";

// Entries of the legacy emoji defaults.
inline constexpr const char* kCategoryDefaultsKey = "EmojiCategoryDefaultsKey";
inline constexpr const char* kSelectedCategoryKey = "EmojiSelectedCategoryKey";
inline constexpr const char* kLastViewedIndexKey = "LastViewedIndexKey";

// The recents record, and key paths into it.
inline constexpr const char* kRecentsRecordKey = "EmojiRecentsDefaultsKey";
inline constexpr const char* kUsageHistoryPath = "EmojiRecentsDefaultsKey.UsageHistoryKey";
inline constexpr const char* kRecentsPath = "EmojiRecentsDefaultsKey.RecentsKey";
inline constexpr const char* kTypingNamesPath = "EmojiRecentsDefaultsKey.TypingNamesKey";
inline constexpr const char* kSkinTonePreferencesPath = "EmojiRecentsDefaultsKey.UIKeyboardSkinToneBaseKeyPreferences";

// In the global domain.
inline constexpr const char* kEmojiKeyboardHandledKey = "AddingEmojiKeybordHandled";
inline constexpr const char* kEnabledKeyboardsKey = "OrvaneKeyboards";

}  // namespace kb
