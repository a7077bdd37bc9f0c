// The layout of the legacy emoji defaults, the value of kEmojiDefaultsKey
// (migrator/preference_names.h): their entries, and key paths into them.
#pragma once

namespace kb {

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

}  // namespace kb
