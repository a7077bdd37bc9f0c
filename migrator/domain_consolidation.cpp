#include "migrator/keyboard_migrator.h"

namespace kb {

void KeyboardMigrator::migrateAllPreferencesToNewDomain() {}

}  // namespace kb
