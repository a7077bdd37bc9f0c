#include "emoji/emoji_import.h"

#include <array>
#include <string>
#include <utility>

#include "emoji/emoji_defaults_paths.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"

namespace kb {

namespace {

constexpr std::array<const char*, 12> kLegacyCategoryByIndex = {
    kLegacyCategoryRecent,
    kLegacyCategoryPeople,
    kLegacyCategoryNature,
    kLegacyCategoryFoodAndDrink,
    nullptr,
    kLegacyCategoryActivity,
    kLegacyCategoryTravelAndPlaces,
    kLegacyCategoryFlags,
    nullptr,
    nullptr,
    kLegacyCategoryObjects,
    kLegacyCategorySymbols,
};

constexpr std::array<std::pair<const char*, const char*>, 9> kServiceCategoryByLegacyName = {{
    {kLegacyCategoryRecent, GLFEmojiCategoryRecents},
    {kLegacyCategoryPeople, GLFEmojiCategoryPeople},
    {kLegacyCategoryNature, GLFEmojiCategoryNature},
    {kLegacyCategoryFoodAndDrink, GLFEmojiCategoryFoodAndDrink},
    {kLegacyCategoryActivity, GLFEmojiCategoryActivity},
    {kLegacyCategoryTravelAndPlaces, GLFEmojiCategoryTravelAndPlaces},
    {kLegacyCategoryFlags, GLFEmojiCategoryFlags},
    {kLegacyCategoryObjects, GLFEmojiCategoryObjects},
    {kLegacyCategorySymbols, GLFEmojiCategorySymbols},
}};

const PrefValue* entryOf(const PrefDict* dict, std::string_view key) { return dict ? dict->find(key) : nullptr; }

OptionalValue optionalEntry(const PrefDict* dict, std::string_view key) {
  const PrefValue* v = entryOf(dict, key);
  return v ? OptionalValue(*v) : std::nullopt;
}

void importSelectedCategory(GLFEmojiPreferences& service, const PrefDict& defaults) {
  const PrefValue* selected = defaults.find(kSelectedCategoryKey);
  if (!selected || !selected->isNumber()) return;
  const std::optional<std::string_view> category =
      KBServiceEmojiCategoryForLegacyName(KBLegacyEmojiCategoryNameForIndex(selected->integerValue()));
  if (category) service.migrateInPreviouslyUsedCategory(std::string(*category));
}

void importCategoryPositions(GLFEmojiPreferences& service, const PrefDict& defaults) {
  PrefDict positions;
  const PrefValue* categories = defaults.find(kCategoryDefaultsKey);
  if (const PrefDict* entries = categories ? categories->asDict() : nullptr) {
    for (const auto& entry : *entries) {
      const std::optional<std::string_view> category = KBServiceEmojiCategoryForLegacyName(entry.key);
      const PrefValue* position = category ? entryOf(entry.value.asDict(), kLastViewedIndexKey) : nullptr;
      if (position) positions.set(std::string(*category), *position);
    }
  }
  service.migrateInPreviouslyUsedCategoryIndexes(positions);
}

void importRecents(GLFEmojiPreferences& service, const PrefValue& defaults) {
  if (const PrefDict* skinTones = dictionaryAtPath(defaults, kSkinTonePreferencesPath)) {
    service.migrateInSkinTonePreferences(*skinTones);
  }
  const PrefValue::Array* recents = arrayAtPath(defaults, kRecentsPath);
  const PrefDict* history = dictionaryAtPath(defaults, kUsageHistoryPath);
  const PrefDict* typingNames = dictionaryAtPath(defaults, kTypingNamesPath);
  // Every usage passed is the history's value under the same emoji.
  service.expectRecentEmoji((recents ? recents->size() : 0) + (history ? history->size() : 0),
                            history ? *history : PrefDict());
  if (recents) {
    for (const PrefValue& element : *recents) {
      const std::string* emoji = element.asString();
      if (!emoji) continue;
      service.migrateInRecentEmoji(*emoji, optionalEntry(history, *emoji), optionalEntry(typingNames, *emoji));
    }
  }
  if (history) {
    for (const auto& entry : *history) service.migrateInRecentEmoji(entry.key, entry.value, std::nullopt);
  }
}

bool isDictionaryOrAbsent(const PrefValue* value) { return !value || value->isDict(); }

// Whether `defaults` go once imported: each part the import reads has the
// type it expects. Emoji defaults with a part of another type are imported as
// far as they go and then left as stored, so that the odd part is not lost
// with them. A value that is no dictionary holds nothing the import reads and
// goes like any other.
bool importsWhole(const PrefValue& defaults) {
  const PrefDict* root = defaults.asDict();
  if (!root) return true;
  const PrefValue* selected = root->find(kSelectedCategoryKey);
  if (selected && !selected->isNumber()) return false;
  const PrefValue* categories = root->find(kCategoryDefaultsKey);
  if (!isDictionaryOrAbsent(categories)) return false;
  if (categories) {
    for (const auto& entry : *categories->asDict()) {
      if (!entry.value.isDict()) return false;
    }
  }
  if (!isDictionaryOrAbsent(root->find(kRecentsRecordKey))) return false;
  for (const char* path : {kUsageHistoryPath, kTypingNamesPath, kSkinTonePreferencesPath}) {
    if (!isDictionaryOrAbsent(valueAtPath(defaults, path))) return false;
  }
  if (const PrefValue* recents = valueAtPath(defaults, kRecentsPath)) {
    if (!recents->isArray()) return false;
    for (const PrefValue& element : *recents->asArray()) {
      if (!element.isString()) return false;
    }
  }
  return true;
}

// Whether emoji defaults are still held in the global or the keyboard domain:
// a domain on their way to the emoji domain did not resolve in this run.
bool emojiDefaultsStillOnTheirWay(PreferenceStore& store) {
  for (const char* name : {kGlobalDomain, kKeyboardDomain}) {
    if (store.copyValue(kEmojiDefaultsKey, store.sharedDomainFor(name))) return true;
  }
  return false;
}

// Passes everything the emoji domain holds to `service`.
void importInto(GLFEmojiPreferences& service, PreferenceStore& store, const DomainRef& emoji) {
  if (boolValue(store.copyValue(kDidDisplaySkinToneHelpKey, emoji))) service.migrateInDidDisplaySkinToneHelp(true);
  OptionalValue defaults = store.copyValue(kEmojiDefaultsKey, emoji);
  const PrefDict* root = defaults ? defaults->asDict() : nullptr;
  if (!root) return;
  importSelectedCategory(service, *root);
  importCategoryPositions(service, *root);
  importRecents(service, *defaults);
}

}  // namespace

std::optional<std::string_view> KBLegacyEmojiCategoryNameForIndex(int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= kLegacyCategoryByIndex.size()) return std::nullopt;
  const char* name = kLegacyCategoryByIndex[static_cast<size_t>(index)];
  return name ? std::optional<std::string_view>(name) : std::nullopt;
}

