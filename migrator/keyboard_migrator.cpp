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
#include "settings/autocorrection.h"
#include "settings/pinyin_settings.h"

namespace kb {

bool KeyboardMigrator::performMigration() {
  migrateAllPreferencesToNewDomain();
  std::optional<KeyboardSettingsSnapshot> firstSnapshot = KBTakeSettingsSnapshot();
  KBMigratePinyinSettings();
  KBMigrateEnabledKeyboards();
  EnableNewKeyboardsForSystemUpdate();
  KBMigrateEmojiPreferences();
  KBEnableAutocorrection();
  KBReportSettingsChanges(firstSnapshot);
  firstSnapshot.reset();
  KBSeedPasscodeKeyboards();
  KBMigratePencilOnlyDrawing();
  KBRemoveLegacyLearningFiles();
  KBSeedCapsLockRomanSwitch();
  return true;
}

std::string KeyboardMigrator::dataClassName() const { return "KeyboardMigrator"; }

}  // namespace kb

extern "C" void KBInstallPlatform(kb::Platform* services) { kb::installPlatform(services); }

extern "C" kb::DataClassMigrator* KBCreateKeyboardMigrator() { return new kb::KeyboardMigrator(); }

extern "C" void KBDestroyKeyboardMigrator(kb::DataClassMigrator* migrator) { delete migrator; }
