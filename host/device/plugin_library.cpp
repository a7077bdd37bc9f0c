/*
 * Binds the plug-in's four exports when the library is loaded, so that a missing one stops the
 * command before any migration starts.
 */
#include "host/device/plugin_library.h"

#include <dlfcn.h>

#include <memory>

#include "host/common/host_error.h"

namespace kb::host {
namespace {

template <typename Fn>
Fn lookUp(void* handle, const char* name, const std::string& path) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) throw HostError("the plug-in " + path + " does not export " + name);
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a migration.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    // Read once into a variable, since dlerror clears its message when called.
    const char* reason = ::dlerror();
    throw HostError("cannot load the plug-in " + path + ": " + (reason ? reason : "unknown error"));
  }
  try {
    install_ = lookUp<exports::InstallPlatformFn>(handle_, exports::kInstallPlatform, path);
    create_ = lookUp<exports::CreateMigratorFn>(handle_, exports::kCreateMigrator, path);
    destroy_ = lookUp<exports::DestroyMigratorFn>(handle_, exports::kDestroyMigrator, path);
    testEntry_ = lookUp<exports::TestEntryFn>(handle_, exports::kTestEntry, path);
  } catch (...) {
    ::dlclose(handle_);
    throw;
  }
}

bool PluginLibrary::performMigration() const {
  // The plug-in's own export destroys the object, also when performMigration throws; a null object
  // skips it and answers false.
  std::unique_ptr<DataClassMigrator, exports::DestroyMigratorFn> migrator(create_(), destroy_);
  if (!migrator) return false;
  return migrator->performMigration();
}

}  // namespace kb::host
