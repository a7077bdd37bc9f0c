#include "keyboards/new_language_keyboards.h"

#include <optional>
#include <unordered_set>

#include "migrator/logger.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/system_facts.h"

namespace kb {

namespace {

constexpr const char* kEnableTag = "EnableNewKeyboardsForSystemUpdate";
constexpr const char* kSetTag = "SetEnabledInputModeIdentifiers";

// Languages that gained a keyboard after version 11, and after version 12.
const std::vector<std::string> kNewAfterEleven = {"bn", "mr", "sl", "tl", "ur"};
const std::vector<std::string> kNewAfterTwelve = {"gu", "pa", "te"};

// The stored list as strings; absent when the value is not an array whose
// elements are all strings.
std::optional<std::vector<std::string>> storedIdentifiers(const PrefValue& stored) {
  const PrefValue::Array* array = stored.asArray();
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const PrefValue& element : *array) {
    if (!element.isString()) return std::nullopt;
    out.push_back(*element.asString());
  }
  return out;
}

}  // namespace

void SetEnabledInputModeIdentifiers(const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) return;
  PreferenceStore& store = prefs();
  const DomainRef global = store.sharedDomainFor(kGlobalDomain);
  if (!global) return;
  const OptionalValue stored = store.copyValue(kEnabledKeyboardsKey, global);
  std::optional<std::vector<std::string>> storedList;
  if (stored) {
    storedList = storedIdentifiers(*stored);
    // A value of another type (or a list holding non-identifiers) is kept.
    if (!storedList) return;
    if (*storedList == identifiers) return;
  }
  KB_LOG("%s: { %@ } --> { %@ }", kSetTag, storedList ? joinForLog(*storedList) : std::string("(null)"),
         joinForLog(identifiers));
  store.setValue(kEnabledKeyboardsKey, stringArray(identifiers), global);
  store.setValue(kKeyboardsExpandedKey, PrefValue::boolean(true), global);
  store.synchronize(global);
}

void EnableNewKeyboardsForSystemUpdate() {
  const std::vector<std::string> languages = platform().locale->preferredLanguages();
  const std::vector<std::string> enabled =
      sharedInputModeController().enabledInputModeIdentifiers().value_or(std::vector<std::string>());
  if (languages.size() < 2 || enabled.empty()) return;

  // The languages new since the previous version, in the order of the lists
  // above so that the log shows them reproducibly.
  const int64_t previous = PreviousSystemVersion();
  std::vector<std::string> keyboardsToEnable;
  if (versionUnknownOrAtMost(previous, 11)) {
    keyboardsToEnable.insert(keyboardsToEnable.end(), kNewAfterEleven.begin(), kNewAfterEleven.end());
  }
  if (versionUnknownOrAtMost(previous, 12)) {
    keyboardsToEnable.insert(keyboardsToEnable.end(), kNewAfterTwelve.begin(), kNewAfterTwelve.end());
  }
  const bool logging = !keyboardsToEnable.empty();
  const std::unordered_set<std::string> newLanguages(keyboardsToEnable.begin(), keyboardsToEnable.end());
  if (logging) {
    KB_LOG("%s: preferredLanguages={ %@ }", kEnableTag, joinForLog(languages));
    KB_LOG("%s: keyboardsToEnable={ %@ }", kEnableTag, joinForLog(keyboardsToEnable));
  }

  // The new languages among the preferred ones, each once, in preference order.
  std::vector<std::string> wanted;
  std::unordered_set<std::string> wantedSet;
  for (const std::string& language : languages) {
    const std::optional<std::string> base = baseLanguageIdentifierFromIdentifier(language);
    if (base && newLanguages.count(*base) && wantedSet.insert(*base).second) wanted.push_back(*base);
  }
  if (logging) KB_LOG("%s: 1. filteredKeyboardsToEnable={ %@ }", kEnableTag, joinForLog(wanted));

  // Languages that some enabled keyboard already types need no new keyboard.
  std::unordered_set<std::string> covered;
  for (const std::string& identifier : enabled) {
    if (std::optional<std::string> base = LXInputModeGetBaseLanguage(identifier)) covered.insert(std::move(*base));
  }
  std::vector<std::string> toAdd;
  for (const std::string& code : wanted) {
    if (!covered.count(code)) toAdd.push_back(code);
  }
  if (logging) KB_LOG("%s: 2. filteredKeyboardsToEnable={ %@ }", kEnableTag, joinForLog(toAdd));
  if (toAdd.empty()) return;

  // A new language's keyboard is named by the bare language code.
  std::vector<std::string> updated = enabled;
  updated.insert(updated.end(), toAdd.begin(), toAdd.end());
  SetEnabledInputModeIdentifiers(updated);
}

}  // namespace kb