std::optional<std::string_view> KBServiceEmojiCategoryForLegacyName(std::optional<std::string_view> name) {
  if (!name) return std::nullopt;
  for (const auto& [legacy, service] : kServiceCategoryByLegacyName) {
    if (*name == legacy) return service;
  }
  return std::nullopt;
}

void KBImportEmojiDefaults() {
  PreferenceStore& store = prefs();
  DomainRef emoji = store.sharedDomainFor(kEmojiDomain);
  if (emoji && boolValue(store.copyValue(kDidMigrateToGLFKey, emoji))) return;

  std::unique_ptr<GLFEmojiPreferences> service = platform().emojiService->create();
  service->readEmojiDefaults();
  if (emoji) importInto(*service, store, emoji);
  const bool stored = service->writeEmojiDefaults();
  service.reset();

  // The emoji domain is marked and cleared only once the service holds what
  // it carried and no emoji defaults wait elsewhere; otherwise a later run
  // takes the legacy path again and imports them.
  if (!emoji || !stored || emojiDefaultsStillOnTheirWay(store)) return;
  const OptionalValue defaults = store.copyValue(kEmojiDefaultsKey, emoji);
  store.synchronize(emoji);
  store.setValue(kDidMigrateToGLFKey, PrefValue::boolean(true), emoji);
  if (!defaults || importsWhole(*defaults)) store.setValue(kEmojiDefaultsKey, std::nullopt, emoji);
  store.setValue(kDidDisplaySkinToneHelpKey, std::nullopt, emoji);
  store.synchronize(emoji);
}

}  // namespace kb
