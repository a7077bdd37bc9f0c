// The locale service of one device: the user's own language and region
// preferences, as stored in ".GlobalPreferences".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interfaces/locale_service.h"
#include "platform/interfaces/preference_store.h"

namespace kb {

class StoreLocaleService : public LocaleService {
 public:
  // Preferred languages and the current locale from ".GlobalPreferences" of
  // `store`, read afresh at each call; `localeOverride` (the --locale flag)
  // replaces "OrvaneLocale" when given.
  StoreLocaleService(PreferenceStore& store, std::optional<std::string> localeOverride);

  // The string elements of the array "OrvaneLanguages", in order; empty when
  // it is absent, not an array or the domain does not resolve.
  std::vector<std::string> preferredLanguages() override;
  // The override when given, else the string "OrvaneLocale", else absent.
  std::optional<Locale> currentLocale() override;

 private:
  OptionalValue globalValue(const std::string& key);

  PreferenceStore& store_;
  std::optional<std::string> localeOverride_;
};

}  // namespace kb
