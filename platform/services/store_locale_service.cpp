/*
 * Answers both locale questions through one lookup in the shared global domain, and turns a
 * missing or wrongly typed value into an empty or absent answer instead of an error.
 */
#include "platform/services/store_locale_service.h"

namespace kb {

StoreLocaleService::StoreLocaleService(PreferenceStore& store, std::optional<std::string> localeOverride)
    : store_(store), localeOverride_(std::move(localeOverride)) {}

OptionalValue StoreLocaleService::globalValue(const std::string& key) {
  return store_.copyValue(key, store_.sharedDomainFor(kGlobalDomain));
}

std::vector<std::string> StoreLocaleService::preferredLanguages() {
  OptionalValue languages = globalValue(kPreferredLanguagesKey);
  if (!languages || !languages->isArray()) return {};
  return stringElements(*languages->asArray());
}

std::optional<Locale> StoreLocaleService::currentLocale() {
  // The override wins before the store is asked, even when it is an empty string.
  if (localeOverride_) return Locale(*localeOverride_);
  OptionalValue locale = globalValue(kLocaleKey);
  if (!locale || !locale->isString()) return std::nullopt;
  return Locale(*locale->asString());
}

}  // namespace kb
