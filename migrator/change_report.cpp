/*
 * Collects the watched settings into one flat dictionary and later compares that snapshot with a
 * fresh one, logging a line for each value that differs. The caller takes the first snapshot
 * before the steps it wants covered and hands it back afterwards. Both entry points return early
 * unless the system is an internal variant, so other systems do no reads for the report.
 */
#include "migrator/change_report.h"

#include <string>

#include "migrator/logger.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/system_facts.h"

namespace kb {

namespace {

// An absent snapshot and an absent key both give an absent value, so a removed setting is logged
// as a change to nothing.
OptionalValue entry(const std::optional<KeyboardSettingsSnapshot>& snapshot, std::string_view key) {
  if (!snapshot) return std::nullopt;
  const PrefValue* value = snapshot->find(key);
  return value ? OptionalValue(*value) : std::nullopt;
}

void logChange(const std::string& key, const OptionalValue& before, const OptionalValue& after) {
  if (deepEqual(before, after)) return;
  KB_LOG("%@ was %@ and has been changed to %@", key, describe(before), describe(after));
}

}  // namespace

std::optional<KeyboardSettingsSnapshot> KBTakeSettingsSnapshot() {
  if (!isInternalVariant()) return std::nullopt;
  PreferenceStore& store = prefs();
  KeyboardSettingsSnapshot snapshot;

  const DomainRef inputModeSettings = store.sharedDomainFor(kInputModeSettingsDomain);
  if (const std::optional<std::vector<std::string>> keys = store.copyKeyList(inputModeSettings)) {
    for (const std::string& key : *keys) {
      if (OptionalValue value = store.copyValue(key, inputModeSettings)) snapshot.set(key, std::move(*value));
    }
  }

  const DomainRef global = store.sharedDomainFor(kGlobalDomain);
  if (OptionalValue keyboards = store.copyValue(kEnabledKeyboardsKey, global)) snapshot.set(kEnabledKeyboardsKey, std::move(*keyboards));
  return snapshot;
}

// Without a first snapshot, every setting that exists now is reported as changed from absent.
void KBReportSettingsChanges(const std::optional<KeyboardSettingsSnapshot>& first) {
  if (!isInternalVariant()) return;
  const std::optional<KeyboardSettingsSnapshot> second = KBTakeSettingsSnapshot();

  // The keys of the first snapshot in its order, then those that only the
  // second one holds, so that the lines come out in a repeatable order.
  if (first) {
    for (const auto& e : *first) logChange(e.key, e.value, entry(second, e.key));
  }
  if (second) {
    for (const auto& e : *second) {
      // Keys in the first snapshot were compared by the loop above; without this test a changed
      // one would be logged twice.
      if (!first || !first->contains(e.key)) logChange(e.key, std::nullopt, e.value);
    }
  }

  const OptionalValue previous = prefs().copyValue(kLastSystemVersionKey, std::string(kMigrationDomain));
  const std::optional<std::string> build = platform().host->currentBuildVersionString();
  KB_LOG("Keyboard migration complete. (%@ to %@)", previous ? previous->description() : std::string("n/a"),
         describe(build ? OptionalValue(*build) : std::nullopt));
}

}  // namespace kb
