// The help of a command and its usage lines, made from what the command
// declares (command_line.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/commands/command.h"

namespace kb::host {

// The usage lines of `command`: one for a command that runs (its arguments
// and options in the order they are declared, a group of options as
// "[fact flags]"), wrapped to lines of at most 98 columns, the later ones
// indented to its arguments; for a command of commands, those of every
// command below it and of each option given alone ("kbmigrate --version").
std::vector<std::string> usageLines(const Command& command);

// Writes the help of `command`: its summary, its usage lines, the commands
// below it or its arguments and options (and those of kbmigrate, which
// every command takes), and its exit statuses.
void printHelp(const Command& command, std::ostream& out);

}  // namespace kb::host
