// The per-keyboard Pinyin settings folded into shared values.
#pragma once

#include <string>

namespace kb {

// Folds the "FuzzyPinyin" settings of both Pinyin keyboards into the shared
// input-mode settings domain, then reduces the shared "FuzzyPinyin" and
// "SpaceConfirmation" dictionaries to one value each.
void KBMigratePinyinSettings();

// Moves "FuzzyPinyin" of the keyboard's own domain into the entry `identifier`
// of the shared "FuzzyPinyin" dictionary. The shared domain is written and
// flushed before the keyboard's value is deleted. Nothing moves when either
// domain is missing or the shared value is not a dictionary.
void KBMigrateFuzzyPinyinForInputMode(const std::string& identifier);

}  // namespace kb
