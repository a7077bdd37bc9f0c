#include <string>

#include "migrator/keyboard_migrator.h"
#include "migrator/logger.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/value_move.h"

namespace kb {

// Every key that the keyboard-settings controller lists for the keyboard
// domain leaves the general settings domain. A value already in the keyboard
// domain wins; otherwise the old value is written there and flushed before it
// is deleted from the old domain, so a crash in between never loses it. With
// either domain missing nothing is touched: deleting from the old domain
// without a place to copy to would lose the setting.
void KeyboardMigrator::migrateAllPreferencesToNewDomain() {
  KB_LOG("Migrating all keyboard preferences to new domain");
  PreferenceStore& store = prefs();
  const DomainRef oldDomain = store.sharedDomainFor(kGeneralSettingsDomain);
  const DomainRef newDomain = store.sharedDomainFor(kKeyboardDomain);
  if (oldDomain && newDomain) {
    for (const std::string& key : sharedPreferencesController().configuredPreferencesForDomain(kKeyboardDomain)) {
      OptionalValue oldValue = store.copyValue(key, oldDomain);
      const OptionalValue newValue = store.copyValue(key, newDomain);
      if (!oldValue) continue;
      moveValue(key, newValue ? std::nullopt : std::move(oldValue), oldDomain, newDomain, SourceFlush::ByCaller);
    }
    store.synchronize(oldDomain);
  }
  KB_LOG("Migrated all keyboard preferences to new domain");
}

}  // namespace kb
