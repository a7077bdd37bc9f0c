// The preference names that are the host's own: what kbmigrate records on a
// device beside the names of the migration host's interface
// (platform/interfaces/migration_host.h).
#pragma once

namespace kb::host {

// In the host's domain kMigrationDomain: the exact build string kbmigrate last
// migrated the device to, beside the version number that "LastSystemVersion"
// keeps.
inline constexpr const char* kMigratedBuildKey = "KBMigrateLastBuildVersion";

// In kMigrationDomain: the learning files and folders that the update
// recorded there still has to remove (paths relative to the device, strings,
// or data where a path is not UTF-8); absent when it has removed them all.
// The update counts as complete only without it.
inline constexpr const char* kPendingRemovalsKey = "KBMigratePendingRemovals";

// The learning-file container, relative to the device: the one folder whose
// entries a run removes.
inline constexpr const char* kLearningContainer = "Library/Mobile Documents/com~orvane~Lexicor";

}  // namespace kb::host
