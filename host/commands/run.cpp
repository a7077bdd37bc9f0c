// `kbmigrate run`, and the options it shares with test-keyboards.
#include <memory>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/device/device_lock.h"
#include "platform/interfaces/locale_service.h"

namespace kb::host {

const char* const kLockWaitHelp =
    "Wait at most SECONDS for another command's lock on DEVICE, or another process's on its preferences (default "
    "300; 0 is --no-wait)";

void addMigrationOptions(CLI::App& command, RunOptions& options, std::optional<std::string>& lockWait) {
  command.add_option("--build", options.facts.build, "Current build version string");
  command.add_option("--device-class", options.facts.deviceClass, "Device class: a number, phone (1) or pad (3)");
  command.add_option("--screen-width", options.facts.screenWidth, "Main screen width");
  command.add_option("--screen-height", options.facts.screenHeight, "Main screen height");
  command.add_option("--screen-scale", options.facts.screenScale, "Main screen scale");
  command.add_flag("--internal", options.facts.internal, "Run as an internal variant of the system");
  command.add_option("--locale", options.locale, std::string("Current locale, instead of the user's ") + kLocaleKey);
  command.add_option("--input-modes", options.inputModes, "Input-mode data file, instead of the bundled one");
  command.add_flag("--dry-run", options.dryRun, "Migrate a scratch copy; DEVICE stays unchanged");
  command.add_flag("--json", options.json, "Print the report as JSON");
  command.add_flag("--explain", options.explain, "End the report with every write, deletion and removal in order, "
                                                 "each with its step");
  command.add_flag("--quiet", options.quiet, "Print no log lines (warnings and errors still show)");
  command.add_flag("--no-wait", options.noWait, "Refuse, rather than wait, while another command works on DEVICE");
  command.add_option("--lock-wait", lockWait, kLockWaitHelp)->option_text("SECONDS");
  command.add_option("--device-identity", options.deviceIdentity,
                     "Refuse DEVICE unless its folder has these device and inode numbers (batch gives its runs those "
                     "of the folder it found)")
      ->option_text("DEV:INO");
}

namespace {

struct RunWords {
  RunOptions options;
  std::optional<std::string> lockWait;
};

}  // namespace

void addRunCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin) {
  const auto words = std::make_shared<RunWords>();
  CLI::App* run = kbmigrate.add_subcommand("run", "Migrate DEVICE once");
  run->add_option("DEVICE", words->options.device, "Device directory")->required();
  addMigrationOptions(*run, words->options, words->lockWait);
  run->add_flag("--force", words->options.force, "Migrate even when DEVICE is recorded as migrated to the build");
  run->add_option("--backup", words->options.backup,
                  "Keep the originals of what the run changes in DIR, a new or empty folder, for kbmigrate "
                  "restore (not with --dry-run)")
      ->option_text("DIR");
  actions.emplace_back(run, [words, &plugin](std::ostream& out) {
    words->options.plugin = plugin;
    if (words->lockWait) words->options.lockWait = parseLockWait(*words->lockWait);
    runMigrationCommand(words->options, out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
