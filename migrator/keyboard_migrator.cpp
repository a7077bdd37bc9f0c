/*
 * Runs the migration as one straight sequence of steps, announcing each to the platform's observer
 * before it starts, and exports the C functions through which the host installs services and
 * creates and destroys the plug-in object. The services must be installed before the run, since
 * the steps reach them through the platform accessor.
 */
#include "migrator/keyboard_migrator.h"

#include "cleanup/learning_files.h"
#include "cleanup/pencil_drawing.h"
#include "emoji/emoji_migration.h"
#include "keyboards/enabled_keyboards.h"
#include "keyboards/keyboard_defaults.h"
#include "keyboards/new_language_keyboards.h"
#include "migrator/change_report.h"
#include "migrator/exports.h"
#include "migrator/platform_access.h"
#include "migrator/step_names.h"
#include "settings/autocorrection.h"
#include "settings/pinyin_settings.h"

namespace kb {

// The order matters: the list rewrite comes before the new-language step, which appends to the
// enabled list. No step hands back a result, so the return value says nothing about what was
// changed.
bool KeyboardMigrator::performMigration() {
  startStep(steps::kDomainConsolidation);
  migrateAllPreferencesToNewDomain();
  startStep(steps::kFirstSnapshot);
  std::optional<KeyboardSettingsSnapshot> firstSnapshot = KBTakeSettingsSnapshot();
  startStep(steps::kPinyinSettings);
  KBMigratePinyinSettings();
  startStep(steps::kKeyboardListRewrite);
  KBMigrateEnabledKeyboards();
  startStep(steps::kNewLanguageKeyboards);
  EnableNewKeyboardsForSystemUpdate();
  startStep(steps::kEmojiPreferences);
  KBMigrateEmojiPreferences();
  startStep(steps::kAutocorrection);
  KBEnableAutocorrection();
  startStep(steps::kChangeReport);
  // Changes made by the steps after this one do not appear in the report.
  KBReportSettingsChanges(firstSnapshot);
  firstSnapshot.reset();
  startStep(steps::kPasscodeKeyboards);
  KBSeedPasscodeKeyboards();
  startStep(steps::kPencilOnlyDrawing);
  KBMigratePencilOnlyDrawing();
  startStep(steps::kLearningFileRemoval);
  KBRemoveLegacyLearningFiles();
  startStep(steps::kCapsLockRomanSwitch);
  KBSeedCapsLockRomanSwitch();
  return true;
}

std::string KeyboardMigrator::dataClassName() const { return "KeyboardMigrator"; }

}  // namespace kb

extern "C" void KBInstallPlatform(kb::Platform* services) { kb::installPlatform(services); }

extern "C" kb::DataClassMigrator* KBCreateKeyboardMigrator() { return new kb::KeyboardMigrator(); }

extern "C" void KBDestroyKeyboardMigrator(kb::DataClassMigrator* migrator) { delete migrator; }
