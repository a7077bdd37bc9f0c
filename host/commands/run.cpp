// `kbmigrate run`, and the words it shares with test-keyboards and restore.
#include <memory>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/device/device_lock.h"
#include "platform/interfaces/locale_service.h"

namespace kb::host {

// Binds both options to the caller's variables, which must still exist when the command line is
// parsed. The wait is stored as text, so the caller's action has to pass it through parseLockWait.
void addLockOptions(Command& command, bool& noWait, std::optional<std::string>& lockWait) {
  command.flag("--no-wait", noWait, "Refuse, rather than wait, while another command works on DEVICE");
  command.option("--lock-wait", "SECONDS", lockWait,
                 "Wait at most SECONDS for another command's lock on DEVICE, or another process's on its preferences "
                 "(default 300; 0 is --no-wait)",
                 "a whole number of seconds");
}

// Declares what run and test-keyboards have in common, including the action. The returned options
// are the ones that action uses, so a caller can bind further options to them and needs no action
// of its own.
MigrationCommand addMigrationCommand(Command& kbmigrate, std::string name, std::string summary,
                                     const CommonWords& common) {
  struct Words {
    RunOptions options;
    std::optional<std::string> lockWait;
  };
  // Both the declared options and the action refer to this one object; the pointer captured by the
  // action keeps it alive after the return.
  const auto words = std::make_shared<Words>();
  RunOptions& options = words->options;
  Command& command = kbmigrate.addCommand(std::move(name), std::move(summary));
  command.argument("DEVICE", options.device, "Device directory");
  FactFlags& facts = options.facts;
  command.startGroup("fact flags", "Fact flags, instead of the facts in DEVICE/device.plist");
  command.option("--build", "BUILD", facts.build, "Current build version string", "the current build, such as 13A452");
  command.option("--device-class", "N|phone|pad", facts.deviceClass, "Device class: a number, phone (1) or pad (3)",
                 "a device class: a number, phone or pad");
  command.option("--screen-width", "N", facts.screenWidth, "Main screen width", "the main screen's width, a number");
  command.option("--screen-height", "N", facts.screenHeight, "Main screen height",
                 "the main screen's height, a number");
  command.option("--screen-scale", "X", facts.screenScale, "Main screen scale", "the main screen's scale, a number");
  command.flag("--internal", facts.internal, "Run as an internal variant of the system");
  // Closes the group before --locale, so that only the options about the build, the device class,
  // the screen and the internal variant are shown as "[fact flags]" in the usage line.
  command.endGroup();
  command.option("--locale", "ID", options.locale, std::string("Current locale, instead of the user's ") + kLocaleKey,
                 "a locale, such as ja_JP");
  command.option("--input-modes", "FILE", options.inputModes, "Input-mode data file, instead of the bundled one",
                 "the path of an input-mode data file");
  command.flag("--dry-run", options.dryRun, "Migrate a scratch copy; DEVICE stays unchanged");
  command.flag("--json", options.json, "Print the report as JSON");
  command.flag("--explain", options.explain, "End the report with every write, deletion and removal in order, each "
                                             "with its step");
  command.flag("--quiet", options.quiet, "Print no log lines (warnings and errors still show)");
  addLockOptions(command, options.noWait, words->lockWait);
  command.option("--device-identity", "DEV:INO", options.deviceIdentity,
                 "Refuse DEVICE unless its folder has these device and inode numbers (batch gives its runs those of "
                 "the folder it found)",
                 "the device and inode numbers of DEVICE's folder, DEV:INO");
  command.action([words, &common](std::ostream& out) {
    // The plug-in's path is asked for when the command runs, not while commands are being
    // declared.
    words->options.plugin = common.pluginPath();
    // Without --lock-wait the default wait in RunOptions stands.
    if (words->lockWait) words->options.lockWait = parseLockWait(*words->lockWait);
    runMigrationCommand(common.files, words->options, out);
    return kExitSuccess;
  });
  return {command, options};
}

void addRunCommand(Command& kbmigrate, const CommonWords& common) {
  // --force and --backup are declared here and not in addMigrationCommand, so test-keyboards does
  // not offer them. Their values reach the shared action through `options`.
  const auto [run, options] = addMigrationCommand(kbmigrate, "run", "Migrate DEVICE once", common);
  run.flag("--force", options.force, "Migrate even when DEVICE is recorded as migrated to the build");
  run.option("--backup", "DIR", options.backup,
             "Keep the originals of what the run changes in DIR, a new or empty folder, for kbmigrate restore (not "
             "with --dry-run)",
             "the path of the folder to keep the originals in");
}

}  // namespace kb::host
