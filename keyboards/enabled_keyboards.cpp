#include "keyboards/enabled_keyboards.h"

#include <optional>
#include <string>
#include <vector>

#include "keyboards/english_collapses.h"
#include "keyboards/identifier_components.h"
#include "keyboards/keyboard_rewrite_rules.h"
#include "migrator/exports.h"
#include "migrator/override_locale.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/system_facts.h"

namespace kb {

namespace {

constexpr const char* kSuchengEntry = "zh_Hant-Cangjie";

// The version thresholds: each gate holds while the previous version is
// unknown or strictly below its number.
constexpr uint64_t kJapaneseTabletBelow = 12;
constexpr uint64_t kHindiBelow = 13;
constexpr uint64_t kRomajiBelow = 15;
constexpr uint64_t kUnitedStatesEnglishBelow = 16;
constexpr uint64_t kCantoneseBelow = 17;
constexpr uint64_t kVietnameseBelow = 19;

// What is known before the stored list is looked at.
struct DeviceConditions {
  bool phone = false;
  bool tablet = false;
  bool largeTablet = false;
  bool japaneseTablet = false;
  int64_t previousVersion = VersionUnknown;
};

// Whether the first element of the preferred languages is the string "ja";
// a value that is not an array has no first element.
bool firstPreferredLanguageIsJapanese(const DomainRef& global) {
  const OptionalValue languages = prefs().copyValue(kPreferredLanguagesKey, global);
  const PrefValue::Array* list = languages ? languages->asArray() : nullptr;
  if (!list || list->empty()) return false;
  const std::string* first = list->front().asString();
  return first && *first == "ja";
}

DeviceConditions readDeviceConditions(const DomainRef& global) {
  DeviceConditions facts;
  const bool firstLanguageJapanese = firstPreferredLanguageIsJapanese(global);
  const int32_t deviceClass = currentDeviceClass();
  facts.phone = deviceClass == kPhoneDeviceClass;
  facts.tablet = deviceClass == kTabletDeviceClass;
  facts.largeTablet = LXKeyboardMigratorIsCurrentDevice12InchPad();
  facts.previousVersion = PreviousSystemVersion();
  facts.japaneseTablet =
      facts.tablet && versionUnknownOrBelow(facts.previousVersion, kJapaneseTabletBelow) && firstLanguageJapanese;
  return facts;
}

// A Japanese tablet without a stored list starts from the default keyboards,
// with the Kana keyboard given its layout. Nothing is written unless the
// defaults include the Kana keyboard.
void seedJapaneseTabletKeyboards(const DomainRef& global, const DeviceConditions& facts) {
  if (!facts.japaneseTablet) return;
  const std::vector<std::string> defaults =
      sharedInputModeController().defaultEnabledInputModesForCurrentLocale().value_or(std::vector<std::string>{});
  PrefValue::Array seeded;
  seeded.reserve(defaults.size());
  bool hasKana = false;
  for (const std::string& identifier : defaults) {
    if (identifier == "ja_JP-Kana") {
      hasKana = true;
      seeded.emplace_back(std::string(kKanaKeyboardWithLayout));
    } else {
      seeded.emplace_back(identifier);
    }
  }
  if (!hasKana) return;
  prefs().setValue(kEnabledKeyboardsKey, PrefValue(std::move(seeded)), global);
  prefs().setValue(kKeyboardsExpandedKey, PrefValue::boolean(true), global);
  prefs().synchronize(global);
}

// Reads the user's Sucheng choice and deletes it, so that it is used once. A
// stored value that is not a dictionary is no choice and is left as stored.
// The domain is not synchronised here.
bool consumeSuchengFlag() {
  const DomainRef inputModes = prefs().sharedDomainFor(kInputModeSettingsDomain);
  if (!inputModes) return false;
  const OptionalValue stored = prefs().copyValue(kSuchengKey, inputModes);
  if (!stored) return false;
  const PrefDict* choices = stored->asDict();
  if (!choices) return false;
  const PrefValue* cangjie = choices->find(kSuchengEntry);
  const bool flag = cangjie && cangjie->boolValue();
  prefs().setValue(kSuchengKey, std::nullopt, inputModes);
  return flag;
}

// The country code of the test entry's locale when it set one, else of the
// current locale.
std::optional<std::string> countryCode() {
  if (const Locale* substitute = overrideLocale()) return substitute->countryCode();
  const std::optional<Locale> current = platform().locale->currentLocale();
  return current ? current->countryCode() : std::nullopt;
}

PrefValue::Array rewriteStoredList(const PrefValue::Array& stored, const DeviceConditions& facts) {
  const bool suchengFlag = consumeSuchengFlag();
  const std::optional<std::string> country = countryCode();
  const bool inJapan = country == "JP";
  const bool inHongKongOrMacao = country == "HK" || country == "MO";
  const int64_t previous = facts.previousVersion;

  RewriteConditions when;
  when.tablet = facts.tablet;
  when.japaneseTablet = facts.japaneseTablet;
  when.suchengFlag = suchengFlag;
  when.hindiGate = versionUnknownOrBelow(previous, kHindiBelow);
  when.cantoneseGate = inHongKongOrMacao && versionUnknownOrBelow(previous, kCantoneseBelow);
  when.vietnameseGate = versionUnknownOrBelow(previous, kVietnameseBelow);
  const bool romajiGate = facts.tablet && !facts.largeTablet && versionUnknownOrBelow(previous, kRomajiBelow);
  const bool unitedStatesEnglishGate =
      facts.phone && inJapan && versionUnknownOrBelow(previous, kUnitedStatesEnglishBelow);

  RewrittenList rewritten;
  rewritten.identifiers.reserve(stored.size());
  for (const PrefValue& element : stored) {
    if (const std::string* identifier = element.asString()) {
      appendRewritten(*identifier, when, rewritten);
    } else {
      rewritten.identifiers.push_back(element);
    }
  }

  if (romajiGate && rewritten.hasRomajiKeyboard) {
    collapseEnglishForRomaji(rewritten.identifiers, inJapan);
  } else if (unitedStatesEnglishGate) {
    collapseUnitedStatesEnglish(rewritten.identifiers);
  }
  return std::move(rewritten.identifiers);
}

}  // namespace

void KBMigrateEnabledKeyboards() {
  const DomainRef global = prefs().sharedDomainFor(kGlobalDomain);
  if (!global) return;
  const DeviceConditions facts = readDeviceConditions(global);

  const OptionalValue stored = prefs().copyValue(kEnabledKeyboardsKey, global);
  if (!stored) {
    seedJapaneseTabletKeyboards(global, facts);
    return;
  }
  const PrefValue::Array* storedList = stored->asArray();
  if (!storedList) return;

  prefs().setValue(kEnabledKeyboardsKey, PrefValue(rewriteStoredList(*storedList, facts)), global);
  prefs().synchronize(global);
}

}  // namespace kb
