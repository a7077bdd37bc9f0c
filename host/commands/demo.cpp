#include "host/commands/demo.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "host/device/device_inputs.h"
#include "host/device/migration_run.h"
#include "host/common/resource_paths.h"
#include "host/device/scratch_copy.h"
#include "platform/interfaces/input_mode_services.h"
#include "platform/interfaces/preference_store.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

namespace fs = std::filesystem;

// How the user runs this program where they are: "kbmigrate" when the
// kbmigrate that PATH finds first is this program, else its path.
std::string commandName() {
  const std::string program = programPath();
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "kbmigrate";
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    std::error_code error;
    if (fs::equivalent(candidate, program, error)) return "kbmigrate";
    break;
  }
  return shellWord(program);
}

}  // namespace

void runDemo(const std::string& plugin, std::ostream& out) {
  const std::string example = resourceFolder("examples") + "/phone-japan";
  WarningLog warnings(&std::cerr);
  const DeviceFolder source = openDeviceDirectory(example);
  MigrationInputs inputs{loadDevicePlist(source, warnings), {}, loadInputModeData(bundledInputModesPath())};
  const PluginLibrary library(plugin);

  ScratchFolder scratch("kbmigrate-demo");
  const std::string device = scratch.path() + "/phone-japan";
  copyDevice(source.fd.get(), example, scratch, "phone-japan", CopyScope::Whole);

  out << "kbmigrate demo: a phone in Japan, updated from version 12 to build 13,\n"
         "preferred languages Japanese and Gujarati, keyboards Japanese (Kana flick) and English (US).\n"
         "Migrating a copy of " << escaped(example) << "\n";
  std::ostringstream log;
  const RunReport report =
      migrateDevice(device, std::move(inputs), std::nullopt, library, std::nullopt, {log, warnings});
  if (!log.str().empty()) out << "\nLog:\n" << log.str();
  out << "\nReport:\n";
  printReport(report, false, false, out);
  scratch.keep();
  out << "\nThe migrated copy is kept in " << escaped(device) << "\n"
      << "Look at it with, for example:\n"
      << "  " << commandName() << " prefs read " << shellWord(device) << " " << kGlobalDomain << " "
      << kEnabledKeyboardsKey << "\n";
}

void addDemoCommand(Command& kbmigrate, const CommonWords& common) {
  Command& demo = kbmigrate.addCommand("demo", "Migrate a copy of the bundled example device");
  demo.action([&common](std::ostream& out) {
    runDemo(common.pluginPath(), out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
