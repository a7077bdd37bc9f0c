/*
 * Compares the user's first language and enabled keyboards with a small table of standard sets and
 * switches autocorrection on at a match. Two version checks come first and end the run early, so
 * languages and keyboards are read only on the one update that matters. The setting is not turned
 * off here.
 */
#include "settings/autocorrection.h"

#include <optional>
#include <string>
#include <vector>

#include "migrator/platform_access.h"
#include "migrator/system_facts.h"

namespace kb {

namespace {

struct StandardKeyboards {
  const char* baseLanguage;
  std::vector<std::string> languagesWithRegion;
};

const StandardKeyboards kStandardKeyboards[] = {
    {"ru", {"ru_RU", "en_US", "emoji"}},
    {"tr", {"tr_TR", "emoji"}},
};

}  // namespace

void KBEnableAutocorrection() {
  // Both facts are read on every run, the previous version first.
  const bool fromTwelveOrEarlier = versionUnknownOrAtMost(PreviousSystemVersion(), 12);
  const bool toThirteen = CurrentBuildVersion() == 13;
  if (!fromTwelveOrEarlier || !toThirteen) return;

  const std::vector<std::string> languages = platform().locale->preferredLanguages();
  const std::optional<std::string> firstLanguage =
      languages.empty() ? std::nullopt : std::optional<std::string>(languages.front());
  const std::optional<std::string> baseLanguage = baseLanguageIdentifierFromIdentifier(firstLanguage);

  std::vector<std::string> keyboardLanguages;
  for (const std::string& identifier : sharedInputModeController().enabledInputModeIdentifiers().value_or(
           std::vector<std::string>())) {
    keyboardLanguages.push_back(LXInputModeGetLanguageWithRegion(identifier));
  }

  for (const StandardKeyboards& row : kStandardKeyboards) {
    // An absent base language equals no row, so an empty language list changes nothing. The
    // vectors must agree in length and order: "emoji" before "tr_TR" does not match.
    if (baseLanguage == row.baseLanguage && keyboardLanguages == row.languagesWithRegion) {
      sharedPreferencesController().setAutocorrectionEnabled(true);
    }
  }
}

}  // namespace kb
