#include "emoji/emoji_normalization.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "emoji/emoji_defaults_paths.h"
#include "emoji/stored_emoji_defaults.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"

namespace kb {

namespace {

constexpr std::string_view kPresentationSelector = "\xEF\xB8\x8F";  // U+FE0F

// U+2639 WHITE FROWNING FACE, U+261D WHITE UP POINTING INDEX, U+270C VICTORY
// HAND and U+270D WRITING HAND: shown as emoji only with the selector.
constexpr std::string_view kFrowningFace = "\xE2\x98\xB9";
constexpr std::string_view kUpPointingIndex = "\xE2\x98\x9D";
constexpr std::string_view kVictoryHand = "\xE2\x9C\x8C";
constexpr std::string_view kWritingHand = "\xE2\x9C\x8D";

// Whether the whole string is one of the three characters that take a skin tone.
bool isSkinToneBase(std::string_view s) { return s == kUpPointingIndex || s == kVictoryHand || s == kWritingHand; }

// Whether the whole string is one of the four characters that gain the selector.
bool takesSelector(std::string_view s) { return s == kFrowningFace || isSkinToneBase(s); }

std::string withSelector(std::string_view s) {
  std::string out(s);
  out += kPresentationSelector;
  return out;
}

std::string transliterated(std::string_view s) {
  std::string copy(s);
  platform().stringTransform->transform(copy, kSoftbankTransliterator, true);
  return copy;
}

// The usage history as the rules make it, or absent when no key changes: the
// entries whose keys stay, in their order, then the moved entries under their
// new keys, in the order of their stored keys. Every stored key that moves is
// gone before any entry is set under a new key, so a moved entry is never lost
// to the removal of a stored key that it happens to land on. The moving keys
// are erased from a copy of the history and the moved entries set after
// them, so that the copy keeps sharing every entry that stays.
std::optional<PrefDict> normalizedUsageHistory(const PrefValue& defaults) {
  const PrefDict* stored = dictionaryAtPath(defaults, kUsageHistoryPath);
  if (!stored) return std::nullopt;
  std::vector<std::pair<std::string, PrefValue>> moved;
  std::vector<std::string> leaving;
  for (const auto& entry : *stored) {
    std::string t = transliterated(entry.key);
    const bool renamed = t != entry.key;
    if (renamed) moved.emplace_back(std::move(t), entry.value);
    const bool selected = takesSelector(entry.key);
    if (selected) moved.emplace_back(withSelector(entry.key), entry.value);
    if (renamed || selected) leaving.push_back(entry.key);
  }
  if (moved.empty()) return std::nullopt;
  PrefDict history = *stored;
  for (const std::string& key : leaving) history.erase(key);
  for (auto& [key, value] : moved) history.set(std::move(key), std::move(value));
  return history;
}

// The recents with every string kept only at its first occurrence and then
// rewritten element by element; absent when that changes nothing. Elements
// that are not strings stay where they are.
std::optional<PrefValue::Array> normalizedRecents(const PrefValue& defaults) {
  const PrefValue::Array* stored = arrayAtPath(defaults, kRecentsPath);
  if (!stored) return std::nullopt;
  PrefValue::Array unique;
  unique.reserve(stored->size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(stored->size());
  for (const PrefValue& element : *stored) {
    const std::string* s = element.asString();
    if (!s || seen.insert(*s).second) unique.push_back(element);
  }
  bool rewritten = false;
  for (PrefValue& element : unique) {
    const std::string* e = element.asString();
    if (!e) continue;
    std::optional<std::string> replacement;
    if (std::string t = transliterated(*e); t != *e) replacement = std::move(t);
    if (takesSelector(*e)) replacement = withSelector(*e);
    if (replacement) {
      element = PrefValue(std::move(*replacement));
      rewritten = true;
    }
  }
  if (!rewritten && unique.size() == stored->size()) return std::nullopt;
  return unique;
}

// The skin-tone preferences with the selector added to each value that equals
// its skin-tone base key; absent when no such key is stored.
std::optional<PrefDict> normalizedSkinTones(const PrefValue& defaults) {
  const PrefDict* stored = dictionaryAtPath(defaults, kSkinTonePreferencesPath);
  if (!stored) return std::nullopt;
  std::optional<PrefDict> working;
  for (const auto& entry : *stored) {
    if (!isSkinToneBase(entry.key)) continue;
    if (!working) working = *stored;
    const std::string* value = entry.value.asString();
    if (value && *value == entry.key) working->set(entry.key, PrefValue(withSelector(*value)));
  }
  return working;
}

// Sets "LastViewedIndexKey" to 0 in every category entry that is a dictionary.
void resetCategoryPositions(PrefValue& defaults) {
  PrefDict* root = defaults.asDict();
  PrefValue* categories = root ? root->find(kCategoryDefaultsKey) : nullptr;
  PrefDict* entries = categories ? categories->asDict() : nullptr;
  if (!entries) return;
  entries->forEachMutable([](const std::string&, PrefValue& entry) {
    if (PrefDict* fields = entry.asDict()) fields->set(kLastViewedIndexKey, PrefValue::integer(0));
  });
}

}  // namespace

void KBNormalizeEmojiDefaults() {
  rewriteStoredEmojiDefaults([](PrefValue& defaults) {
    // Every rule reads the collections as stored; the results are applied only
    // once all of them have been worked out.
    std::optional<PrefDict> history = normalizedUsageHistory(defaults);
    std::optional<PrefValue::Array> recents = normalizedRecents(defaults);
    std::optional<PrefDict> skinTones = normalizedSkinTones(defaults);
    if (history) setValueAtPath(defaults, kUsageHistoryPath, PrefValue(std::move(*history)));
    if (recents) setValueAtPath(defaults, kRecentsPath, PrefValue(std::move(*recents)));
    if (skinTones) setValueAtPath(defaults, kSkinTonePreferencesPath, PrefValue(std::move(*skinTones)));
    resetCategoryPositions(defaults);
  });
}

}  // namespace kb
