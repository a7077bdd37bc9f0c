// The commands of kbmigrate, each declared in a file of its own: the words it
// takes, its help, and what it does with them.
#pragma once

#include <optional>
#include <string>

#include "host/commands/command.h"
#include "host/device/migration_run.h"
#include "platform/fs/file_system.h"

namespace kb::host {

// What every command takes: the file system it reaches every file through,
// and the words of kbmigrate itself.
struct CommonWords {
  explicit CommonWords(FileSystem& files) : files(files) {}

  FileSystem& files;
  std::optional<std::string> plugin;

  // The plug-in library to load: --plugin, or the one that comes with
  // kbmigrate.
  std::string pluginPath() const;
};

// Each adds its command (or commands) to `kbmigrate`. The common words are
// read by the time a command runs.
void addRunCommand(Command& kbmigrate, const CommonWords& common);
void addTestKeyboardsCommand(Command& kbmigrate, const CommonWords& common);
void addRestoreCommand(Command& kbmigrate, const CommonWords& common);
void addBatchCommand(Command& kbmigrate, const CommonWords& common);
void addSummarizeCommand(Command& kbmigrate, const CommonWords& common);
void addDemoCommand(Command& kbmigrate, const CommonWords& common);
void addPrefsCommands(Command& kbmigrate, const CommonWords& common);
// `help [COMMAND [SUBCOMMAND]]`, which shows the help of a command of
// `kbmigrate`; answers the command it added.
const Command& addHelpCommand(Command& kbmigrate);

// Adds the command `name` that migrates DEVICE through the plug-in (run,
// test-keyboards): its argument DEVICE, the options that both take (the fact
// flags, the locale, the input-mode data, how the report is shown, the locks
// and the device's identity) and its action. Answers the command and the
// options its words go to, for it to add its own.
struct MigrationCommand {
  Command& command;
  RunOptions& options;
};
MigrationCommand addMigrationCommand(Command& kbmigrate, std::string name, std::string summary,
                                     const CommonWords& common);
// --html OUT, the page of the fleet, of batch and summarize.
void addPageOption(Command& command, std::optional<std::string>& page);
// --lock-wait SECONDS and --no-wait, of run, test-keyboards and restore.
void addLockOptions(Command& command, bool& noWait, std::optional<std::string>& lockWait);

}  // namespace kb::host
