// The readable names of the run's twelve steps, in the order of the run, as
// the run sequence and the test entry tell the platform which step starts.
#pragma once

namespace kb::steps {

inline constexpr const char* kDomainConsolidation = "domain consolidation";
inline constexpr const char* kFirstSnapshot = "first snapshot";
inline constexpr const char* kPinyinSettings = "Pinyin settings";
inline constexpr const char* kKeyboardListRewrite = "keyboard list rewrite";
inline constexpr const char* kNewLanguageKeyboards = "keyboards for new languages";
inline constexpr const char* kEmojiPreferences = "emoji preferences";
inline constexpr const char* kAutocorrection = "autocorrection";
inline constexpr const char* kChangeReport = "change report";
inline constexpr const char* kPasscodeKeyboards = "passcode keyboards";
inline constexpr const char* kPencilOnlyDrawing = "pencil-only drawing";
inline constexpr const char* kLearningFileRemoval = "learning-file removal";
inline constexpr const char* kCapsLockRomanSwitch = "caps-lock Roman switch";

}  // namespace kb::steps
