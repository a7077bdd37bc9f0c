/*
 * Runs the migration on a scratch copy of the bundled phone-japan device, so that the example
 * itself stays as it is. The inputs are read and the plug-in is loaded before the scratch folder
 * is made.
 */
#include "host/demo.h"

#include <iostream>

#include "host/device_inputs.h"
#include "host/migration_run.h"
#include "host/resource_paths.h"
#include "host/scratch_copy.h"

namespace kb::host {

void runDemo(const std::string& plugin, std::ostream& out) {
  const std::string example = resourceFolder("examples") + "/phone-japan";
  MigrationInputs inputs{loadDevicePlist(checkDeviceDirectory(example)), {},
                         loadInputModeData(bundledInputModesPath())};
  const PluginLibrary library(plugin);

  ScratchFolder scratch("kbmigrate-demo");
  const std::string device = scratch.path() + "/phone-japan";
  copyTree(example, device);

  out << "kbmigrate demo: a phone in Japan, updated from version 12 to build 13,\n"
         "preferred languages Japanese and Gujarati, keyboards Japanese (Kana flick) and English (US).\n"
         "Migrating a copy of " << example << "\n\n"
         "Log (stderr):\n";
  // The log goes to stderr, so the heading must leave `out` first to appear above it.
  out.flush();
  const RunReport report = migrateDevice(device, std::move(inputs), std::nullopt, library, std::nullopt);
  std::cerr.flush();
  out << "\nReport:\n";
  printReport(report, false, out);
  // Reached only once the migration and the report have succeeded; an exception skips it.
  scratch.keep();
  out << "\nThe migrated copy is kept in " << device << "\n"
      << "Look at it with, for example:\n"
      << "  kbmigrate prefs read " << device << " .GlobalPreferences OrvaneKeyboards\n";
}

}  // namespace kb::host
