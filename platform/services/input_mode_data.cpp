/*
 * Checks a parsed input-mode property list, copies it into an InputModeData, and answers
 * input-mode queries from that copy, the preference store and the current locale. Loading stops at
 * the first malformed entry, so a caller gets either a complete result or an error text. Enabled
 * modes come from the store when it has an array, and otherwise from the defaults for the locale.
 * The identifier methods work on text alone and differ in where they cut it.
 */
#include "platform/services/input_mode_data.h"

#include <algorithm>

namespace kb {

namespace {

constexpr const char* kModesKey = "InputModes";
constexpr const char* kDefaultsKey = "DefaultInputModes";
constexpr const char* kPreferenceKeysKey = "KeyboardPreferenceKeys";
// Key of the default list used when neither the full locale identifier nor its language has one.
constexpr const char* kAnyLocale = "*";

// The base part of an identifier: the text before the first "@".
std::string normalized(const std::string& identifier) { return identifier.substr(0, identifier.find('@')); }

// Checks one mode's properties; empty when they are well formed.
std::string propertiesError(std::string_view key, const PrefValue& properties) {
  const std::string mode(key);
  const PrefDict* dict = properties.asDict();
  // The error names the mode, so the bad entry can be found in the data.
  if (dict == nullptr) return "\"InputModes\" entry \"" + mode + "\" is not a dictionary";
  // Both properties are optional: an absent one passes, and other keys in the dictionary are not
  // checked.
  const PrefValue* ascii = dict->find(LXInputModePropertiesDefaultLayoutIsASCIICapableKey);
  if (ascii != nullptr && !ascii->isBoolean()) {
    return "\"" + std::string(LXInputModePropertiesDefaultLayoutIsASCIICapableKey) + "\" of \"" + mode +
           "\" is not a boolean";
  }
  const PrefValue* toggle = dict->find(LXInputModePropertiesSupportsASCIIToggleKeyKey);
  if (toggle != nullptr && !toggle->isBoolean() && !toggle->isNumber() && !toggle->isString()) {
    return "\"" + std::string(LXInputModePropertiesSupportsASCIIToggleKeyKey) + "\" of \"" + mode +
           "\" is not a boolean, number or string";
  }
  return {};
}

}  // namespace

// Each of the three top-level keys may be missing, which leaves its part of the result empty. The
// error text is written only on failure.
std::optional<InputModeData> InputModeData::fromPlist(const PrefValue& root, std::string& error) {
  const PrefDict* dict = root.asDict();
  if (dict == nullptr) {
    error = "the input-mode data is not a dictionary";
    return std::nullopt;
  }
  InputModeData data;
  if (const PrefValue* modes = dict->find(kModesKey)) {
    if (!modes->isDict()) {
      error = "\"InputModes\" is not a dictionary";
      return std::nullopt;
    }
    for (const auto& entry : *modes->asDict()) {
      std::string problem = propertiesError(entry.key, entry.value);
      if (!problem.empty()) {
        error = problem;
        return std::nullopt;
      }
    }
    // Copied after every entry has passed, so later lookups can count on each mode being a
    // dictionary.
    data.modes = *modes->asDict();
  }
  if (const PrefValue* defaults = dict->find(kDefaultsKey)) {
    if (!defaults->isDict()) {
      error = "\"DefaultInputModes\" is not a dictionary";
      return std::nullopt;
    }
    for (const auto& entry : *defaults->asDict()) {
      // Only the array type is checked here, not the type of its elements.
      if (!entry.value.isArray()) {
        error = "\"DefaultInputModes\" entry \"" + entry.key + "\" is not an array";
        return std::nullopt;
      }
    }
    data.defaults = *defaults->asDict();
  }
  if (const PrefValue* keys = dict->find(kPreferenceKeysKey)) {
    if (!keys->isArray()) {
      error = "\"KeyboardPreferenceKeys\" is not an array";
      return std::nullopt;
    }
    data.keyboardPreferenceKeys = stringElements(*keys->asArray());
  }
  return data;
}

DataInputModes::DataInputModes(InputModeData data, PreferenceStore& store, LocaleService& locale)
    : data_(std::move(data)), store_(store), locale_(locale) {}

std::optional<std::vector<std::string>> DataInputModes::enabledInputModeIdentifiers() {
  OptionalValue stored = store_.copyValue(kEnabledKeyboardsKey, store_.sharedDomainFor(kGlobalDomain));
  // A stored empty array counts as a choice and is returned as it is; an absent value or one of
  // another type leads to the defaults. The result is therefore never nullopt.
  if (stored && stored->isArray()) return stringElements(*stored->asArray());
  return defaultEnabledInputModesForCurrentLocale().value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> DataInputModes::defaultsFor(const std::string& key) const {
  const PrefValue* listed = data_.defaults.find(key);
  // The constructor takes any InputModeData, including one not built by fromPlist, so the type is
  // tested again.
  if (listed == nullptr || !listed->isArray()) return std::nullopt;
  return stringElements(*listed->asArray());
}

std::optional<std::vector<std::string>> DataInputModes::defaultEnabledInputModesForCurrentLocale() {
  std::optional<Locale> locale = locale_.currentLocale();
  if (locale) {
    std::string identifier = locale->identifier();
    // Keys of the defaults must use underscores to be found: "pt-BR" is looked up as "pt_BR".
    std::replace(identifier.begin(), identifier.end(), '-', '_');
    if (auto found = defaultsFor(identifier)) return found;
    // Cuts at the first underscore, so "zh_Hant_TW" falls back straight to "zh" and "zh_Hant" is
    // not tried.
    if (auto found = defaultsFor(identifier.substr(0, identifier.find('_')))) return found;
  }
  return defaultsFor(kAnyLocale);
}

bool DataInputModes::identifierIsValidSystemInputMode(const std::string& identifier) {
  // Text from "@" on is ignored, so "en_US@x" is valid when "en_US" is a known mode.
  return data_.modes.contains(normalized(identifier));
}

std::string DataInputModes::normalizedIdentifier(const std::string& identifier) { return normalized(identifier); }

std::optional<std::string> DataInputModes::baseLanguage(const std::string& identifier) {
  const std::string base = normalized(identifier);
  // Cuts at whichever separator comes first: "en_US@x" gives "en". An identifier that starts with
  // "@", "_" or "-" leaves nothing and gives nullopt.
  std::string language = base.substr(0, base.find_first_of("_-"));
  if (language.empty()) return std::nullopt;
  return language;
}

std::string DataInputModes::languageWithRegion(const std::string& identifier) {
  const std::string base = normalized(identifier);
  // Only a hyphen ends the result, so the underscore part stays: "en_US-x@y" gives "en_US", while
  // "en-US" gives "en".
  return base.substr(0, base.find('-'));
}

std::optional<PrefDict> DataInputModes::inputModeProperties(const std::string& canonical) {
  // The name is looked up as given; a caller holding an identifier with an "@" part must normalize
  // it first.
  const PrefValue* properties = data_.modes.find(canonical);
  if (properties == nullptr || !properties->isDict()) return std::nullopt;
  return *properties->asDict();
}

std::optional<std::string> DataInputModes::baseLanguageIdentifierFromIdentifier(
    const std::optional<std::string>& language) {
  if (!language || language->empty()) return std::nullopt;
  // Unlike baseLanguage, this does not remove an "@" part: "en@x" comes back whole, and "_US"
  // gives an empty string rather than nullopt.
  return language->substr(0, language->find_first_of("-_"));
}

std::vector<std::string> DataInputModes::configuredPreferencesForDomain(const std::string& domain) {
  if (domain != kKeyboardDomain) return {};
  return data_.keyboardPreferenceKeys;
}

void DataInputModes::setAutocorrectionEnabled(bool enabled) {
  DomainRef domain = store_.sharedDomainFor(kKeyboardDomain);
  // When the domain does not resolve, the setting is dropped without a report to the caller.
  if (!domain) return;
  store_.setValue(kAutocorrectionKey, PrefValue::boolean(enabled), domain);
  store_.synchronize(domain);
}

}  // namespace kb
