#include "settings/pinyin_settings.h"

#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/value_move.h"

namespace kb {

namespace {

constexpr const char* kTraditionalPinyin = "zh_Hant-Pinyin";
constexpr const char* kSimplifiedPinyin = "zh_Hans-Pinyin";
constexpr const char* kPinyin = "Pinyin";

// The shared "FuzzyPinyin" becomes true when either keyboard had it on, and
// goes away otherwise.
void reduceFuzzyPinyin(const SharedDomain& domain) {
  PreferenceStore& store = prefs();
  const OptionalValue stored = store.copyValue(kFuzzyPinyinKey, domain.name());
  if (!stored || !stored->isDict()) return;
  const PrefDict& perKeyboard = *stored->asDict();
  const PrefValue* traditional = perKeyboard.find(kTraditionalPinyin);
  const PrefValue* simplified = perKeyboard.find(kSimplifiedPinyin);
  const bool enabled = (traditional && traditional->boolValue()) || (simplified && simplified->boolValue());
  store.setValue(kFuzzyPinyinKey, enabled ? OptionalValue(PrefValue::boolean(true)) : std::nullopt, domain.name());
  store.synchronize(domain.name());
}

// The shared "SpaceConfirmation" becomes false when a Pinyin keyboard has an
// entry and every such entry is off, goes away when one of them is on, and
// takes the generic "Pinyin" entry when neither keyboard has one.
void reduceSpaceConfirmation(const SharedDomain& domain) {
  PreferenceStore& store = prefs();
  const OptionalValue stored = store.copyValue(kSpaceConfirmationKey, domain.name());
  if (!stored || !stored->isDict()) return;
  const PrefDict& perKeyboard = *stored->asDict();
  const PrefValue* traditional = perKeyboard.find(kTraditionalPinyin);
  const PrefValue* simplified = perKeyboard.find(kSimplifiedPinyin);
  if (!traditional && !simplified) {
    const PrefValue* generic = perKeyboard.find(kPinyin);
    if (!generic) return;
    store.setValue(kSpaceConfirmationKey, *generic, domain.name());
  } else if ((traditional && traditional->boolValue()) || (simplified && simplified->boolValue())) {
    store.setValue(kSpaceConfirmationKey, std::nullopt, domain.name());
  } else {
    store.setValue(kSpaceConfirmationKey, PrefValue::boolean(false), domain.name());
  }
  store.synchronize(domain.name());
}

}  // namespace

void KBMigrateFuzzyPinyinForInputMode(const std::string& identifier) {
  PreferenceStore& store = prefs();
  const DomainRef keyboardDomain = store.sharedDomainFor(keyboardSettingsDomain(identifier));
  if (!keyboardDomain) return;
  OptionalValue keyboardValue = store.copyValue(kFuzzyPinyinKey, keyboardDomain);
  if (!keyboardValue) return;
  const DomainRef sharedDomain = store.sharedDomainFor(kInputModeSettingsDomain);
  if (!sharedDomain) return;

  const OptionalValue shared = store.copyValue(kFuzzyPinyinKey, sharedDomain);
  // A shared value of another type is not ours to replace; both values stay.
  if (shared && !shared->isDict()) return;
  PrefValue merged = shared ? deepMutableCopy(*shared, MutabilityOption::MutableContainers) : PrefValue(PrefDict());
  merged.asDict()->set(identifier, std::move(*keyboardValue));

  moveValue(kFuzzyPinyinKey, std::move(merged), keyboardDomain, sharedDomain);
}

void KBMigratePinyinSettings() {
  KBMigrateFuzzyPinyinForInputMode(kTraditionalPinyin);
  KBMigrateFuzzyPinyinForInputMode(kSimplifiedPinyin);
  const DomainRef sharedDomain = prefs().sharedDomainFor(kInputModeSettingsDomain);
  if (!sharedDomain) return;
  reduceFuzzyPinyin(*sharedDomain);
  reduceSpaceConfirmation(*sharedDomain);
}

}  // namespace kb
