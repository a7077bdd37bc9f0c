// A device directory that exercises every migration step, and the checks
// that a run, interrupted anywhere, loses none of its values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/values/pref_value.h"

namespace kb::reliability {

// The names that appear in the rich device.
inline constexpr const char* kGlobalDomain = ".GlobalPreferences";
inline constexpr const char* kOldKeyboardDomain = "com.orvane.Preferences";
inline constexpr const char* kKeyboardDomain = "com.orvane.keyboard.preferences";
inline constexpr const char* kInputModeDomain = "com.orvane.InputModePreferences";
inline constexpr const char* kEmojiDomain = "com.orvane.EmojiPreferences";
inline constexpr const char* kEmojiServiceDomain = "com.orvane.EmojiService";
inline constexpr const char* kMigrationDomain = "com.orvane.migration";
inline constexpr const char* kTraditionalPinyin = "zh_Hant-Pinyin";
inline constexpr const char* kSimplifiedPinyin = "zh_Hans-Pinyin";
inline constexpr const char* kLexicor = "Library/Mobile Documents/com~orvane~Lexicor";

// "KeyboardPreferenceKeys" of the bundled input-mode data.
std::vector<std::string> keyboardPreferenceKeys();

// The legacy emoji defaults stored in the rich device's global domain.
PrefValue richEmojiDefaults();

// Writes the rich device into the folder `device` (created): keyboard
// settings still in the old domain (one of them also in the new one), both
// per-keyboard Pinyin domains, legacy emoji defaults in the global domain,
// a stored keyboard list, previous version 12, and learning files among the
// user's own files. Domain files are written in both forms.
void writeRichDevice(const std::string& device);

// The arguments of a migration of the rich device.
std::vector<std::string> richRunArguments(const std::string& device);

// Every way in which `device`, a copy of the rich device after a run that
// may have been killed at any instant, has lost or damaged a value: one line
// each, empty when there is none.
std::vector<std::string> lostValues(const std::string& device);

// The further ways in which `device` differs from a completed migration,
// whose update to build 13 is recorded.
std::vector<std::string> unfinishedWork(const std::string& device);

// The build that the record of the update in `device` names, if any.
std::optional<std::string> recordedBuild(const std::string& device);

// The "status" of the record in the JSON report of a run.
std::string recordStatus(const std::string& jsonReport);

}  // namespace kb::reliability
