/*
 * Shows a whole migration on a copy of the bundled example device. The device's inputs and the
 * plug-in are loaded first; then the example is copied to a scratch folder, the copy is migrated,
 * and its log and report are printed. Only when all of that has worked is the folder marked to be
 * kept, and the last lines name the copy and a command that looks at it.
 */
#include "host/commands/demo.h"

#include <sys/stat.h>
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
std::string commandName(FileSystem& files) {
  const std::string program = programPath(files);
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  // An empty entry, as in "/bin::/usr/bin", stands for the current folder. With PATH unset there
  // are no entries, and the program's own path is the answer.
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "kbmigrate";
    if (files.accessAt(AT_FDCWD, candidate.string(), X_OK, false) != 0) continue;
    // Device and inode are compared with links followed, so a symbolic link to this program counts
    // as the program.
    struct stat found {}, running {};
    if (files.statAt(AT_FDCWD, candidate.string(), found, Follow::Yes) == 0 &&
        files.statAt(AT_FDCWD, program, running, Follow::Yes) == 0 && found.st_dev == running.st_dev &&
        found.st_ino == running.st_ino) {
      return "kbmigrate";
    }
    // A shell would run this other kbmigrate, so later folders do not matter.
    break;
  }
  return shellWord(program);
}

}  // namespace

void runDemo(FileSystem& files, const std::string& plugin, std::ostream& out) {
  const std::string example = resourceFolder(files, "examples") + "/phone-japan";
  WarningLog warnings(&std::cerr);
  const DeviceFolder source = openDeviceDirectory(files, example);
  MigrationInputs inputs{loadDevicePlist(files, source, warnings), {},
                         loadInputModeData(files, bundledInputModesPath(files))};
  // Loaded before the scratch folder is made, so a plug-in that cannot be loaded leaves no folder
  // behind.
  const PluginLibrary library(plugin);

  ScratchFolder scratch(files, "kbmigrate-demo");
  const std::string device = scratch.path() + "/phone-japan";
  copyDevice(files, source.fd.get(), example, scratch, "phone-japan", CopyScope::Whole);

  out << "kbmigrate demo: a phone in Japan, updated from version 12 to build 13,\n"
         "preferred languages Japanese and Gujarati, keyboards Japanese (Kana flick) and English (US).\n"
         "Migrating a copy of " << escaped(example) << "\n";
  std::ostringstream log;
  const RunReport report =
      migrateDevice(files, device, std::move(inputs), std::nullopt, library, std::nullopt, {log, warnings});
  if (!log.str().empty()) out << "\nLog:\n" << log.str();
  out << "\nReport:\n";
  printReport(report, false, false, out);
  scratch.keep();
  // escaped() prepares text to be read, shellWord() a word to be typed into a shell.
  out << "\nThe migrated copy is kept in " << escaped(device) << "\n"
      << "Look at it with, for example:\n"
      << "  " << commandName(files) << " prefs read " << shellWord(device) << " " << kGlobalDomain << " "
      << kEnabledKeyboardsKey << "\n";
}

void addDemoCommand(Command& kbmigrate, const CommonWords& common) {
  Command& demo = kbmigrate.addCommand("demo", "Migrate a copy of the bundled example device");
  // The plug-in path is asked for when the action runs, as --plugin has not been read at this
  // point. `common` is held by reference and must outlive the command.
  demo.action([&common](std::ostream& out) {
    runDemo(common.files, common.pluginPath(), out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
