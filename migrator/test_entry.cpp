#include "migrator/test_entry.h"

#include "keyboards/enabled_keyboards.h"
#include "migrator/exports.h"

extern "C" void LXKeyboardMigratorTest(const kb::Locale* locale) {
  kb::OverrideLocale = locale;
  kb::KBMigrateEnabledKeyboards();
  kb::OverrideLocale = nullptr;
}
