// The preference names that are the host's own: what kbmigrate records on a
// device beside the names of the migration host's interface
// (platform/interfaces/migration_host.h).
#pragma once

namespace kb::host {

// In the host's domain kMigrationDomain: the exact build string kbmigrate last
// migrated the device to, beside the version number that "LastSystemVersion"
// keeps.
inline constexpr const char* kMigratedBuildKey = "KBMigrateLastBuildVersion";

}  // namespace kb::host
