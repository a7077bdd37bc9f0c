// The input-mode library of this system, answering from its data file
// (data/input-modes.plist or the file given with --input-modes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interfaces/input_mode_services.h"
#include "platform/interfaces/locale_service.h"
#include "platform/interfaces/preference_store.h"
#include "platform/values/pref_value.h"

namespace kb {

// The content of an input-mode data file.
struct InputModeData {
  // "InputModes": canonical identifier to its properties dictionary.
  PrefDict modes;
  // "DefaultInputModes": locale identifier, language or "*" to an array of
  // identifiers.
  PrefDict defaults;
  // "KeyboardPreferenceKeys": the key names of the keyboard domain.
  std::vector<std::string> keyboardPreferenceKeys;

  // The data file's root value; absent, with `error` saying what is wrong,
  // when it is not of the documented shape. A missing key counts as empty;
  // non-string elements of the arrays are skipped when answering.
  static std::optional<InputModeData> fromPlist(const PrefValue& root, std::string& error);
};

// The input-mode controller, library and keyboard-settings controller over
// one InputModeData. The user's keyboards and the autocorrection setting go
// through `store`; the current locale comes from `locale`. Both are asked
// afresh at every call.
class DataInputModes : public LXInputModeController, public InputModeLibrary, public LXPreferencesController {
 public:
  DataInputModes(InputModeData data, PreferenceStore& store, LocaleService& locale);

  // The string elements of "OrvaneKeyboards" in ".GlobalPreferences" when it
  // is an array; otherwise the default keyboards for the current locale
  // (empty when there are none).
  std::optional<std::vector<std::string>> enabledInputModeIdentifiers() override;
  // The default keyboards of the current locale identifier ("-" read as "_"),
  // else of its language, else of "*"; absent when none of them is listed.
  std::optional<std::vector<std::string>> defaultEnabledInputModesForCurrentLocale() override;
  // True when the normalized identifier is a mode of the data.
  bool identifierIsValidSystemInputMode(const std::string& identifier) override;

  // The base part: the text before the first "@".
  std::string normalizedIdentifier(const std::string& identifier) override;
  // The base part up to the first "_" or "-"; absent when that is empty.
  std::optional<std::string> baseLanguage(const std::string& identifier) override;
  // The base part up to the first "-".
  std::string languageWithRegion(const std::string& identifier) override;
  // The properties of exactly `canonical`, or absent when it is no mode.
  std::optional<PrefDict> inputModeProperties(const std::string& canonical) override;
  // The text up to the first "-" or "_"; absent for an absent or empty
  // language.
  std::optional<std::string> baseLanguageIdentifierFromIdentifier(const std::optional<std::string>& language) override;

  // The keyboard preference keys for "com.orvane.keyboard.preferences";
  // empty for every other domain.
  std::vector<std::string> configuredPreferencesForDomain(const std::string& domain) override;
  // Writes "KeyboardAutocorrection" into "com.orvane.keyboard.preferences"
  // and synchronises that domain; nothing when the domain does not resolve.
  void setAutocorrectionEnabled(bool enabled) override;

 protected:
  InputModeData data_;

 private:
  std::optional<std::vector<std::string>> defaultsFor(const std::string& key) const;

  PreferenceStore& store_;
  LocaleService& locale_;
};

}  // namespace kb
