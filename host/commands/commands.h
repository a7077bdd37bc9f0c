// The commands of kbmigrate, each declared in a file of its own: the words it
// takes on the command line, its help, and what it does with them.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/device/migration_run.h"

namespace kb::host {

// What a command does once the parser has filled its words in: answers the
// exit status.
using Action = std::function<int(std::ostream& out)>;
// The command that each part of the command line chooses.
using Actions = std::vector<std::pair<const CLI::App*, Action>>;

// Every command adds itself to `kbmigrate`, and its action to `actions`.
// `plugin` is the plug-in library that --plugin names, filled in by the
// time an action runs.
void addRunCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin);
void addTestKeyboardsCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin);
void addRestoreCommand(CLI::App& kbmigrate, Actions& actions);
void addBatchCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin);
void addSummarizeCommand(CLI::App& kbmigrate, Actions& actions);
void addDemoCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin);
void addPrefsCommands(CLI::App& kbmigrate, Actions& actions);

// The options that run and test-keyboards share, into `options`; the
// --lock-wait text goes to `lockWait`, as given.
void addMigrationOptions(CLI::App& command, RunOptions& options, std::optional<std::string>& lockWait);

// --lock-wait SECONDS of run, test-keyboards and restore.
extern const char* const kLockWaitHelp;

}  // namespace kb::host
