// The input-mode library and its controllers.
//
// An identifier is a base part, optionally followed by "@" and components
// ("ja_JP-Kana@sw=Kana"). Every call is synchronous.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/values/pref_value.h"

namespace kb {

// The user's enabled keyboards, a key of the global domain (kGlobalDomain)
// that the input-mode controller answers from.
inline constexpr const char* kEnabledKeyboardsKey = "OrvaneKeyboards";
// The keyboard's own preference domain, and its autocorrection setting, which
// the keyboard-settings controller lists and writes.
inline constexpr const char* kKeyboardDomain = "com.orvane.keyboard.preferences";
inline constexpr const char* kAutocorrectionKey = "KeyboardAutocorrection";

// The input-mode controller: the user's keyboards and the system's offer.
class LXInputModeController {
 public:
  virtual ~LXInputModeController() = default;
  // The user's enabled keyboards in order, or absent when there are none.
  virtual std::optional<std::vector<std::string>> enabledInputModeIdentifiers() = 0;
  // The keyboards enabled by default for the current locale, in order, or
  // absent when the system has none for it.
  virtual std::optional<std::vector<std::string>> defaultEnabledInputModesForCurrentLocale() = 0;
  // True when the system offers the input mode `identifier`.
  virtual bool identifierIsValidSystemInputMode(const std::string& identifier) = 0;
};

// The input-mode library's functions on identifiers and languages.
class InputModeLibrary {
 public:
  virtual ~InputModeLibrary() = default;
  // The canonical form of a valid identifier.
  virtual std::string normalizedIdentifier(const std::string& identifier) = 0;
  // The bare language code ("en" for "en_JP@sw=QWERTY-JIS"), or absent.
  virtual std::optional<std::string> baseLanguage(const std::string& identifier) = 0;
  // Language and region ("en_JP"), or the language alone when it has none.
  virtual std::string languageWithRegion(const std::string& identifier) = 0;
  // The properties of a canonical identifier, or absent.
  virtual std::optional<PrefDict> inputModeProperties(const std::string& canonical) = 0;
  // The base language code of a preferred language; absent for an absent or
  // empty language.
  virtual std::optional<std::string> baseLanguageIdentifierFromIdentifier(const std::optional<std::string>& language) = 0;
};

// The property keys of an input mode.
inline constexpr const char* LXInputModePropertiesDefaultLayoutIsASCIICapableKey = "DefaultLayoutIsASCIICapable";
inline constexpr const char* LXInputModePropertiesSupportsASCIIToggleKeyKey = "SupportsASCIIToggleKey";

// The keyboard-settings controller.
class LXPreferencesController {
 public:
  virtual ~LXPreferencesController() = default;
  // The preference key names that belong to `domain`, in order.
  virtual std::vector<std::string> configuredPreferencesForDomain(const std::string& domain) = 0;
  // Stores the user's autocorrection setting.
  virtual void setAutocorrectionEnabled(bool enabled) = 0;
};

}  // namespace kb
