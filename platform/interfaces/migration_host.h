// What the data-migration host offers a plug-in.
#pragma once

#include <optional>
#include <string>

namespace kb {

// The host's own domain, where it records the update it migrated the device
// to.
inline constexpr const char* kMigrationDomain = "com.orvane.migration";
// The version the device was last migrated to: its integerValue is the
// previous system version the plug-in's gates read. The plug-in never
// writes it.
inline constexpr const char* kLastSystemVersionKey = "LastSystemVersion";

// The base class of every plug-in object that the host creates.
class DataClassMigrator {
 public:
  virtual ~DataClassMigrator() = default;
  // Runs the plug-in's migration once; the host calls it on one thread.
  virtual bool performMigration() = 0;
  // The name of the plug-in's data class.
  virtual std::string dataClassName() const = 0;
};

class MigrationHost {
 public:
  virtual ~MigrationHost() = default;
  // The build version string of the system now installed, or absent when
  // the host does not know it.
  virtual std::optional<std::string> currentBuildVersionString() = 0;
};

}  // namespace kb
