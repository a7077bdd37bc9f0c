#include "keyboards/enabled_keyboards.h"
#include "migrator/exports.h"
#include "migrator/override_locale.h"
#include "migrator/platform_access.h"
#include "migrator/step_names.h"

extern "C" void LXKeyboardMigratorTest(const kb::Locale* locale) {
  kb::OverrideLocaleWriter::set(locale);
  kb::startStep(kb::steps::kKeyboardListRewrite);
  kb::KBMigrateEnabledKeyboards();
  kb::OverrideLocaleWriter::set(nullptr);
}
