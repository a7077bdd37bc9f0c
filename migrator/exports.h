// The functions that the plug-in library exports with C linkage.
#pragma once

#include "platform/interfaces/locale_service.h"
#include "platform/interfaces/log_facility.h"
#include "platform/interfaces/migration_host.h"
#include "platform/interfaces/platform.h"

#define KB_EXPORT __attribute__((visibility("default")))

extern "C" {

// The plug-in's log handle, created on the first call; every call returns the
// same handle.
KB_EXPORT const kb::LogHandle* _KBLogger();

// Runs the enabled keyboard list rewrite alone, with `locale` standing in for
// the current locale's country code. Must not overlap a migration run.
KB_EXPORT void LXKeyboardMigratorTest(const kb::Locale* locale);

KB_EXPORT bool LXKeyboardMigratorIsCurrentDevicePhone();
KB_EXPORT bool LXKeyboardMigratorIsCurrentDevicePad();
KB_EXPORT bool LXKeyboardMigratorIsCurrentDevice12InchPad();

// Installs the platform services that every later call uses; `services` must
// outlive those calls.
KB_EXPORT void KBInstallPlatform(kb::Platform* services);

// Creates the plug-in object, owned by the caller; release it with
// KBDestroyKeyboardMigrator.
KB_EXPORT kb::DataClassMigrator* KBCreateKeyboardMigrator();
KB_EXPORT void KBDestroyKeyboardMigrator(kb::DataClassMigrator* migrator);
}

// The names under which the host looks the exports up.
namespace kb::exports {
inline constexpr const char* kInstallPlatform = "KBInstallPlatform";
inline constexpr const char* kCreateMigrator = "KBCreateKeyboardMigrator";
inline constexpr const char* kDestroyMigrator = "KBDestroyKeyboardMigrator";
inline constexpr const char* kTestEntry = "LXKeyboardMigratorTest";
using InstallPlatformFn = void (*)(kb::Platform*);
using CreateMigratorFn = kb::DataClassMigrator* (*)();
using DestroyMigratorFn = void (*)(kb::DataClassMigrator*);
using TestEntryFn = void (*)(const kb::Locale*);
}  // namespace kb::exports
