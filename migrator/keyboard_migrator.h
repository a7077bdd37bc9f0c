// The plug-in object that the migration host creates after a system update.
#pragma once

#include <string>

#include "platform/interfaces/migration_host.h"

namespace kb {

class KeyboardMigrator : public DataClassMigrator {
 public:
  // Moves every keyboard setting still in the general settings domain into
  // the keyboard's own domain.
  void migrateAllPreferencesToNewDomain();
  // Runs the migration steps in their fixed order; true in every case.
  bool performMigration() override;
  // "KeyboardMigrator".
  std::string dataClassName() const override;
};

}  // namespace kb
