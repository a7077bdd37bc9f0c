// The plug-in library, loaded at run time, and its exports.
#pragma once

#include <string>

#include "migrator/exports.h"

namespace kb::host {

// The library stays loaded until the process ends: the plug-in's log handle
// is created once and lives as long as the process.
class PluginLibrary {
 public:
  // Loads the library at `path` and looks up every export the host calls.
  // Throws HostError when it cannot be loaded or lacks one of them.
  explicit PluginLibrary(const std::string& path);
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Installs `services` for every later call; nullptr uninstalls them.
  void installPlatform(Platform* services) const { install_(services); }
  // Creates the plug-in object and calls performMigration once; the answer
  // of performMigration.
  bool performMigration() const;
  // Calls the test entry with `locale`.
  void runTestEntry(const Locale& locale) const { testEntry_(&locale); }

 private:
  void* handle_ = nullptr;
  exports::InstallPlatformFn install_ = nullptr;
  exports::CreateMigratorFn create_ = nullptr;
  exports::DestroyMigratorFn destroy_ = nullptr;
  exports::TestEntryFn testEntry_ = nullptr;
};

}  // namespace kb::host
